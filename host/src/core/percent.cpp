/*
 * Two percent-decoders that share hex_value. The strict decode_path_header allows only printable
 * ASCII and tab, decodes each escape, and then reports the first invalid UTF-8 sequence with its
 * byte index. percent_decode_lossy never fails: it keeps malformed escapes as literal text and
 * passes the decoded bytes to to_utf8_lossy.
 */
#include "percent.hpp"

#include "text.hpp"

namespace velnor {
namespace {

// Returns the digit's value from 0 to 15, or -1 for anything that is not a hex digit.
int hex_value(char c)
{
    if (c >= '0' && c <= '9') {
        return c - '0';
    }
    if (c >= 'a' && c <= 'f') {
        return c - 'a' + 10;
    }
    if (c >= 'A' && c <= 'F') {
        return c - 'A' + 10;
    }
    return -1;
}

} // namespace

Result<std::string> decode_path_header(std::string_view value)
{
    for (const char c : value) {
        const auto byte = static_cast<unsigned char>(c);
        // This check runs before any decoding, so DEL, control characters and raw non-ASCII bytes
        // are refused. Non-ASCII text must arrive as escapes.
        if (c != '\t' && (byte < 32 || byte > 126)) {
            return fail("failed to convert header to a str");
        }
    }
    std::string bytes;
    bytes.reserve(value.size());
    for (std::size_t i = 0; i < value.size();) {
        // A "%" too close to the end to carry two digits is an ordinary character.
        if (value[i] == '%' && i + 2 < value.size()) {
            const int hi = hex_value(value[i + 1]);
            const int lo = hex_value(value[i + 2]);
            if (hi < 0 || lo < 0) {
                return fail("invalid digit found in string");
            }
            // For example, "%2F" gives 2*16+15 = 47, which is '/'.
            bytes.push_back(static_cast<char>(hi * 16 + lo));
            i += 3;
        } else {
            bytes.push_back(value[i]);
            ++i;
        }
    }
    // The check runs on the decoded bytes. A lone "%C3" is reported as incomplete from index 0.
    if (const auto bad = find_invalid_utf8(bytes)) {
        if (bad->incomplete) {
            return fail(concat("incomplete utf-8 byte sequence from index ", bad->position));
        }
        return fail(concat("invalid utf-8 sequence of ", bad->length, " bytes from index ",
                           bad->position));
    }
    return bytes;
}

std::string percent_decode_lossy(std::string_view text)
{
    std::string bytes;
    bytes.reserve(text.size());
    for (std::size_t i = 0; i < text.size();) {
        if (text[i] == '%' && i + 2 < text.size()) {
            const int hi = hex_value(text[i + 1]);
            const int lo = hex_value(text[i + 2]);
            // Unlike the strict decoder, an escape with a bad digit such as "%zz" is kept. Its '%'
            // is copied, and the characters after it are read normally.
            if (hi >= 0 && lo >= 0) {
                bytes.push_back(static_cast<char>(hi * 16 + lo));
                i += 3;
                continue;
            }
        }
        bytes.push_back(text[i]);
        ++i;
    }
    return to_utf8_lossy(bytes);
}

} // namespace velnor
