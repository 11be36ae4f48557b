/*
 * Answers the per-request questions of serving embedded files: which key a path maps to, which
 * content type and security policy go with it, whether stored Brotli bytes may be sent, and
 * whether a cached copy is current. map_request_path only asks the caller's exists callback, never
 * the store itself. The two header parsers split their fields with for_each_element and trim, and
 * entity_tag makes the value that etag_matches later compares.
 */
#include "assets.hpp"

#include <algorithm>
#include <array>
#include <cstdint>
#include <utility>

#include "percent.hpp"
#include "text.hpp"

namespace velnor {

std::string map_request_path(std::string_view path,
                             const std::function<bool(std::string_view)>& exists)
{
    if (path.ends_with('/')) {
        path.remove_suffix(1);
    }
    std::string decoded = percent_decode_lossy(path);
    // The root ("/" once its slash is cut) is empty here and becomes the index; any other path
    // loses one leading slash, so base below starts with exactly one.
    if (decoded.empty()) {
        decoded = "index.html";
    } else if (decoded.starts_with('/')) {
        decoded.erase(0, 1);
    }
    const std::string base = "/" + decoded;
    // The first candidate that exists wins: "/docs/" tries "/docs", then "/docs.html", then
    // "/docs/index.html". Anything unmatched falls through to index_key, never to a not-found
    // answer.
    for (std::string candidate : {base, base + ".html", base + "/index.html"}) {
        if (exists(candidate)) {
            return candidate;
        }
    }
    return std::string(index_key);
}

std::string_view content_type(std::string_view key, std::string_view content)
{
    using Pair = std::pair<std::string_view, std::string_view>;
    // SVG is text and has no reliable signature; its name decides.
    if (!ends_with_ci(key, ".svg")) {
        // Signatures are checked before names, so a file stored under a wrong extension still gets
        // the type of its bytes. The wasm magic takes an explicit length because its literal
        // starts with a NUL; built from the pointer alone it would be empty, and every content
        // starts with an empty string.
        static constexpr std::array<Pair, 8> signatures{{
            {"\x89PNG\r\n\x1A\n", "image/png"},
            {"GIF87a", "image/gif"},
            {"GIF89a", "image/gif"},
            {"\xFF\xD8\xFF", "image/jpeg"},
            {"%PDF-", "application/pdf"},
            {std::string_view("\0asm", 4), "application/wasm"},
            {"wOFF", "font/woff"},
            {"wOF2", "font/woff2"},
        }};
        for (const auto& [magic, type] : signatures) {
            if (content.starts_with(magic)) {
                return type;
            }
        }
        // Here the form name sits at bytes 8 to 11 rather than at the start, so at least 12 bytes
        // are needed before the substring is taken.
        if (content.size() >= 12 && content.starts_with("RIFF") && content.substr(8, 4) == "WEBP") {
            return "image/webp";
        }
    }
    static constexpr std::array<Pair, 16> extensions{{
        {".html", "text/html"},
        {".css", "text/css"},
        {".js", "text/javascript"},
        {".mjs", "text/javascript"},
        {".json", "application/json"},
        {".webmanifest", "application/manifest+json"},
        {".svg", "image/svg+xml"},
        {".png", "image/png"},
        {".gif", "image/gif"},
        {".jpg", "image/jpeg"},
        {".jpeg", "image/jpeg"},
        {".webp", "image/webp"},
        {".ico", "image/x-icon"},
        {".wasm", "application/wasm"},
        {".txt", "text/plain"},
        {".pdf", "application/pdf"},
    }};
    for (const auto& [suffix, type] : extensions) {
        if (ends_with_ci(key, suffix)) {
            return type;
        }
    }
    // Character maps, fonts and licences are handed over as plain bytes.
    return "application/octet-stream";
}

std::string security_policy(PolicyFor target, std::string_view file_channel)
{
    // connect-src must stay the last directive: the window's extra sources are appended to the end
    // of this string, so they join whatever directive comes last.
    std::string policy =
        "default-src 'self'; "
        "script-src 'self' 'wasm-unsafe-eval'; "
        "worker-src 'self' blob:; "
        "style-src 'self' 'unsafe-inline'; "
        "img-src 'self' data: blob:; "
        "font-src 'self' data: blob:; "
        "connect-src 'self'";
    // Serve gets the base policy only; file_channel is ignored for it even when given.
    if (target == PolicyFor::Window) {
        policy += " ipc: ipc://localhost";
        if (!file_channel.empty()) {
            policy += ' ';
            policy += file_channel;
        }
    }
    return policy;
}

namespace {

std::string_view trim(std::string_view text)
{
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) {
        text.remove_prefix(1);
    }
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) {
        text.remove_suffix(1);
    }
    return text;
}

