// The Windows OS layer against the real system calls. Under wine most of
// them behave as on Windows; where wine is known to differ, the test says so
// and checks the Windows behaviour only where it can run.
#include <gtest/gtest.h>

#include <windows.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "core/paths.hpp"
#include "os/os.hpp"
#include "os/win32.hpp"
#include "windows_argument_cases.hpp"

namespace velnor::os {
namespace {

namespace fs = std::filesystem;

// A child started with this variable set writes its arguments to the file it
// names and exits, so tests see exactly what a started program receives.
constexpr const wchar_t* report_variable = L"VELNOR_TEST_REPORT_ARGUMENTS";

bool under_wine()
{
    const HMODULE ntdll = ::GetModuleHandleW(L"ntdll.dll");
    return ntdll != nullptr && ::GetProcAddress(ntdll, "wine_get_version") != nullptr;
}

// The texts differ between Windows and wine, which has its own shorter
// message table; the format around them is ours and the same on both.
std::string expected_error(DWORD code)
{
    const struct {
        DWORD code;
        const char* windows;
        const char* wine;
    } messages[] = {
        {ERROR_FILE_NOT_FOUND, "The system cannot find the file specified.", "File not found."},
        {ERROR_PATH_NOT_FOUND, "The system cannot find the path specified.", "Path not found."},
        {ERROR_ACCESS_DENIED, "Access is denied.", "Access denied."},
        {ERROR_SHARING_VIOLATION, "The process cannot access the file because it is being used by another process.",
         "Sharing violation."},
        {ERROR_INVALID_PARAMETER, "The parameter is incorrect.", "Invalid parameter."},
    };
    for (const auto& m : messages) {
        if (m.code == code) {
            return std::string(under_wine() ? m.wine : m.windows) + " (os error " + std::to_string(code) + ")";
        }
    }
    ADD_FAILURE() << "no expected text for error " << code;
    return {};
}

fs::path native(const std::string& utf8)
{
    return {std::u8string(utf8.begin(), utf8.end())};
}

std::string utf8_of(const fs::path& path)
{
    const std::u8string text = path.u8string();
    return {text.begin(), text.end()};
}

std::string slurp(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void put(const fs::path& path, std::string_view bytes)
{
    std::ofstream(path, std::ios::binary) << bytes;
}

std::vector<std::string> listing(const fs::path& dir)
{
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(dir)) {
        names.push_back(utf8_of(entry.path().filename()));
    }
    std::ranges::sort(names);
    return names;
}

fs::path this_program()
{
    std::wstring path(32768, L'\0');
    path.resize(::GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size())));
    return path;
}

class OsFiles : public ::testing::Test {
protected:
    void SetUp() override
    {
        static int serial = 0;
        m_dir = fs::temp_directory_path()
            / ("velnor-os-" + std::to_string(::GetCurrentProcessId()) + "-" + std::to_string(++serial));
        fs::create_directories(m_dir);
    }
    void TearDown() override
    {
        std::error_code ignored;
        for (const auto& entry : fs::recursive_directory_iterator(m_dir, ignored)) {
            ::SetFileAttributesW(entry.path().c_str(), FILE_ATTRIBUTE_NORMAL);
        }
        fs::remove_all(m_dir, ignored);
    }
    [[nodiscard]] std::string at(const std::string& name) const { return utf8_of(m_dir / native(name)); }
    fs::path m_dir;
};

