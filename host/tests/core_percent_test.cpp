/*
 * Tests the two percent decoders. decode_path_header strictly turns an x-path header value into a
 * UTF-8 path or an error naming the fault. percent_decode_lossy decodes a URL path and replaces
 * bad UTF-8 with U+FFFD.
 */
#include <gtest/gtest.h>

#include <string>

#include "core/percent.hpp"
#include "core/text.hpp"

namespace velnor {
namespace {

// want is checked only when error is empty; otherwise error holds the exact expected message.
struct HeaderCase {
    const char* name;
    std::string input;
    std::string want;  // decoded path when `error` is empty
    std::string error;
};

TEST(PathHeader, DecodesOrNamesTheFault)
{
    // The raw header must be printable ASCII or tab. A '%' with fewer than two characters after it
    // stays literal, while two that are not both hex digits are an error. The decoded bytes must
    // be valid UTF-8, and the error gives the byte index in the decoded text: "a%C3" decodes to
    // two bytes, with the incomplete sequence at index 1.
    const HeaderCase cases[] = {
        {"encoded path", "C%3A%5Ctmp%5Cout.pdf", "C:\\tmp\\out.pdf", ""},
        {"slashes and spaces", "%2Fhome%2Fa%20b%2Fx.pdf", "/home/a b/x.pdf", ""},
        {"lower-case digits", "%2fa%2eb", "/a.b", ""},
        {"percent with one char left stays", "a%2", "a%2", ""},
        {"percent at the end stays", "a%", "a%", ""},
        {"plus is not a space", "a+b.pdf", "a+b.pdf", ""},
        {"tab allowed", "a\tb", "a\tb", ""},
        {"encoded non-ASCII", "%C3%A9t%C3%A9.pdf", "\xC3\xA9t\xC3\xA9.pdf", ""},
        {"empty", "", "", ""},
        {"bad hex digits", "a%zz", "", "invalid digit found in string"},
        {"one bad hex digit", "%4g.pdf", "", "invalid digit found in string"},
        {"raw non-ASCII byte", "\xC3\xA9.pdf", "", "failed to convert header to a str"},
        {"control character", "a\nb", "", "failed to convert header to a str"},
        {"DEL", "a\x7F", "", "failed to convert header to a str"},
        {"truncated UTF-8", "a%C3", "", "incomplete utf-8 byte sequence from index 1"},
        {"invalid UTF-8", "ab%FFc", "", "invalid utf-8 sequence of 1 bytes from index 2"},
        {"bad continuation", "%E2%82x", "", "invalid utf-8 sequence of 2 bytes from index 0"},
        {"encoded surrogate", "%ED%A0%80", "", "invalid utf-8 sequence of 1 bytes from index 0"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto got = decode_path_header(c.input);
        if (c.error.empty()) {
            ASSERT_TRUE(got.has_value()) << got.error().message;
            EXPECT_EQ(*got, c.want);
        } else {
            // The streamed *got is evaluated only when the assertion fails, that is when got holds
            // a value, so the unexpected path can be printed.
            ASSERT_FALSE(got.has_value()) << *got;
            EXPECT_EQ(got.error().message, c.error);
        }
    }
}

// Unlike the header decoder, bad escapes such as "%zz" and "%4" stay literal here, and each
// invalid or truncated UTF-8 sequence becomes one U+FFFD.
TEST(LossyDecoding, ReplacesInvalidSequences)
{
    const struct {
        const char* input;
        std::string want;
    } cases[] = {
        {"/js/main.js", "/js/main.js"},
        {"/a%20b", "/a b"},
        {"/%C3%A9", "/\xC3\xA9"},
        {"/%FF", "/\xEF\xBF\xBD"},
        {"/%C3", "/\xEF\xBF\xBD"},
        {"/%E2%82x", "/\xEF\xBF\xBDx"},
        {"/%zz", "/%zz"},
        {"/%4", "/%4"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.input);
        EXPECT_EQ(percent_decode_lossy(c.input), c.want);
    }
}

} // namespace
} // namespace velnor
