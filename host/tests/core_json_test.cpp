/*
 * Tests the JSON helpers. parse_json returns a nlohmann Json value or an error, and find_member
 * looks up an object member, giving nullptr for a missing name or when applied to an array.
 * string_value gives a pointer to a string's text or nullptr for any other value, and json_quote
 * writes any byte string as a quoted JSON string. The tables fix a strict grammar, last-wins
 * duplicate keys, replacement of lone surrogates, and the form dump writes back.
 */
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <string>

#include "core/json.hpp"

namespace velnor {
namespace {

TEST(Json, ReadsArguments)
{
    const auto args = parse_json(R"( {"path": "C:\\a \"b\".pdf", "n": -1.5e2, "ok": true,
        "list": [null, "\u00e9\ud83d\ude00"], "nested": {"x": []}} )");
    ASSERT_TRUE(args.has_value()) << args.error().message;
    EXPECT_EQ(*string_value(*find_member(*args, "path")), "C:\\a \"b\".pdf");
    // -1.5e2 reads as the double -150.
    EXPECT_EQ(find_member(*args, "n")->get<double>(), -150.0);
    EXPECT_TRUE(find_member(*args, "ok")->get<bool>());
    const Json& list = *find_member(*args, "list");
    ASSERT_EQ(list.size(), 2U);
    EXPECT_EQ(*string_value(list[1]), "\xC3\xA9\xF0\x9F\x98\x80");
    // null is not a string, so string_value gives nullptr instead of failing.
    EXPECT_EQ(string_value(list[0]), nullptr);
    EXPECT_EQ(find_member(*args, "missing"), nullptr);
    EXPECT_EQ(find_member(list, "path"), nullptr) << "an array has no members";
}

TEST(Json, RefusesWhatTheGrammarForbids)
{
    // Every text must fail to parse. The groups are: broken structure, number forms outside the
    // grammar, bad literals and escapes (including raw control characters and invalid UTF-8 bytes
    // inside strings), and comments or anything after the first value.
    const char* refused[] = {
        "", " ", "{", "{\"a\":}", "[1,]", "{\"a\":1,}", "{\"a\" 1}", "\"abc", "{a:1}", "'a'",
        // numbers browsers refuse
        "NaN", "-NaN", "Infinity", "-Infinity", ".5", "-.5", "01", "-01", "1.", "1.e3", "1e", "+1", "0x10",
        "[NaN]", R"({"x":Infinity})", R"({"x":01})",
        // literals and strings
        "nul", "True", "undefined", R"("\q")", "\"a\nb\"", "\"tab\tinside\"", R"("\u12")", R"("\x41")",
        "\"\xFF\"", "\"\xC3\"",
        // comments and trailing text
        "{} // note", "/* c */ {}", R"({"a":1} x)", "{}{}", "[] ]",
    };
    for (const char* text : refused) {
        SCOPED_TRACE(text);
        EXPECT_FALSE(parse_json(text).has_value());
    }
}

TEST(Json, AcceptsWhatTheGrammarAllows)
{
    // 2000 nested arrays check that nesting this deep is accepted; no written-back form is
    // compared for it.
    const std::string deep = std::string(2000, '[') + std::string(2000, ']');
    // as_written_back is dump()'s compact output: a number with an exponent comes back as a double
    // such as 1000.0, and escapes come back in dump's own form, so \/ becomes a plain /.
    const struct {
        const char* text;
        const char* as_written_back;
    } accepted[] = {
        {"0", "0"},
        {"-0", "0"}, // written back as an integer; the value is what counts
        {"1.5", "1.5"},
        {"1e3", "1000.0"},
        {"-2.5E-1", "-0.25"},
        {" \t\r\n[ ] ", "[]"},
        {"{}", "{}"},
        {"null", "null"},
        {R"("\/\b\f\n\r\t\\\"")", R"("/\b\f\n\r\t\\\"")"},
        {R"("\u00E9")", "\"\xC3\xA9\""},
        // Lone surrogates are valid JSON; browsers read them as U+FFFD.
        {R"("a\ud800b")", "\"a\xEF\xBF\xBD" "b\""},
        {R"("\udc00\ud800")", "\"\xEF\xBF\xBD\xEF\xBF\xBD\""},
        {R"("\ud83d\ude00\ud83d")", "\"\xF0\x9F\x98\x80\xEF\xBF\xBD\""},
        // An escaped backslash followed by "ud800" is text, not an escape.
        {R"("\\ud800")", R"("\\ud800")"},
        {R"({"k\ud800":"\ud800"})", "{\"k\xEF\xBF\xBD\":\"\xEF\xBF\xBD\"}"},
        {deep.c_str(), nullptr},
    };
    for (const auto& c : accepted) {
        SCOPED_TRACE(std::string(c.text).substr(0, 40));
        const auto got = parse_json(c.text);
        ASSERT_TRUE(got.has_value()) << got.error().message;
        // A null as_written_back means only acceptance is checked.
        if (c.as_written_back != nullptr) {
            EXPECT_EQ(got->dump(), c.as_written_back);
        }
    }
}

TEST(Json, LastOfDuplicateKeysWins)
{
    // As in browsers: JSON.parse('{"path":"a","path":"b"}').path is "b".
    const auto args = parse_json(R"({"path":"/first.pdf","other":1,"path":"/last.pdf"})");
    ASSERT_TRUE(args.has_value()) << args.error().message;
    EXPECT_EQ(*string_value(*find_member(*args, "path")), "/last.pdf");
    // A size of 2 shows the repeated key replaced the first entry instead of adding a third
    // member.
    EXPECT_EQ(args->size(), 2U);
    const auto nested = parse_json(R"({"options":{"multiple":true,"multiple":false}})");
    ASSERT_TRUE(nested.has_value());
    EXPECT_FALSE(find_member(*find_member(*nested, "options"), "multiple")->get<bool>());
}

TEST(Json, QuotesAnyBytesIntoValidJson)
{
    EXPECT_EQ(json_quote("a\"b\\c\n\x01"), R"("a\"b\\c\n\u0001")");
    // An invalid byte is replaced by U+FFFD (bytes EF BF BD), so the quoted text is still valid
    // UTF-8.
    EXPECT_EQ(json_quote("/tmp/\xFF.pdf"), "\"/tmp/\xEF\xBF\xBD.pdf\"");
    // Tab, DEL, 0x1F, a truncated sequence and an encoded surrogate must each quote into text that
    // parse_json reads back as a string.
    for (const char* text : {"tab\there \xC3\xA9", "\x7F\x1F", "a\xC3", "\xED\xA0\x80"}) {
        SCOPED_TRACE(text);
        const auto round = parse_json(json_quote(text));
        ASSERT_TRUE(round.has_value()) << round.error().message;
        EXPECT_NE(string_value(*round), nullptr);
    }
}

} // namespace
} // namespace velnor