TEST_F(OsFiles, ReadsWholeFilesAndReportsErrors)
{
    put(m_dir / "empty.pdf", "");
    const auto empty = read_file(at("empty.pdf"));
    ASSERT_TRUE(empty.has_value()) << empty.error().message;
    EXPECT_TRUE(empty->empty());

    std::string big(3 * 1024 * 1024 + 7, '\0');
    for (std::size_t i = 0; i < big.size(); ++i) {
        big[i] = static_cast<char>(i * 31 % 251);
    }
    put(m_dir / "big.pdf", big);
    const auto got = read_file(at("big.pdf"));
    ASSERT_TRUE(got.has_value()) << got.error().message;
    EXPECT_EQ(*got, big);

    const auto missing = read_file(at("missing.pdf"));
    ASSERT_FALSE(missing.has_value());
    EXPECT_EQ(missing.error().message, expected_error(ERROR_FILE_NOT_FOUND));

    // Windows opens no folder as a file.
    const auto folder = read_file(utf8_of(m_dir));
    ASSERT_FALSE(folder.has_value());
    EXPECT_EQ(folder.error().message, expected_error(ERROR_ACCESS_DENIED));

    // A file held open for writing by another program can still be read.
    const HANDLE writer = ::CreateFileW((m_dir / "big.pdf").c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr,
                                        OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(writer, INVALID_HANDLE_VALUE);
    const auto shared = read_file(at("big.pdf"));
    ::CloseHandle(writer);
    ASSERT_TRUE(shared.has_value()) << shared.error().message;
    EXPECT_EQ(shared->size(), big.size());
}

// Devices never end and a file past the limit would be held whole: both are
// refused before anything is read.
TEST_F(OsFiles, ReadsOnlyFilesWithinTheLimit)
{
    put(m_dir / "eleven.pdf", "eleven byte");
    struct Row {
        const char* name;
        std::string path;
        std::uint64_t max;
        const char* want;
    };
    const Row rows[] = {
        {"within the limit", at("eleven.pdf"), 11, nullptr},
        {"one byte over the limit", at("eleven.pdf"), 10, "file too large"},
        {"the null device", "NUL", command::max_file_bytes, "not a regular file"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        const auto read = read_file(row.path, row.max);
        if (row.want == nullptr) {
            ASSERT_TRUE(read.has_value()) << read.error().message;
            EXPECT_EQ(*read, "eleven byte");
        } else {
            ASSERT_FALSE(read.has_value());
            EXPECT_EQ(read.error().message, row.want);
        }
    }
    const std::vector<std::string_view> pieces{"%PDF-", "", "1.7"};
    ASSERT_TRUE(write_file_atomic(at("pieces.pdf"), pieces).has_value());
    const auto joined = read_file(at("pieces.pdf"));
    ASSERT_TRUE(joined.has_value()) << joined.error().message;
    EXPECT_EQ(*joined, "%PDF-1.7");
}

TEST_F(OsFiles, WritesNewAndExistingTargetsWithoutLeftovers)
{
    const fs::path target = m_dir / "report.pdf";
    ASSERT_TRUE(write_file_atomic(at("report.pdf"), "first").has_value());
    EXPECT_EQ(slurp(target), "first");

    put(target, "old contents that are longer");
    const auto second = write_file_atomic(at("report.pdf"), "second");
    ASSERT_TRUE(second.has_value()) << second.error().message;
    EXPECT_EQ(slurp(target), "second");
    EXPECT_EQ(listing(m_dir), std::vector<std::string>{"report.pdf"});

    // A temporary file left by an interrupted save is replaced by a new one.
    put(m_dir / "report.pdf.tmp", "stale bytes from a crash, longer than the new file");
    ASSERT_TRUE(write_file_atomic(at("report.pdf"), "third").has_value());
    EXPECT_EQ(slurp(target), "third");
    EXPECT_EQ(listing(m_dir), std::vector<std::string>{"report.pdf"});

    // A name without extension, in another letter case, and an empty body.
    ASSERT_TRUE(write_file_atomic(at("Scan"), "").has_value());
    EXPECT_EQ(slurp(m_dir / "Scan"), "");
    EXPECT_EQ(listing(m_dir), (std::vector<std::string>{"Scan", "report.pdf"}));

    // Forward slashes are separators on Windows too.
    std::string forward = at("report.pdf");
    std::ranges::replace(forward, '\\', '/');
    ASSERT_TRUE(write_file_atomic(forward, "fourth").has_value());
    EXPECT_EQ(slurp(target), "fourth");
    EXPECT_EQ(listing(m_dir), (std::vector<std::string>{"Scan", "report.pdf"}));
}

TEST_F(OsFiles, NonAsciiNamesTravelAsUtf8)
{
    const std::string folder = "Dossier été ✓";
    const std::string name = "Résumé 文書 😀.PDF";
    fs::create_directory(m_dir / native(folder));
    const std::string path = at(folder + "\\" + name);
    const auto written = write_file_atomic(path, "contenu");
    ASSERT_TRUE(written.has_value()) << written.error().message;
    EXPECT_EQ(listing(m_dir / native(folder)), std::vector<std::string>{name});
    EXPECT_EQ(slurp(native(path)), "contenu");
    const auto read = read_file(path);
    ASSERT_TRUE(read.has_value()) << read.error().message;
    EXPECT_EQ(*read, "contenu");
}

TEST_F(OsFiles, MissingFolderFailsAndCreatesNothing)
{
    const auto result = write_file_atomic(at("no-such-folder\\out.pdf"), "data");
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error().message, expected_error(ERROR_PATH_NOT_FOUND));
    EXPECT_TRUE(listing(m_dir).empty());
}

TEST_F(OsFiles, FailedRenameLeavesTargetAndRemovesTemporary)
{
    // A folder in the target's place refuses the rename.
    fs::create_directory(m_dir / "taken.pdf");
    put(m_dir / "taken.pdf" / "inside", "keep");
    const auto result = write_file_atomic(at("taken.pdf"), "data");
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error().message, expected_error(ERROR_ACCESS_DENIED));
    EXPECT_EQ(listing(m_dir), std::vector<std::string>{"taken.pdf"});
    EXPECT_EQ(slurp(m_dir / "taken.pdf" / "inside"), "keep");
}

