/*
 * Tests for the pure functions serve mode uses to answer a request: mapping a raw path to an
 * embedded key, choosing a content type, choosing brotli from Accept-Encoding, making and matching
 * entity tags, and building the security policy. Each test runs a table of cases through one
 * function, with SCOPED_TRACE naming the case that fails. The path mapping is handed its key
 * lookup as a callback, so the fixed key set below decides which candidates exist.
 */
#include <gtest/gtest.h>

#include <set>
#include <string>

#include "core/assets.hpp"

namespace velnor {
namespace {

// The only keys that exist for the mapping tests; std::less<> lets contains() take a string_view
// without building a std::string.
const std::set<std::string, std::less<>> table = {
    "/index.html", "/js/main.js", "/css/app.css", "/vendor/cmaps/GBK-EUC-V.bcmap",
    "/docs.html", "/guide/index.html",
};

bool exists(std::string_view key)
{
    return table.contains(key);
}

// The order these cases fix: the percent-decoded path as it is, then without its trailing slash,
// then with ".html", then with "/index.html", else "/index.html". Lookups are case-sensitive, so
// "/Index.html" reaches the document only through the fallback. Decoding happens once: "%6As"
// becomes "js" and "%2F" becomes a real slash, while "/%FF" and "//" end at the fallback.
TEST(RequestMapping, FollowsTheFallbackOrder)
{
    const struct {
        const char* path;
        const char* want;
    } cases[] = {
        {"/", "/index.html"},
        {"", "/index.html"},
        {"/index.html", "/index.html"},
        {"/js/main.js", "/js/main.js"},
        {"/js/main.js/", "/js/main.js"},
        {"/vendor/cmaps/GBK-EUC-V.bcmap", "/vendor/cmaps/GBK-EUC-V.bcmap"},
        {"/vendor/cmaps/Missing-H.bcmap", "/index.html"},
        {"/Index.html", "/index.html"},
        {"/JS/MAIN.JS", "/index.html"},
        {"/css/", "/index.html"},
        {"/docs", "/docs.html"},
        {"/guide", "/guide/index.html"},
        {"/guide/", "/guide/index.html"},
        {"/%6As/main.js", "/js/main.js"},
        {"/js%2Fmain.js", "/js/main.js"},
        {"/%FF", "/index.html"},
        {"//", "/index.html"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        EXPECT_EQ(map_request_path(c.path, exists), c.want);
    }
}

// A lookup that finds nothing records every candidate asked: "/css/" tries three keys, then gets
// the fallback without it being looked up.
TEST(RequestMapping, LooksUpCandidatesInOrder)
{
    std::vector<std::string> asked;
    const auto record = [&](std::string_view key) {
        asked.emplace_back(key);
        return false;
    };
    EXPECT_EQ(map_request_path("/css/", record), "/index.html");
    EXPECT_EQ(asked, (std::vector<std::string>{"/css", "/css.html", "/css/index.html"}));

    asked.clear();
    (void)map_request_path("/a%FFb", record);
    ASSERT_FALSE(asked.empty());
    // A byte that is not valid UTF-8 after decoding reaches the lookup as the UTF-8 replacement
    // character, neither dropped nor left encoded.
    EXPECT_EQ(asked.front(), "/a\xEF\xBF\xBD" "b");
}

// Where the leading bytes match a known signature they decide the type, whatever the name says;
// only an ".svg" name wins over a signature. Names without a listed type, fonts and bcmaps
// included, fall to application/octet-stream, and the extension is matched in any letter case.
TEST(ContentType, SignatureFirstThenName)
{
    const struct {
        const char* key;
        std::string content;
        const char* want;
    } cases[] = {
        {"/index.html", "<!doctype html>", "text/html"},
        {"/css/app.css", "body{}", "text/css"},
        {"/js/main.js", "import x from './y.js';", "text/javascript"},
        {"/vendor/pdf.min.mjs", "export{}", "text/javascript"},
        {"/manifest.webmanifest", "{}", "application/manifest+json"},
        {"/icons/icon-192.png", "\x89PNG\r\n\x1A\nrest", "image/png"},
        {"/vendor/images/loading-icon.gif", "GIF89a...", "image/gif"},
        {"/favicon.svg", "<svg xmlns='http://www.w3.org/2000/svg'/>", "image/svg+xml"},
        // The content wins over a misleading name...
        {"/icons/wrong.gif", "\x89PNG\r\n\x1A\n", "image/png"},
        {"/pic.bin", std::string("\xFF\xD8\xFF\xE0", 4), "image/jpeg"},
        {"/x.dat", std::string("RIFF\x10\0\0\0WEBPVP8 ", 16), "image/webp"},
        // ...except for SVG, whose text could look like anything.
        {"/odd.svg", "GIF89a", "image/svg+xml"},
        {"/vendor/cmaps/GBK-EUC-V.bcmap", std::string("\xE0\x01\x02", 3), "application/octet-stream"},
        {"/vendor/standard_fonts/FoxitSans.pfb", std::string("\x80\x01", 2), "application/octet-stream"},
        {"/vendor/standard_fonts/LiberationSans-Regular.ttf", std::string("\0\1\0\0", 4),
         "application/octet-stream"},
        {"/vendor/cmaps/LICENSE", "Copyright", "application/octet-stream"},
        {"/UPPER.JS", "x", "text/javascript"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.key);
        EXPECT_EQ(content_type(c.key, c.content), c.want);
    }
}

// The "br" token matches in any letter case but not as a prefix of a longer token; a q of zero,
// however many zero digits, refuses it while 0.001 accepts. "*" counts as brotli unless its q is
// zero, and space before the ";" is allowed.
TEST(ServedEncoding, BrotliOnlyWhereTheClientTakesIt)
{
    const struct {
        const char* field;
        bool want;
    } cases[] = {
        {"gzip, deflate, br", true},
        {"br", true},
        {"BR;q=0.5", true},
        {"gzip, br;q=0", false},
        {"br; q=0.000", false},
        {"br;q=0.001", true},
        {"gzip, deflate", false},
        {"", false},
        {"*", true},
        {"*;q=0", false},
        {"brotli", false},
        {"identity, br ;q=1", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.field);
        EXPECT_EQ(accepts_brotli(c.field), c.want);
    }
}

// Tags depend only on the bytes: the same text gives the same tag, one changed letter another. The
// 18 characters are 16 between two quotes, as the unquoted case shows by cutting the quotes off. A
// weak "W/" form, a member of a list, or "*" matches.
TEST(ServedEncoding, EntityTagsMatchTheWeakWay)
{
    const std::string tag = entity_tag("body");
    EXPECT_EQ(tag, entity_tag("body"));
    EXPECT_NE(tag, entity_tag("bodY"));
    EXPECT_EQ(tag.size(), 18U);
    const struct {
        std::string field;
        bool want;
    } cases[] = {
        {tag, true},
        {"W/" + tag, true},
        {"\"other\", " + tag, true},
        {"*", true},
        {"\"other\"", false},
        {"", false},
        {tag.substr(1, 16), false}, // unquoted
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.field);
        EXPECT_EQ(etag_matches(c.field, tag), c.want);
    }
}

// Policies are compared as whole strings, so adding or reordering a directive fails here. The
// window policy lets connect-src reach the ipc scheme and, when one is given, an extra origin
// appended last.
TEST(SecurityPolicy, ExactDirectivesInOrder)
{
    EXPECT_EQ(security_policy(PolicyFor::Window),
              "default-src 'self'; script-src 'self' 'wasm-unsafe-eval'; worker-src 'self' blob:; "
              "style-src 'self' 'unsafe-inline'; img-src 'self' data: blob:; "
              "font-src 'self' data: blob:; connect-src 'self' ipc: ipc://localhost");
    EXPECT_EQ(security_policy(PolicyFor::Window, "http://127.0.0.1:40123"),
              "default-src 'self'; script-src 'self' 'wasm-unsafe-eval'; worker-src 'self' blob:; "
              "style-src 'self' 'unsafe-inline'; img-src 'self' data: blob:; "
              "font-src 'self' data: blob:; connect-src 'self' ipc: ipc://localhost http://127.0.0.1:40123");
    EXPECT_EQ(security_policy(PolicyFor::Serve),
              "default-src 'self'; script-src 'self' 'wasm-unsafe-eval'; worker-src 'self' blob:; "
              "style-src 'self' 'unsafe-inline'; img-src 'self' data: blob:; "
              "font-src 'self' data: blob:; connect-src 'self'");
    // Serve mode never names a file channel, even if one were handed in.
    EXPECT_EQ(security_policy(PolicyFor::Serve, "http://127.0.0.1:40123"), security_policy(PolicyFor::Serve));
    EXPECT_TRUE(is_html_key("/index.html"));
    EXPECT_FALSE(is_html_key("/js/main.js"));
}

} // namespace
} // namespace velnor
