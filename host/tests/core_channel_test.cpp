/*
 * Tests for the checks on requests to the command channel: comparing the secret, spotting header
 * fields that can be read two ways, hex encoding of the secret, and check(), which turns a request
 * and the expected host and secret into a Verdict of kind, status, command name and whether CORS
 * headers go out. The cases fix the status for each refusal, so a change in what check() refuses,
 * or with which status, shows up here.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/channel.hpp"

namespace velnor::channel {
namespace {

// The secret must equal the expected value byte for byte, length and letter case included; a
// prefix, an extension, an empty value and a difference after an embedded zero byte all fail, and
// an empty expected secret matches nothing, not even an empty one.
TEST(ChannelSecret, ComparesWholeValues)
{
    const struct {
        const char* name;
        std::string_view expected;
        std::string_view given;
        bool want;
    } cases[] = {
        {"same", "0a1b2c3d", "0a1b2c3d", true},
        {"last byte differs", "0a1b2c3d", "0a1b2c3e", false},
        {"first byte differs", "0a1b2c3d", "1a1b2c3d", false},
        {"prefix of the secret", "0a1b2c3d", "0a1b2c", false},
        {"secret plus more", "0a1b2c3d", "0a1b2c3d00", false},
        {"empty given", "0a1b2c3d", "", false},
        {"no secret at all matches nothing", "", "", false},
        {"letter case counts", "0a1b2c3d", "0A1B2C3D", false},
        {"embedded zero byte", std::string_view("ab\0d", 4), std::string_view("ab\0e", 4), false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(secrets_equal(c.expected, c.given), c.want);
    }
}

// Ambiguous means Host, Origin, x-velnor-key or Content-Length appearing twice in any letter case,
// or Content-Length beside chunked Transfer-Encoding; other fields may repeat, and chunked alone
// is fine.
TEST(ChannelCheck, HeaderFieldsThatCanBeReadTwoWaysAreRefused)
{
    const struct {
        const char* name;
        std::vector<Field> fields;
        bool want;
    } cases[] = {
        {"one of each", {{"Host", "h"}, {"Origin", "o"}, {"x-velnor-key", "k"}, {"Content-Length", "2"}}, false},
        {"chunked without a length", {{"Host", "h"}, {"Transfer-Encoding", "chunked"}}, false},
        {"other fields may repeat", {{"Accept", "a"}, {"accept", "b"}}, false},
        {"two hosts", {{"Host", "127.0.0.1:1"}, {"Host", "evil"}}, true},
        {"two origins, any letter case", {{"Origin", "velnor://localhost"}, {"ORIGIN", "null"}}, true},
        {"two keys", {{"x-velnor-key", "a"}, {"X-Velnor-Key", "b"}}, true},
        {"two lengths", {{"Content-Length", "2"}, {"content-length", "20"}}, true},
        {"a length beside chunked", {{"Content-Length", "2"}, {"Transfer-Encoding", "chunked"}}, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(fields_ambiguous(c.fields), c.want);
    }
    // Every other part of this request matches the one that yields a command below, so the 400
    // without CORS comes from the ambiguity alone.
    Request request{"POST", "/read_file", "velnor://localhost", "127.0.0.1:40123", "s3cret"};
    request.ambiguous = true;
    const auto verdict = check(request, {"127.0.0.1:40123", "s3cret"});
    EXPECT_EQ(verdict.kind, Verdict::Kind::Refused);
    EXPECT_EQ(verdict.status, 400U);
    EXPECT_FALSE(verdict.cors);
}

// Each byte becomes two lower-case hex digits, zero bytes kept; 64 digits for secret_bytes bytes
// means secret_bytes is 32.
TEST(ChannelSecret, HexHasTwoLowerCaseDigitsPerByte)
{
    EXPECT_EQ(hex(std::string_view("\x00\x01\x7f\x80\xab\xff", 6)), "00017f80abff");
    EXPECT_EQ(hex(""), "");
    EXPECT_EQ(hex(std::string(secret_bytes, '\x5a')).size(), 64U);
}

// Only a POST of "/read_file" with the page's origin, the exact host and port, and the secret
// yields a command. CORS headers go out whenever the origin is the page's own, even on refusal,
// and never for a missing, foreign, prefixed or "null" origin. Origin, host or secret failures
// give 403, a wrong method 405, and any other path, including changes of case or suffix and
// write_file, 404. A preflight needs no secret but still needs the page's origin.
TEST(ChannelCheck, OnlyOurPageWithTheSecretReachesACommand)
{
    const Access access{"127.0.0.1:40123", "s3cret"};
    using Kind = Verdict::Kind;
    // An empty optional stands for a header the request does not carry.
    const std::optional<std::string_view> none;
    const struct {
        const char* name;
        Request request;
        Kind kind;
        unsigned status;
        std::string_view command;
        bool cors;
    } cases[] = {
        {"read", {"POST", "/read_file", "velnor://localhost", "127.0.0.1:40123", "s3cret"}, Kind::Command, 200,
         "read_file", true},
        {"saves take the command scheme", {"POST", "/write_file", "velnor://localhost", "127.0.0.1:40123",
         "s3cret"}, Kind::Refused, 404, "", true},
        {"preflight needs no secret", {"OPTIONS", "/read_file", "velnor://localhost", "127.0.0.1:40123", none},
         Kind::Preflight, 204, "", true},
        {"no secret", {"POST", "/read_file", "velnor://localhost", "127.0.0.1:40123", none}, Kind::Refused, 403, "",
         true},
        {"wrong secret", {"POST", "/read_file", "velnor://localhost", "127.0.0.1:40123", "s3creT"}, Kind::Refused,
         403, "", true},
        {"secret with more after it", {"POST", "/read_file", "velnor://localhost", "127.0.0.1:40123", "s3cret "},
         Kind::Refused, 403, "", true},
        {"no origin (another program)", {"POST", "/read_file", none, "127.0.0.1:40123", "s3cret"}, Kind::Refused,
         403, "", false},
        {"another site", {"POST", "/read_file", "http://evil.example", "127.0.0.1:40123", "s3cret"}, Kind::Refused,
         403, "", false},
        {"the origin as a prefix", {"POST", "/read_file", "velnor://localhost.evil", "127.0.0.1:40123", "s3cret"},
         Kind::Refused, 403, "", false},
        {"opaque origin", {"POST", "/read_file", "null", "127.0.0.1:40123", "s3cret"}, Kind::Refused, 403, "",
         false},
        {"preflight from another site", {"OPTIONS", "/read_file", "http://evil.example", "127.0.0.1:40123", none},
         Kind::Refused, 403, "", false},
        {"a name that resolves to loopback", {"POST", "/read_file", "velnor://localhost", "evil.example:40123",
         "s3cret"}, Kind::Refused, 403, "", true},
        {"another port", {"POST", "/read_file", "velnor://localhost", "127.0.0.1:40124", "s3cret"}, Kind::Refused,
         403, "", true},
        {"no host", {"POST", "/read_file", "velnor://localhost", none, "s3cret"}, Kind::Refused, 403, "", true},
        {"GET", {"GET", "/read_file", "velnor://localhost", "127.0.0.1:40123", "s3cret"}, Kind::Refused, 405, "",
         true},
        {"other command", {"POST", "/open_url", "velnor://localhost", "127.0.0.1:40123", "s3cret"}, Kind::Refused,
         404, "", true},
        {"command with a suffix", {"POST", "/read_file/x", "velnor://localhost", "127.0.0.1:40123", "s3cret"},
         Kind::Refused, 404, "", true},
        {"command without its slash", {"POST", "read_file", "velnor://localhost", "127.0.0.1:40123", "s3cret"},
         Kind::Refused, 404, "", true},
        {"letter case of the command", {"POST", "/Read_file", "velnor://localhost", "127.0.0.1:40123", "s3cret"},
         Kind::Refused, 404, "", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const Verdict v = check(c.request, access);
        EXPECT_EQ(v.kind, c.kind);
        EXPECT_EQ(v.status, c.status);
        EXPECT_EQ(v.command, c.command);
        EXPECT_EQ(v.cors, c.cors);
    }
}

// An Access with an empty secret refuses a request that carries an empty secret too, with 403.
TEST(ChannelCheck, AnAccessWithoutSecretRefusesEveryCommand)
{
    const Access access{"127.0.0.1:40123", ""};
    const Verdict v = check({"POST", "/read_file", "velnor://localhost", "127.0.0.1:40123", ""}, access);
    EXPECT_EQ(v.kind, Verdict::Kind::Refused);
    EXPECT_EQ(v.status, 403U);
}

} // namespace
} // namespace velnor::channel
