/*
 * Tests the path helpers. save_dialog_place splits a suggested save path into the folder a dialog
 * opens in and the file name, and temporary_path names the scratch file written beside a target.
 * choose_launch_file picks the PDF operand from the arguments, and check_url_scheme accepts only
 * web and mail URLs. Folder existence is passed in as a predicate and the path style as a
 * parameter, so the POSIX and Windows rules both run on any platform.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

#include "core/paths.hpp"

namespace velnor {
namespace {

TEST(SaveDialogPlace, OpensInTheDocumentsFolderWithItsName)
{
    // The fake file system knows only these folders, and the predicate compares whole strings, so
    // "/home/u/Docs" without its slash would count as missing.
    const std::vector<std::string> folders{"/home/u/Docs/", "/home/u/Documents", "/", "C:\\Mes docs\\"};
    const auto is_folder = [&](const std::string& path) {
        return std::find(folders.begin(), folders.end(), path) != folders.end();
    };
    const struct {
        const char* what;
        const char* suggested;
        const char* fallback;
        PathStyle style;
        const char* folder;
        const char* name;
    } cases[] = {
        {"beside the document", "/home/u/Docs/report.pdf", "/home/u/Documents", PathStyle::Posix, "/home/u/Docs/",
         "report.pdf"},
        {"a name alone opens in the documents folder", "report-p2.pdf", "/home/u/Documents", PathStyle::Posix,
         "/home/u/Documents", "report-p2.pdf"},
        {"a folder that is gone falls back", "/mnt/usb/report.pdf", "/home/u/Documents", PathStyle::Posix,
         "/home/u/Documents", "report.pdf"},
        {"no usable fallback leaves the choice to the toolkit", "/mnt/usb/report.pdf", "/nowhere", PathStyle::Posix,
         "", "report.pdf"},
        {"no fallback at all", "report.pdf", "", PathStyle::Posix, "", "report.pdf"},
        {"a document at the root", "/report.pdf", "/home/u/Documents", PathStyle::Posix, "/", "report.pdf"},
        {"accents and spaces are kept", "/home/u/Docs/été 2026.pdf", "", PathStyle::Posix, "/home/u/Docs/",
         "été 2026.pdf"},
        {"a backslash is part of a POSIX name", "/home/u/Docs/a\\b.pdf", "", PathStyle::Posix, "/home/u/Docs/",
         "a\\b.pdf"},
        {"Windows folders", "C:\\Mes docs\\report.pdf", "", PathStyle::Windows, "C:\\Mes docs\\", "report.pdf"},
        {"nothing suggested", "", "/home/u/Documents", PathStyle::Posix, "/home/u/Documents", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // In every row the folder part of suggested is used if the predicate knows it, then
        // fallback if known, else an empty folder; the name is the part after the last separator.
        // So "/mnt/usb/" with fallback "/nowhere" gives an empty folder.
        const SavePlace got = save_dialog_place(c.suggested, c.fallback, is_folder, c.style);
        EXPECT_EQ(got.folder, c.folder);
        EXPECT_EQ(got.name, c.name);
    }
}

// The name's last dot starts an extension, whatever its case, which is replaced by ".pdf.tmp":
// "Scan.PDF" becomes "Scan.pdf.tmp" and "report." becomes "report.pdf.tmp". A name with no dot, or
// only a leading one as in ".pdf", keeps its whole name. A target with no file name is returned
// unchanged.
TEST(TemporaryPath, ReplacesTheExtensionBesideTheTarget)
{
    const struct {
        const char* target;
        const char* want;
    } cases[] = {
        {"/docs/report.pdf", "/docs/report.pdf.tmp"},
        {"/docs/report", "/docs/report.pdf.tmp"},
        {"/docs/a.b.pdf", "/docs/a.b.pdf.tmp"},
        {"/docs/Scan.PDF", "/docs/Scan.pdf.tmp"},
        {"/docs/.pdf", "/docs/.pdf.pdf.tmp"},
        {"/docs/report.", "/docs/report.pdf.tmp"},
        {"/dir.d/report", "/dir.d/report.pdf.tmp"},
        {"report.pdf", "report.pdf.tmp"},
        {"a%2", "a%2.pdf.tmp"},
        // No file name: left alone so that the write fails with the system's error.
        {"", ""},
        {"/", "/"},
        {"/docs/..", "/docs/.."},
        {"..", ".."},
        {"/docs/.", "/docs/."},
        {"/docs/", "/docs/"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.target);
        EXPECT_EQ(temporary_path(c.target), c.want);
    }
}

// With the Windows style, both slashes and the drive colon end a folder, so "C:.pdf" has the name
// ".pdf" and the dot in "Docs.v2" is never taken as the file's extension. A target with no name,
// such as "C:" or a trailing separator, is returned unchanged.
TEST(TemporaryPath, WindowsPathsEndFoldersAtEitherSlashAndTheDrive)
{
    const struct {
        const char* target;
        const char* want;
    } cases[] = {
        {R"(C:\Docs\report.pdf)", R"(C:\Docs\report.pdf.tmp)"},
        {R"(C:\Docs\report)", R"(C:\Docs\report.pdf.tmp)"},
        {R"(C:\Docs\a.b.pdf)", R"(C:\Docs\a.b.pdf.tmp)"},
        {R"(C:\Docs\Scan.PDF)", R"(C:\Docs\Scan.pdf.tmp)"},
        {R"(C:\Docs\.pdf)", R"(C:\Docs\.pdf.pdf.tmp)"},
        // The dot of a folder is no extension of the file.
        {R"(C:\Docs.v2\report)", R"(C:\Docs.v2\report.pdf.tmp)"},
        {R"(dir.d\report)", R"(dir.d\report.pdf.tmp)"},
        {"C:/Docs/mixed\\x.pdf", "C:/Docs/mixed\\x.pdf.tmp"},
        {"C:report.pdf", "C:report.pdf.tmp"},
        {"C:.pdf", "C:.pdf.pdf.tmp"},
        {R"(\\server\share\a.pdf)", R"(\\server\share\a.pdf.tmp)"},
        {"a%2", "a%2.pdf.tmp"},
        // No file name: left alone so that the write fails with the system's error.
        {"", ""},
        {"C:", "C:"},
        {R"(C:\)", R"(C:\)"},
        {R"(C:\Docs\..)", R"(C:\Docs\..)"},
        {R"(C:\Docs\)", R"(C:\Docs\)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.target);
        EXPECT_EQ(temporary_path(c.target, PathStyle::Windows), c.want);
    }
    // On Linux a backslash is an ordinary character of a name.
    EXPECT_EQ(temporary_path(R"(dir.d\report)"), "dir.pdf.tmp");
}

// The table shows argv[0] skipped and every argument starting with '-' passed over; the first
// remaining one ending in ".pdf", in any case, is returned as given. "a.pdf.bak" does not qualify
// and a bare ".pdf" does.
TEST(LaunchFile, PicksTheFirstPdfThatIsNoOption)
{
    const struct {
        const char* name;
        std::vector<std::string> argv;
        std::optional<std::string> want;
    } cases[] = {
        {"options skipped", {"velnor-pdf", "-x", "/a/Doc.PDF", "/b/c.pdf"}, "/a/Doc.PDF"},
        {"not a pdf", {"velnor-pdf", "notes.txt"}, std::nullopt},
        {"option that looks like a pdf", {"velnor-pdf", "-open.pdf"}, std::nullopt},
        {"bare extension counts", {"velnor-pdf", ".pdf"}, ".pdf"},
        {"relative kept as given", {"velnor-pdf", "--automation", "sub/x.Pdf"}, "sub/x.Pdf"},
        {"program itself ignored", {"/opt/tool.pdf"}, std::nullopt},
        {"nothing", {}, std::nullopt},
        {"pdf inside the name is not enough", {"velnor-pdf", "a.pdf.bak", "b.pdf"}, "b.pdf"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(choose_launch_file(c.argv), c.want);
    }
}

TEST(UrlScheme, AllowsOnlyWebAndMail)
{
    const struct {
        const char* url;
        bool ok;
    } cases[] = {
        {"https://velnor.example/", true},
        {"HTTPS://VELNOR.EXAMPLE/", true},
        {"http://a", true},
        {"mailto:", true},
        {"MailTo:someone@example.org", true},
        {"http:/x", false},
        {"file:///etc/passwd", false},
        {"javascript:alert(1)", false},
        {"", false},
        {" https://a", false},
        {"ftp://a", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.url);
        const auto got = check_url_scheme(c.url);
        EXPECT_EQ(got.has_value(), c.ok);
        // The message is compared only for URLs that should fail and did; a wrong acceptance is
        // already caught by the has_value check.
        if (!c.ok && !got) {
            EXPECT_EQ(got.error().message, "unsupported URL scheme");
        }
    }
}

} // namespace
} // namespace velnor