TEST_F(OsFiles, PathsWithNulBytesTouchNothing)
{
    // "%00" decodes to a NUL byte; the system would stop reading the path there.
    put(m_dir / "a", "original");
    const std::string path = at("a") + std::string(1, '\0') + "b.pdf";
    const auto written = write_file_atomic(path, "data");
    ASSERT_FALSE(written.has_value());
    EXPECT_EQ(written.error().message, expected_error(ERROR_INVALID_PARAMETER));
    EXPECT_EQ(slurp(m_dir / "a"), "original");
    EXPECT_EQ(listing(m_dir), std::vector<std::string>{"a"});

    const auto read = read_file(path);
    ASSERT_FALSE(read.has_value());
    EXPECT_EQ(read.error().message, expected_error(ERROR_INVALID_PARAMETER));
}

TEST_F(OsFiles, ReadOnlyTargetIsLeftAlone)
{
    // Windows refuses to rename over a read-only file; wine would replace it,
    // so this passes there only because the layer checks the attribute itself.
    // (The read-only attribute of a folder means nothing to Windows, and wine
    // does not enforce access lists: neither is tested here.)
    const fs::path target = m_dir / "locked.pdf";
    put(target, "original");
    ASSERT_TRUE(::SetFileAttributesW(target.c_str(), FILE_ATTRIBUTE_READONLY));
    const auto result = write_file_atomic(at("locked.pdf"), "new");
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error().message, expected_error(ERROR_ACCESS_DENIED));
    EXPECT_EQ(slurp(target), "original");
    EXPECT_NE(::GetFileAttributesW(target.c_str()) & FILE_ATTRIBUTE_READONLY, 0U);
    EXPECT_EQ(listing(m_dir), std::vector<std::string>{"locked.pdf"});
}

