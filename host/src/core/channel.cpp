#include "channel.hpp"

#include <array>

namespace velnor::channel {

bool secrets_equal(std::string_view a, std::string_view b) noexcept
{
    // Every byte of the expected value is visited whatever the other holds;
    // a length difference is folded into the same accumulator.
    unsigned char diff = a.size() == b.size() ? 0 : 1;
    for (std::size_t i = 0; i < a.size(); ++i) {
        const unsigned char other = i < b.size() ? static_cast<unsigned char>(b[i]) : 0;
        diff = static_cast<unsigned char>(diff | (static_cast<unsigned char>(a[i]) ^ other));
    }
    return diff == 0 && !a.empty();
}

std::string hex(std::string_view bytes)
{
    static constexpr std::array<char, 16> digits{'0', '1', '2', '3', '4', '5', '6', '7',
                                                 '8', '9', 'a', 'b', 'c', 'd', 'e', 'f'};
    std::string out;
    out.reserve(bytes.size() * 2);
    for (const char c : bytes) {
        const auto byte = static_cast<unsigned char>(c);
        out += digits[byte >> 4];
        out += digits[byte & 0x0F];
    }
    return out;
}

namespace {

bool same_name(std::string_view a, std::string_view b) noexcept
{
    if (a.size() != b.size()) {
        return false;
    }
    for (std::size_t i = 0; i < a.size(); ++i) {
        const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
        if (lower(a[i]) != lower(b[i])) {
            return false;
        }
    }
    return true;
}

} // namespace

bool fields_ambiguous(std::span<const Field> fields) noexcept
{
    static constexpr std::array<std::string_view, 4> single{"host", "origin", key_header, "content-length"};
    std::array<int, single.size()> seen{};
    bool chunked = false;
    for (const auto& field : fields) {
        for (std::size_t i = 0; i < single.size(); ++i) {
            if (same_name(field.name, single[i]) && ++seen[i] > 1) {
                return true;
            }
        }
        if (same_name(field.name, "transfer-encoding")) {
            chunked = true;
        }
    }
    return chunked && seen[3] > 0;
}

Verdict check(const Request& request, const Access& access)
{
    Verdict verdict;
    if (request.ambiguous) {
        verdict.status = 400;
        return verdict;
    }
    // Browsers always send Origin on cross-origin requests; its absence means
    // a program that is not our page, its wrong value another page.
    if (!request.origin || *request.origin != page_origin) {
        return verdict;
    }
    verdict.cors = true;
    // A name that resolves to 127.0.0.1 carries its own Host: refusing it
    // keeps pages of other sites out even if they learnt the port.
    if (!request.host || access.host.empty() || *request.host != access.host) {
        return verdict;
    }
    // The engine's preflight never carries our header, so it cannot be asked
    // for the secret; it learns no more than that our page may ask.
    if (request.method == "OPTIONS") {
        verdict.kind = Verdict::Kind::Preflight;
        verdict.status = 204;
        return verdict;
    }
    if (!request.key || !secrets_equal(access.secret, *request.key)) {
        return verdict;
    }
    if (request.method != "POST") {
        verdict.status = 405;
        return verdict;
    }
    // Saves take the command scheme, which is faster for request bodies; the
    // channel offers nothing it does not need.
    static constexpr std::string_view read_file = "read_file";
    if (request.path.size() == read_file.size() + 1 && request.path.front() == '/' &&
        request.path.substr(1) == read_file) {
        verdict.kind = Verdict::Kind::Command;
        verdict.status = 200;
        verdict.command = read_file;
        return verdict;
    }
    verdict.status = 404;
    return verdict;
}

} // namespace velnor::channel
