/*
 * Tests the embedded front-end table, where embedded::find looks up a file by exact key,
 * decompress yields its bytes, and count and at walk the whole table. load_asset maps a request
 * path to a file and a content type. The first test matches every regular file under
 * VELNOR_FRONTEND_ROOT against its entry in both directions, so an extra or missing file on either
 * side fails. The other two tests skip when the vendor files are absent.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <string>

#include "shell/embedded_files.hpp"

namespace velnor {
namespace {

namespace fs = std::filesystem;

// The table is generated from the front-end root at build time; it must hold
// every file of it, byte for byte, under its exact-case key.
TEST(EmbeddedFiles, MatchTheFrontEndRootExactly)
{
    const fs::path root = VELNOR_FRONTEND_ROOT;
    std::set<std::string> on_disk;
    for (const auto& entry : fs::recursive_directory_iterator(root)) {
        if (!entry.is_regular_file()) {
            continue;
        }
        // A key is the path relative to the root with forward slashes and a leading "/", so
        // "vendor\pdf.min.mjs" on Windows becomes "/vendor/pdf.min.mjs".
        const std::string key = "/" + fs::relative(entry.path(), root).generic_string();
        on_disk.insert(key);
        SCOPED_TRACE(key);
        const auto file = embedded::find(key);
        ASSERT_TRUE(file.has_value()) << "rebuild after changing src/";
        EXPECT_EQ(file->key, key);
        std::ifstream in(entry.path(), std::ios::binary);
        // Binary mode keeps the bytes, line endings included, exactly as stored on disk.
        const std::string want{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
        const auto bytes = decompress(*file);
        ASSERT_TRUE(bytes.has_value());
        // Compared as a whole; a mismatch reports sizes, not megabytes of text.
        EXPECT_TRUE(*bytes == want) << "embedded " << bytes->size() << " bytes, on disk " << want.size()
                                    << " (rebuild after changing src/)";
    }
    // Equal counts plus the membership check below mean the table holds no key without a file on
    // disk.
    EXPECT_EQ(embedded::count(), on_disk.size());
    for (std::size_t i = 0; i < embedded::count(); ++i) {
        EXPECT_TRUE(on_disk.contains(std::string(embedded::at(i)->key)));
    }
}

TEST(EmbeddedFiles, LookupIsExactCase)
{
    if (!embedded::find("/vendor/pdf.min.mjs")) {
        GTEST_SKIP() << "the front-end root has no vendor files (run scripts/setup)";
    }
    // Keys match byte for byte, so another case, a missing leading slash, a folder, a trailing
    // slash or an empty key all miss.
    for (const char* key : {"/INDEX.HTML", "/Index.html", "index.html", "", "/", "/vendor",
                            "/vendor/pdf.min.mjs/", "/vendor/PDF.MIN.MJS"}) {
        SCOPED_TRACE(key);
        EXPECT_FALSE(embedded::find(key).has_value());
    }
    EXPECT_TRUE(embedded::find("/vendor/pdf.min.mjs").has_value());
}

TEST(EmbeddedFiles, RequestsLandOnFilesOrTheDocument)
{
    if (!embedded::find("/index.html") || !embedded::find("/vendor/pdf.min.mjs")) {
        GTEST_SKIP() << "the front-end root has no index.html or no vendor files yet";
    }
    // "/" and "" serve index.html, and any path that misses the table, whether an unknown file,
    // wrong case or a folder, falls back to index.html as text/html instead of failing. Known
    // files get a type matching their extension.
    const struct {
        const char* path;
        const char* key;
        const char* type;
    } cases[] = {
        {"/", "/index.html", "text/html"},
        {"", "/index.html", "text/html"},
        {"/vendor/pdf.min.mjs", "/vendor/pdf.min.mjs", "text/javascript"},
        {"/vendor/cmaps/No-Such-Map.bcmap", "/index.html", "text/html"},
        {"/vendor/cmaps/GBK-EUC-V.bcmap", "/vendor/cmaps/GBK-EUC-V.bcmap", "application/octet-stream"},
        {"/vendor/images/loading-icon.gif", "/vendor/images/loading-icon.gif", "image/gif"},
        {"/Index.html", "/index.html", "text/html"},
        {"/css/", "/index.html", "text/html"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        const auto asset = load_asset(c.path);
        ASSERT_TRUE(asset.has_value()) << asset.error().message;
        EXPECT_EQ(asset->key, c.key);
        EXPECT_EQ(asset->content_type, c.type);
    }
}

} // namespace
} // namespace velnor