TEST_F(OsFiles, TargetHeldOpenByAnotherProgram)
{
    const fs::path target = m_dir / "open.pdf";
    put(target, "original");

    // Without delete sharing nothing may replace it; Windows reports a sharing
    // violation or a refusal depending on its version, wine a refusal.
    {
        const HANDLE holder =
            ::CreateFileW(target.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
        ASSERT_NE(holder, INVALID_HANDLE_VALUE);
        const auto result = write_file_atomic(at("open.pdf"), "new");
        ::CloseHandle(holder);
        ASSERT_FALSE(result.has_value());
        EXPECT_TRUE(result.error().message == expected_error(ERROR_ACCESS_DENIED)
                    || result.error().message == expected_error(ERROR_SHARING_VIOLATION))
            << result.error().message;
        EXPECT_EQ(slurp(target), "original");
        EXPECT_EQ(listing(m_dir), std::vector<std::string>{"open.pdf"});
    }

    // With delete sharing Windows refuses the ordinary rename and the
    // file system's replace-if-exists rename succeeds. Wine has no such rename
    // (it rejects FileRenameInfoEx), so there the save fails cleanly instead.
    {
        const HANDLE holder = ::CreateFileW(target.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_DELETE, nullptr,
                                            OPEN_EXISTING, 0, nullptr);
        ASSERT_NE(holder, INVALID_HANDLE_VALUE);
        const auto result = write_file_atomic(at("open.pdf"), "new");
        ::CloseHandle(holder);
        if (under_wine()) {
            ASSERT_FALSE(result.has_value());
            EXPECT_EQ(result.error().message, expected_error(ERROR_ACCESS_DENIED));
            EXPECT_EQ(slurp(target), "original");
        } else {
            ASSERT_TRUE(result.has_value()) << result.error().message;
            EXPECT_EQ(slurp(target), "new");
        }
        EXPECT_EQ(listing(m_dir), std::vector<std::string>{"open.pdf"});
    }
}

TEST_F(OsFiles, PlantedLinkAtTemporaryNameIsNotFollowed)
{
    const fs::path victim = m_dir / "victim.txt";
    put(victim, "precious");
    if (::CreateSymbolicLinkW((m_dir / "out.pdf.tmp").c_str(), victim.c_str(),
                              SYMBOLIC_LINK_FLAG_ALLOW_UNPRIVILEGED_CREATE)
        == FALSE) {
        GTEST_SKIP() << "this account may not create symbolic links (Windows without developer mode)";
    }
    const auto result = write_file_atomic(at("out.pdf"), "saved");
    ASSERT_TRUE(result.has_value()) << result.error().message;
    EXPECT_EQ(slurp(victim), "precious");
    EXPECT_EQ(slurp(m_dir / "out.pdf"), "saved");
    EXPECT_EQ(listing(m_dir), (std::vector<std::string>{"out.pdf", "victim.txt"}));
}

TEST(OsErrors, FormatsTheSystemMessageWithItsCode)
{
    EXPECT_EQ(error_text(ERROR_FILE_NOT_FOUND), expected_error(ERROR_FILE_NOT_FOUND));
    EXPECT_EQ(error_text(ERROR_ACCESS_DENIED), expected_error(ERROR_ACCESS_DENIED));
    // A code the system has no message for still names its number.
    EXPECT_EQ(error_text(0x20001234), "Unknown error (os error 536875572)");
}

// Runs this program as a child with `command_line` written out by hand, as
// Explorer or a shortcut would, and returns the arguments it received.
std::vector<std::string> arguments_of_child(const std::wstring& command_line, const fs::path& report)
{
    std::wstring line = command_line;
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION process{};
    ::SetEnvironmentVariableW(report_variable, report.c_str());
    const BOOL started = ::CreateProcessW(this_program().c_str(), line.data(), nullptr, nullptr, FALSE, 0, nullptr,
                                          nullptr, &startup, &process);
    ::SetEnvironmentVariableW(report_variable, nullptr);
    if (started == FALSE) {
        ADD_FAILURE() << "CreateProcessW failed: " << error_text(static_cast<int>(::GetLastError()));
        return {};
    }
    ::WaitForSingleObject(process.hProcess, 30000);
    ::CloseHandle(process.hThread);
    ::CloseHandle(process.hProcess);
    const auto bytes = read_file(utf8_of(report));
    if (!bytes) {
        ADD_FAILURE() << "no report: " << bytes.error().message;
        return {};
    }
    std::vector<std::string> args;
    std::string_view rest = *bytes;
    while (!rest.empty()) {
        const std::size_t end = rest.find('\0');
        args.emplace_back(rest.substr(0, end));
        rest.remove_prefix(end + 1);
    }
    return args;
}

TEST_F(OsFiles, LaunchFileIsChosenFromTheRealCommandLine)
{
    const std::wstring program = L"\"" + this_program().wstring() + L"\"";
    const struct {
        const char* name;
        std::wstring arguments;
        std::vector<std::string> want_args;
        std::optional<std::string> want;
    } cases[] = {
        {"options skipped, quoted path with spaces",
         LR"(-x "C:\a b\Doc.PDF" C:\b\c.pdf)",
         {"-x", R"(C:\a b\Doc.PDF)", R"(C:\b\c.pdf)"},
         R"(C:\a b\Doc.PDF)"},
        {"UTF-16 name as Explorer passes it",
         L"\"C:\\Users\\Zoë\\Документы\\文書 😀.pdf\"",
         {"C:\\Users\\Zoë\\Документы\\文書 😀.pdf"},
         "C:\\Users\\Zoë\\Документы\\文書 😀.pdf"},
        {"option that looks like a PDF", L"-open.pdf notes.txt", {"-open.pdf", "notes.txt"}, std::nullopt},
        {"escaped quote inside a quoted argument",
         LR"("a \"quoted\" name.pdf" b.pdf)",
         {R"(a "quoted" name.pdf)", "b.pdf"},
         R"(a "quoted" name.pdf)"},
        {"nothing after the program", L"", {}, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path report = m_dir / "report.bin";
        std::error_code ignored;
        fs::remove(report, ignored);
        const auto args = arguments_of_child(program + L" " + c.arguments, report);
        ASSERT_FALSE(args.empty());
        EXPECT_EQ(native(args.front()), this_program());
        EXPECT_EQ(std::vector<std::string>(args.begin() + 1, args.end()), c.want_args);
        EXPECT_EQ(choose_launch_file(args), c.want);
    }
}

TEST_F(OsFiles, StartedProgramReceivesEachArgumentUnchanged)
{
    // The same rows whose quoted form the core tests pin down, here through
    // CreateProcessW and the child's own parser: what open_address relies on.
    std::vector<std::string> args;
    for (const auto& c : test::argument_cases) {
        args.emplace_back(c.arg);
    }
    const fs::path report = m_dir / "report.bin";
    ::SetEnvironmentVariableW(report_variable, report.c_str());
    const auto started = win32::start_detached(utf8_of(this_program()), args);
    ::SetEnvironmentVariableW(report_variable, nullptr);
    ASSERT_TRUE(started.has_value()) << started.error().message;

    // The child writes its report through a rename, so it appears whole.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (!fs::exists(report) && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    const auto bytes = read_file(utf8_of(report));
    ASSERT_TRUE(bytes.has_value()) << "the child wrote no report: " << bytes.error().message;
    std::vector<std::string> got;
    std::string_view rest = *bytes;
    while (!rest.empty()) {
        const std::size_t end = rest.find('\0');
        got.emplace_back(rest.substr(0, end));
        rest.remove_prefix(end + 1);
    }
    ASSERT_EQ(got.size(), args.size() + 1);
    for (std::size_t i = 0; i < args.size(); ++i) {
        SCOPED_TRACE(test::argument_cases[i].name);
        EXPECT_EQ(got[i + 1], args[i]);
    }

    const std::string with_nul[] = {std::string("a\0b", 3)};
    const auto refused = win32::start_detached(utf8_of(this_program()), with_nul);
    ASSERT_FALSE(refused.has_value());
    EXPECT_EQ(refused.error().message, expected_error(ERROR_INVALID_PARAMETER));
}

TEST(OsCommandLine, ReadsThisProcessArguments)
{
    const auto args = command_line();
    ASSERT_FALSE(args.empty());
    EXPECT_NE(args.front().find("velnor_win_tests"), std::string::npos) << args.front();
}

TEST(OsAddress, StartsTheSystemHandlerWithoutWaiting)
{
    // Under wine the browser it would start is disabled by the test run, so
    // this proves that rundll32 is found and started, not what it opens.
    const auto started = open_address("https://velnor.example/a b?c=1&d=\"2\"");
    EXPECT_TRUE(started.has_value()) << started.error().message;

    const auto refused = open_address(std::string("https://velnor.example/\0", 24));
    ASSERT_FALSE(refused.has_value());
    EXPECT_EQ(refused.error().message, expected_error(ERROR_INVALID_PARAMETER));
}

// The child's side of the argument tests: write every argument, each ended by a NUL byte.
int report_arguments(const std::wstring& report)
{
    std::string bytes;
    for (const auto& arg : command_line()) {
        bytes += arg;
        bytes += '\0';
    }
    return write_file_atomic(utf8_of(report), bytes).has_value() ? 0 : 1;
}

} // namespace
} // namespace velnor::os

int main(int argc, char** argv)
{
    std::wstring report(32768, L'\0');
    report.resize(::GetEnvironmentVariableW(velnor::os::report_variable, report.data(), 32768));
    if (!report.empty()) {
        return velnor::os::report_arguments(report);
    }
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
