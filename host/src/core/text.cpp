/*
 * UTF-8 checking and repair, plus ASCII-only case folding. utf8_sequence classifies the sequence
 * at one position; find_invalid_utf8 walks the input until the first failure, and to_utf8_lossy
 * writes U+FFFD for each invalid part. ascii_lower changes only 'A' to 'Z', so ends_with_ci
 * compares other bytes exactly.
 */
#include "text.hpp"

#include <algorithm>
#include <cstdint>

namespace velnor {
namespace {

struct Sequence {
    int length;       // valid length, or the maximal invalid subpart negated
    bool incomplete;
};

// The UTF-8 sequence starting at `i`.
Sequence utf8_sequence(std::string_view s, std::size_t i)
{
    const auto byte = [&](std::size_t k) { return static_cast<std::uint8_t>(s[k]); };
    const std::uint8_t b0 = byte(i);
    if (b0 < 0x80) {
        return {1, false};
    }
    // Continuation bytes lie in 0x80 to 0xBF. Only the first one is narrowed: E0 and F0 forbid
    // overlong forms, and F4 forbids code points above U+10FFFF.
    int need = 0;
    std::uint8_t lo = 0x80;
    std::uint8_t hi = 0xBF;
    if (b0 >= 0xC2 && b0 <= 0xDF) {
        need = 1;
    } else if (b0 >= 0xE0 && b0 <= 0xEF) {
        need = 2;
        if (b0 == 0xE0) {
            lo = 0xA0;
        } else if (b0 == 0xED) {
            hi = 0x9F; // surrogates are not valid UTF-8
        }
    } else if (b0 >= 0xF0 && b0 <= 0xF4) {
        need = 3;
        if (b0 == 0xF0) {
            lo = 0x90;
        } else if (b0 == 0xF4) {
            hi = 0x8F;
        }
    } else {
        // Lone continuation bytes, C0, C1 and F5 to FF are rejected as a one-byte invalid part.
        return {-1, false};
    }
    int seen = 1;
    for (int k = 0; k < need; ++k) {
        const std::size_t at = i + 1 + static_cast<std::size_t>(k);
        if (at >= s.size()) {
            // For example, a final "E2 82" gives seen 2, so both bytes form one incomplete part.
            return {-seen, true};
        }
        const std::uint8_t b = byte(at);
        const std::uint8_t min = k == 0 ? lo : 0x80;
        const std::uint8_t max = k == 0 ? hi : 0xBF;
        if (b < min || b > max) {
            // For "E2 41" only E2 is invalid (seen 1), so 0x41 is read again as the next sequence.
            return {-seen, false};
        }
        ++seen;
    }
    return {seen, false};
}

} // namespace

std::optional<Utf8Error> find_invalid_utf8(std::string_view bytes)
{
    std::size_t i = 0;
    while (i < bytes.size()) {
        const auto [n, incomplete] = utf8_sequence(bytes, i);
        if (n < 0) {
            return Utf8Error{i, static_cast<std::size_t>(-n), incomplete};
        }
        i += static_cast<std::size_t>(n);
    }
    return std::nullopt;
}

std::string to_utf8_lossy(std::string_view bytes)
{
    std::string out;
    out.reserve(bytes.size());
    std::size_t i = 0;
    while (i < bytes.size()) {
        const int n = utf8_sequence(bytes, i).length;
        if (n > 0) {
            out.append(bytes.substr(i, static_cast<std::size_t>(n)));
            i += static_cast<std::size_t>(n);
        } else {
            out.append("\xEF\xBF\xBD");
            // -n is at least 1, so the loop always advances. Each maximal invalid subpart gets
            // exactly one U+FFFD.
            i += static_cast<std::size_t>(-n);
        }
    }
    return out;
}

std::string ascii_lower(std::string_view text)
{
    std::string out(text);
    std::ranges::transform(out, out.begin(), [](char c) {
        return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
    });
    return out;
}

bool ends_with_ci(std::string_view text, std::string_view suffix)
{
    // Both sides are lowered, so ends_with_ci("Report.PDF", ".pdf") is true. A suffix longer than
    // the text is false.
    return text.size() >= suffix.size()
        && ascii_lower(text.substr(text.size() - suffix.size())) == ascii_lower(suffix);
}

} // namespace velnor