// Calls `each` with every comma-separated element, trimmed.
template <typename Each>
void for_each_element(std::string_view list, Each&& each)
{
    // An empty list, or two adjacent commas, yields an empty element, so callers must tolerate
    // empty input.
    while (true) {
        const std::size_t comma = list.find(',');
        each(trim(list.substr(0, comma)));
        if (comma == std::string_view::npos) {
            return;
        }
        list.remove_prefix(comma + 1);
    }
}

// "q=0", "q=0.0", "q=0.000" all refuse; anything else that parses allows.
bool weight_refuses(std::string_view params)
{
    std::size_t at = 0;
    // Only the first q parameter after a ';' counts. "q=0.000" refuses; "q=0.5" allows because '5'
    // lies outside "0."; "q=" allows because nothing follows it.
    while ((at = params.find(';')) != std::string_view::npos) {
        params.remove_prefix(at + 1);
        std::string_view param = trim(params.substr(0, params.find(';')));
        if (param.size() >= 2 && (param[0] == 'q' || param[0] == 'Q') && param[1] == '=') {
            param.remove_prefix(2);
            if (param.empty() || param[0] != '0') {
                return false;
            }
            return param.find_first_not_of("0.", 1) == std::string_view::npos;
        }
    }
    return false;
}

} // namespace

bool accepts_brotli(std::string_view accept_encoding)
{
    bool accepted = false;
    for_each_element(accept_encoding, [&](std::string_view element) {
        const std::string_view coding = trim(element.substr(0, element.find(';')));
        // params keeps the ';' and what follows it, and is empty when the element has no ';', so a
        // bare "br" is accepted.
        const std::string_view params = element.substr(std::min(element.size(), coding.size()));
        const bool brotli = coding.size() == 2 && (coding[0] == 'b' || coding[0] == 'B') && (coding[1] == 'r' || coding[1] == 'R');
        if ((brotli || coding == "*") && !weight_refuses(params)) {
            accepted = true;
        }
    });
    return accepted;
}

// With etag "\"ab\"", the field "W/\"ab\", \"cd\"" matches because the W/ prefix is stripped from
// both sides first; empty elements never match.
bool etag_matches(std::string_view if_none_match, std::string_view etag)
{
    const auto opaque = [](std::string_view tag) {
        if (tag.starts_with("W/")) {
            tag.remove_prefix(2);
        }
        return tag;
    };
    bool matched = false;
    for_each_element(if_none_match, [&](std::string_view element) {
        if (element == "*" || (!element.empty() && opaque(element) == opaque(etag))) {
            matched = true;
        }
    });
    return matched;
}

std::string entity_tag(std::string_view content)
{
    // FNV-1a: stable across runs and builds, which a cache needs; not a defence.
    std::uint64_t hash = 14695981039346656037ULL;
    for (const char c : content) {
        hash = (hash ^ static_cast<unsigned char>(c)) * 1099511628211ULL;
    }
    static constexpr std::string_view digits = "0123456789abcdef";
    std::string tag = "\"";
    // Sixteen nibbles, most significant first, give a fixed 16 hex digits, or 18 characters with
    // the quotes.
    for (int shift = 60; shift >= 0; shift -= 4) {
        tag += digits[(hash >> shift) & 0xF];
    }
    tag += '"';
    return tag;
}

} // namespace velnor
