/*
 * Tests command::parse, which turns a Request into a typed command or into an error whose message
 * names the command and the argument. A Request holds a command name, a body kind, the body text
 * and an optional x-path header. The json and raw helpers build the two kinds of request.
 * write_file reads a raw body and takes its path from the percent-encoded header, while every
 * other command shown reads named arguments from a JSON object. Further tests fix length_hint's
 * strict decimal grammar and bound, and the 1 MiB limit, duplicate-key rule and strict number
 * grammar for argument texts.
 */
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "core/commands.hpp"

namespace velnor::command {
namespace {

// Builds a request whose body is JSON argument text, with no x-path header.
Request json(std::string_view name, std::string_view body)
{
    return Request{name, BodyKind::Json, body, std::nullopt};
}

// Builds a raw-body request with the fixed placeholder body "bytes"; only the header varies, since
// that is where the path is taken from.
Request raw(std::string_view name, std::optional<std::string_view> x_path)
{
    return Request{name, BodyKind::Raw, "bytes", x_path};
}

TEST(Commands, ParsesValidCalls)
{
    auto read = parse(json("read_file", R"({"path":"/a/b.pdf"})"));
    ASSERT_TRUE(read.has_value()) << read.error().message;
    EXPECT_EQ(std::get<ReadFile>(*read).path, "/a/b.pdf");

    // The header is percent-decoded, so each %2F becomes '/' and the path reads "/tmp/out.pdf".
    auto write = parse(raw("write_file", "%2Ftmp%2Fout.pdf"));
    ASSERT_TRUE(write.has_value()) << write.error().message;
    EXPECT_EQ(std::get<WriteFile>(*write).path, "/tmp/out.pdf");

    // startup_file takes no arguments, so both an empty body and an empty object parse.
    EXPECT_TRUE(std::holds_alternative<StartupFile>(*parse(json("startup_file", ""))));
    EXPECT_TRUE(std::holds_alternative<StartupFile>(*parse(json("startup_file", "{}"))));
    // The URL comes back exactly as written, upper-case scheme included; parse does not check the
    // scheme here.
    EXPECT_EQ(std::get<OpenUrl>(*parse(json("open_url", R"({"url":"HTTPS://x"})"))).url, "HTTPS://x");

    auto open = parse(json("open_dialog",
        R"({"options":{"filters":[{"name":"PDF","extensions":["pdf"]}],"multiple":false,"directory":false}})"));
    ASSERT_TRUE(open.has_value()) << open.error().message;
    const auto& dialog = std::get<OpenDialog>(*open);
    ASSERT_EQ(dialog.filters.size(), 1U);
    EXPECT_EQ(dialog.filters[0].name, "PDF");
    EXPECT_EQ(dialog.filters[0].extensions, std::vector<std::string>{"pdf"});
    EXPECT_FALSE(dialog.multiple);

    auto save = parse(json("save_dialog", R"({"options":{"defaultPath":"report.pdf","filters":[]}})"));
    ASSERT_TRUE(save.has_value()) << save.error().message;
    EXPECT_EQ(std::get<SaveDialog>(*save).default_path, "report.pdf");
    // defaultPath is optional: leaving it out yields nullopt, not an empty string.
    auto save_no_name = parse(json("save_dialog", R"({"options":{}})"));
    ASSERT_TRUE(save_no_name.has_value());
    EXPECT_EQ(std::get<SaveDialog>(*save_no_name).default_path, std::nullopt);

    // Non-ASCII text in a title passes through unchanged.
    EXPECT_EQ(std::get<SetTitle>(*parse(json("window_set_title", R"({"title":"a — b"})"))).title, "a — b");
    EXPECT_TRUE(std::get<SetFullscreen>(*parse(json("window_set_fullscreen", R"({"fullscreen":true})"))).fullscreen);
}

TEST(Commands, RejectsWithTextsNamingCommandAndArgument)
{
    // Messages are compared in full. A missing or null argument both count as missing, a wrong
    // type names the expected type, and nested options are named by a dotted path such as
    // options.filters. Command names are case-sensitive. For write_file the x-path header is
    // decoded before the body kind is checked, so a bad header is reported even when the body is
    // JSON.
    const struct {
        const char* name;
        Request request;
        const char* want;
    } cases[] = {
        {"unknown", json("delete_file", "{}"), "unknown command `delete_file`"},
        {"case matters", json("READ_FILE", "{}"), "unknown command `READ_FILE`"},
        {"missing path", json("read_file", "{}"), "command read_file: missing argument `path`"},
        {"null path", json("read_file", R"({"path":null})"), "command read_file: missing argument `path`"},
        {"path not text", json("read_file", R"({"path":7})"),
         "command read_file: invalid type for argument `path`, expected a string"},
        {"missing url", json("open_url", R"({"href":"x"})"), "command open_url: missing argument `url`"},
        {"url not text", json("open_url", R"({"url":["x"]})"),
         "command open_url: invalid type for argument `url`, expected a string"},
        {"missing options", json("open_dialog", "{}"), "command open_dialog: missing argument `options`"},
        {"bad filters", json("open_dialog", R"({"options":{"filters":"pdf"}})"),
         "command open_dialog: invalid type for argument `options.filters`, expected a list of {name, extensions}"},
        {"bad multiple", json("open_dialog", R"({"options":{"multiple":"yes"}})"),
         "command open_dialog: invalid type for argument `options.multiple`, expected a boolean"},
        {"bad default path", json("save_dialog", R"({"options":{"defaultPath":3}})"),
         "command save_dialog: invalid type for argument `options.defaultPath`, expected a string"},
        {"fullscreen not bool", json("window_set_fullscreen", R"({"fullscreen":1})"),
         "command window_set_fullscreen: invalid type for argument `fullscreen`, expected a boolean"},
        {"arguments not an object", json("read_file", "[]"), "command read_file: arguments must be an object"},
        {"raw body to a JSON command", raw("read_file", std::nullopt),
         "command read_file: expected named arguments, got a binary body"},
        {"write without header", raw("write_file", std::nullopt), "missing x-path header"},
        {"write without header, JSON body", json("write_file", "{}"), "missing x-path header"},
        {"write with bad header", raw("write_file", "a%zz"), "invalid digit found in string"},
        {"header checked before body", Request{"write_file", BodyKind::Json, "{}", "a%C3"},
         "incomplete utf-8 byte sequence from index 1"},
        {"write with named arguments", Request{"write_file", BodyKind::Json, "{}", "a.pdf"},
         "expected a binary body"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // ASSERT_FALSE ends the whole test on the first row that parses, so error() is never read
        // from a success.
        const auto got = parse(c.request);
        ASSERT_FALSE(got.has_value());
        EXPECT_EQ(got.error().message, c.want);
    }
    // Malformed JSON gets a fixed prefix followed by the reader's own message, so only the prefix
    // is checked.
    const auto garbage = parse(json("read_file", "{not json"));
    ASSERT_FALSE(garbage.has_value());
    EXPECT_TRUE(garbage.error().message.starts_with("command read_file: invalid arguments: "))
        << garbage.error().message;
}

TEST(Commands, LengthHintIsPlainDecimalWithinBounds)
{
    struct Case {
        std::string_view value;
        std::optional<std::size_t> want;
    };
    // Only plain digits count, leading zeros allowed, from 1 up to max_length_hint. The row
    // 2147483648 equals the bound, one more is refused, and a number too large for size_t is
    // refused rather than wrapped. Zero, signs, spaces, exponents, hex and fractions all give
    // nullopt.
    const Case cases[] = {
        {"1", 1},
        {"52428800", 52428800},
        {"0052428800", 52428800},
        {"2147483648", max_length_hint},
        {"2147483649", std::nullopt},                 // over the bound
        {"99999999999999999999999", std::nullopt},     // over what size_t holds
        {"0", std::nullopt},
        {"", std::nullopt},
        {"-5", std::nullopt},
        {"+5", std::nullopt},
        {" 5", std::nullopt},
        {"5 ", std::nullopt},
        {"5e3", std::nullopt},
        {"0x10", std::nullopt},
        {"12.0", std::nullopt},
    };
    for (const auto& c : cases) {
        // The value is printed in quotes so that the empty and space-padded rows stay visible in a
        // failure.
        EXPECT_EQ(length_hint(c.value), c.want) << '"' << c.value << '"';
    }
}

TEST(Commands, ArgumentTextsAreBoundedAndReadStrictly)
{
    // A long path is fine; a huge argument text is refused before it is parsed
    // (a parsed array of small numbers takes 15 to 35 times its text).
    const std::string long_path = "/" + std::string(4000, 'a') + ".pdf";
    // A path of about 4000 characters is far under the limit and comes back intact.
    auto read = parse(json("read_file", R"({"path":")" + long_path + R"("})"));
    ASSERT_TRUE(read.has_value()) << read.error().message;
    EXPECT_EQ(std::get<ReadFile>(*read).path, long_path);

    // Pads a valid object with "0," until the text reaches 1 << 20 = 1048576 bytes, then adds
    // "0]}", so the text ends a few bytes over the limit. The error must quote that exact size and
    // the limit.
    std::string huge = R"({"path":"/a.pdf","pad":[)";
    while (huge.size() < (std::size_t{1} << 20)) {
        huge += "0,";
    }
    huge += "0]}";
    const auto refused = parse(json("read_file", huge));
    ASSERT_FALSE(refused.has_value());
    EXPECT_EQ(refused.error().message,
              "command read_file: arguments too large (" + std::to_string(huge.size()) + " bytes, at most 1048576)");

    // The last of duplicate names wins, as when the page reads its own JSON.
    auto twice = parse(json("read_file", R"({"path":"/first.pdf","path":"/last.pdf"})"));
    ASSERT_TRUE(twice.has_value()) << twice.error().message;
    EXPECT_EQ(std::get<ReadFile>(*twice).path, "/last.pdf");

    // Each body fails in the JSON reader before any argument is checked: NaN, a fraction with no
    // leading digit and a leading zero lie outside the grammar even inside otherwise well-formed
    // objects.
    for (const char* body : {R"({"fullscreen":NaN})", R"({"path":"a","n":.5})", R"({"path":"a","n":01})"}) {
        SCOPED_TRACE(body);
        const auto got = parse(json("read_file", body));
        ASSERT_FALSE(got.has_value());
        EXPECT_TRUE(got.error().message.starts_with("command read_file: invalid arguments: ")) << got.error().message;
    }
}

} // namespace
} // namespace velnor::command
