#include "assets.hpp"

#include <array>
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
    if (decoded.empty()) {
        decoded = "index.html";
    } else if (decoded.starts_with('/')) {
        decoded.erase(0, 1);
    }
    const std::string base = "/" + decoded;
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
    std::string policy =
        "default-src 'self'; "
        "script-src 'self' 'wasm-unsafe-eval'; "
        "worker-src 'self' blob:; "
        "style-src 'self' 'unsafe-inline'; "
        "img-src 'self' data: blob:; "
        "font-src 'self' data: blob:; "
        "connect-src 'self'";
    if (target == PolicyFor::Window) {
        policy += " ipc: ipc://localhost";
        if (!file_channel.empty()) {
            policy += ' ';
            policy += file_channel;
        }
    }
    return policy;
}

} // namespace velnor
