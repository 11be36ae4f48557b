/*
 * Exercises the POSIX OS layer against real system calls, each OsFiles test in its own private
 * temporary folder that is removed afterwards. Reads are checked with read_file, open_for_reading
 * and read_rest, including size limits, devices, links and pipes. Saves go through
 * write_file_atomic, which writes a "<target>.tmp" name and renames it; folder listings prove that
 * no temporary is left behind and that nothing outside the target changes. in_child runs an action
 * in a forked child after a step that changes its limits or identity, and returns the outcome as
 * text. Error texts are compared exactly, in the form "system message (os error N)".
 */
#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <algorithm>
#include <functional>
#include <iterator>
#include <string>
#include <vector>
#include <csignal>
#include <grp.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "os/os.hpp"

namespace velnor::os {
namespace {

namespace fs = std::filesystem;

// A file that cannot be opened reads as an empty string, because the stream buffer then yields end
// of input at once.
std::string slurp(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void put(const fs::path& path, std::string_view bytes)
{
    // The temporary stream is closed at the end of the statement, so the bytes are on disk before
    // the next line reads or saves over them; an embedded NUL is written like any other byte.
    std::ofstream(path, std::ios::binary) << bytes;
}

// Sorted so that the result can be compared with a fixed list whatever order the directory
// returns; the tests use it to show that no temporary name remains.
std::vector<std::string> listing(const fs::path& dir)
{
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(dir)) {
        names.push_back(entry.path().filename().string());
    }
    std::ranges::sort(names);
    return names;
}

class OsFiles : public ::testing::Test {
protected:
    void SetUp() override
    {
        std::string pattern = (fs::temp_directory_path() / "velnor-os-XXXXXX").string();
        // mkdtemp overwrites the XXXXXX in place, which is why the pattern is a mutable string
        // that is read back afterwards; on failure the test stops before m_dir is set.
        ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
        m_dir = pattern;
    }
    void TearDown() override
    {
        std::error_code ignored;
        // Owner permissions are added back so that remove_all can enter and empty the folder;
        // errors are ignored so cleanup never fails a test.
        fs::permissions(m_dir, fs::perms::owner_all, fs::perm_options::add, ignored);
        fs::remove_all(m_dir, ignored);
    }
    fs::path m_dir;
};

// Runs `action` in a child process after `prepare` (which changes what the
// child may do) and returns the action's error text, or "ok".
std::string in_child(const std::function<bool()>& prepare, const std::function<Result<void>()>& action)
{
    // The pipe carries the child's outcome back, because nothing the child changes in its copy of
    // memory reaches this process.
    int pipe_fds[2];
    if (::pipe(pipe_fds) != 0) {
        return "pipe failed";
    }
    const pid_t child = ::fork();
    if (child == 0) {
        ::close(pipe_fds[0]);
        // _exit leaves out the atexit handlers and static destructors the child inherited from the
        // test process. Exit code 2 writes nothing, so the parent reports that the child could not
        // be prepared.
        if (!prepare()) {
            ::_exit(2);
        }
        const auto result = action();
        // Success travels as the literal text "ok" and failure as the error message, so callers
        // compare a single string.
        const std::string text = result ? std::string("ok") : result.error().message;
        (void)!::write(pipe_fds[1], text.data(), text.size());
        ::_exit(0);
    }
    ::close(pipe_fds[1]);
    std::string text;
    char buffer[512];
    ssize_t n = 0;
    // End of file arrives only when every write end is closed; the parent closes its own copy
    // first, so the loop ends once the child has exited.
    while ((n = ::read(pipe_fds[0], buffer, sizeof buffer)) > 0) {
        text.append(buffer, static_cast<std::size_t>(n));
    }
    ::close(pipe_fds[0]);
    int status = 0;
    ::waitpid(child, &status, 0);
    // A child that was killed by a signal or exited non-zero yields this fixed text instead of
    // whatever it wrote.
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        return "child could not be prepared";
    }
    return text;
}

// Runs `action` without root's power to ignore permission bits: in a child
// process as the user "nobody" when the tests run as root.
std::string as_unprivileged(const std::function<Result<void>()>& action)
{
    // Without root, permission bits already apply, so the action runs in this process.
    if (::geteuid() != 0) {
        const auto result = action();
        return result ? std::string("ok") : result.error().message;
    }
    return in_child(
        [] {
            constexpr uid_t nobody = 65534;
            // The order matters: groups and gid are dropped while still root, because after setuid
            // the process may no longer change them.
            return ::setgroups(0, nullptr) == 0 && ::setgid(nobody) == 0 && ::setuid(nobody) == 0;
        },
        action);
}

TEST_F(OsFiles, ReadsWholeFilesAndReportsErrors)
{
    put(m_dir / "empty.pdf", "");
    const auto empty = read_file((m_dir / "empty.pdf").string());
    ASSERT_TRUE(empty.has_value()) << empty.error().message;
    EXPECT_TRUE(empty->empty());

    // The length is odd, so it is not a whole number of any power-of-two buffer; i*31%251 varies
    // the bytes and includes NUL at i = 0, so a misplaced chunk would show.
    std::string big(3 * 1024 * 1024 + 7, '\0');
    for (std::size_t i = 0; i < big.size(); ++i) {
        big[i] = static_cast<char>(i * 31 % 251);
    }
    put(m_dir / "big.pdf", big);
    const auto got = read_file((m_dir / "big.pdf").string());
    ASSERT_TRUE(got.has_value()) << got.error().message;
    EXPECT_EQ(*got, big);

    const auto missing = read_file((m_dir / "missing.pdf").string());
    ASSERT_FALSE(missing.has_value());
    // 2 and 21 are the Linux codes for ENOENT and EISDIR.
    EXPECT_EQ(missing.error().message, "No such file or directory (os error 2)");

    const auto folder = read_file(m_dir.string());
    ASSERT_FALSE(folder.has_value());
    EXPECT_EQ(folder.error().message, "Is a directory (os error 21)");

    // Files without a size of their own are read to the end too.
    const auto proc = read_file("/proc/self/status");
    ASSERT_TRUE(proc.has_value());
    // Every /proc/self/status has a "Pid:" line, so finding it shows that the content was read
    // even though its stat size is zero.
    EXPECT_NE(proc->find("Pid:"), std::string::npos);
}

// What a read refuses before it reads anything: a device never ends, and a
// file beyond the limit would be held whole in memory.
TEST_F(OsFiles, ReadsOnlyRegularFilesAndPipesWithinTheLimit)
{
    // "eleven byte" is exactly 11 bytes: a limit of 11 admits it and a limit of 10 is one byte
    // short.
    put(m_dir / "eleven.pdf", "eleven byte");
    // The links carry a .pdf name, so the file type has to be checked on what the link leads to.
    fs::create_symlink("/dev/zero", m_dir / "zero.pdf");
    fs::create_symlink("/dev/null", m_dir / "null.pdf");
    // Sparse: 3 GiB on paper, nothing on disk.
    {
        std::ofstream(m_dir / "huge.pdf").put('x');
        // Its stat size alone exceeds command::max_file_bytes, so the refusal can only come from
        // the size check and not from reading.
        fs::resize_file(m_dir / "huge.pdf", std::uintmax_t{3} << 30);
    }
    struct Row {
        const char* name;
        fs::path path;
        // The byte limit given to both open_for_reading and read_file.
        std::uint64_t max;
        const char* want; // the error, or null for a successful read
    };
    // A folder fails with the system's EISDIR text rather than "not a regular file".
    const Row rows[] = {
        {"within the limit", m_dir / "eleven.pdf", 11, nullptr},
        {"one byte over the limit", m_dir / "eleven.pdf", 10, "file too large"},
        {"a device behind a link named .pdf", m_dir / "zero.pdf", command::max_file_bytes, "not a regular file"},
        {"the empty device", m_dir / "null.pdf", command::max_file_bytes, "not a regular file"},
        {"a folder", m_dir, command::max_file_bytes, "Is a directory (os error 21)"},
        {"larger than the default limit", m_dir / "huge.pdf", command::max_file_bytes, "file too large"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        // Both the open and the whole read are checked per row: the refusal must already come at
        // the open, with the same text as the read.
        const auto opened = open_for_reading(row.path.string(), row.max);
        const auto read = read_file(row.path.string(), row.max);
        if (row.want == nullptr) {
            ASSERT_TRUE(opened.has_value()) << opened.error().message;
            // A regular file reports its size up front; the pipe test expects none.
            EXPECT_EQ(opened->size(), std::optional<std::uint64_t>(11));
            ASSERT_TRUE(read.has_value()) << read.error().message;
            EXPECT_EQ(*read, "eleven byte");
        } else {
            ASSERT_FALSE(opened.has_value());
            EXPECT_EQ(opened.error().message, row.want);
            ASSERT_FALSE(read.has_value());
            EXPECT_EQ(read.error().message, row.want);
        }
    }
}

// A pipe has no size to check first: it is read until the limit, then refused.
TEST_F(OsFiles, PipesAreReadToTheirEndOrRefusedPastTheLimit)
{
    const fs::path fifo = m_dir / "pipe.pdf";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    // 40 bytes are written, so 64 admits them all and 16 is exceeded; one round for each outcome.
    for (const std::uint64_t max : {std::uint64_t{64}, std::uint64_t{16}}) {
        SCOPED_TRACE(max);
        const pid_t writer = ::fork();
        ASSERT_GE(writer, 0);
        if (writer == 0) {
            // The stream closes at the end of the statement, which gives the reader end of file
            // after 40 bytes.
            std::ofstream(fifo, std::ios::binary) << std::string(40, 'p');
            ::_exit(0);
        }
        auto file = open_for_reading(fifo.string(), max);
        ASSERT_TRUE(file.has_value()) << file.error().message;
        EXPECT_FALSE(file->size().has_value());
        const auto got = read_rest(*file, max);
        int status = 0;
        ::waitpid(writer, &status, 0);
        if (max >= 40) {
            ASSERT_TRUE(got.has_value()) << got.error().message;
            EXPECT_EQ(*got, std::string(40, 'p'));
        } else {
            ASSERT_FALSE(got.has_value());
            EXPECT_EQ(got.error().message, "file too large");
        }
    }
}

TEST_F(OsFiles, WritesPiecesAsOneFile)
{
    const fs::path target = m_dir / "pieces.pdf";
    // An empty piece and an embedded NUL (explicit length 2): the file must be the plain
    // concatenation, 5 + 0 + 4 + 2 = 11 bytes.
    const std::vector<std::string_view> pieces{"%PDF-", "", "1.7\n", std::string_view("\0x", 2)};
    ASSERT_TRUE(write_file_atomic(target.string(), pieces).has_value());
    EXPECT_EQ(slurp(target), std::string("%PDF-1.7\n\0x", 11));
}

TEST_F(OsFiles, WritesNewAndExistingTargetsWithoutLeftovers)
{
    const fs::path target = m_dir / "report.pdf";
    ASSERT_TRUE(write_file_atomic(target.string(), "first").has_value());
    EXPECT_EQ(slurp(target), "first");

    // The old contents are longer than "second", so a write in place without truncation would
    // leave a visible tail.
    put(target, "old contents that are longer");
    // Mode 0600 must carry over to the file that replaces it.
    fs::permissions(target, fs::perms::owner_read | fs::perms::owner_write);
    const auto second = write_file_atomic(target.string(), "second");
    ASSERT_TRUE(second.has_value()) << second.error().message;
    EXPECT_EQ(slurp(target), "second");
    EXPECT_EQ(fs::status(target).permissions(), fs::perms::owner_read | fs::perms::owner_write)
        << "a private document must stay private after a save";
    // Only the target remains: report.pdf.tmp is gone after the rename.
    EXPECT_EQ(listing(m_dir), std::vector<std::string>{"report.pdf"});

    // A temporary file left by an interrupted save is replaced.
    put(m_dir / "report.pdf.tmp", "stale bytes from a crash, longer than the new file");
    // The stale file is longer than "third", so reusing it without truncation would show its tail
    // in the target.
    ASSERT_TRUE(write_file_atomic(target.string(), "third").has_value());
    EXPECT_EQ(slurp(target), "third");
    EXPECT_EQ(listing(m_dir), std::vector<std::string>{"report.pdf"});

    // A name without extension and an empty body.
    ASSERT_TRUE(write_file_atomic((m_dir / "Scan").string(), "").has_value());
    EXPECT_EQ(slurp(m_dir / "Scan"), "");
    // "Scan" sorts first because uppercase letters come before lowercase in byte order.
    EXPECT_EQ(listing(m_dir), (std::vector<std::string>{"Scan", "report.pdf"}));
}

TEST_F(OsFiles, MissingFolderFailsAndCreatesNothing)
{
    const fs::path target = m_dir / "no-such-folder" / "out.pdf";
    const auto result = write_file_atomic(target.string(), "data");
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error().message, "No such file or directory (os error 2)");
    // Nothing is created: neither the folder nor a temporary name inside m_dir.
    EXPECT_TRUE(listing(m_dir).empty());
}

TEST_F(OsFiles, FailedRenameLeavesTargetAndRemovesTemporary)
{
    // A folder in the target's place refuses the rename, even for root.
    const fs::path target = m_dir / "taken.pdf";
    // The folder is not empty, so the rename onto it fails after the temporary has been written.
    fs::create_directory(target);
    put(target / "inside", "keep");
    const auto result = write_file_atomic(target.string(), "data");
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error().message, "Is a directory (os error 21)");
    // Only the folder is listed, so the temporary was removed after the failed rename.
    EXPECT_EQ(listing(m_dir), std::vector<std::string>{"taken.pdf"});
    EXPECT_EQ(slurp(target / "inside"), "keep");
}

TEST_F(OsFiles, PathsWithNulBytesTouchNothing)
{
    // "%00" decodes to a NUL byte; the system would stop reading the path there.
    put(m_dir / "a", "original");
    // Read as a C string, this path would stop at the NUL and name m_dir/a.
    const std::string path = (m_dir / "a").string() + std::string(1, '\0') + "b.pdf";
    const auto written = write_file_atomic(path, "data");
    ASSERT_FALSE(written.has_value());
    // 22 is EINVAL on Linux: the path is refused before anything is opened.
    EXPECT_EQ(written.error().message, "Invalid argument (os error 22)");
    EXPECT_EQ(slurp(m_dir / "a"), "original");
    EXPECT_EQ(listing(m_dir), std::vector<std::string>{"a"});

    const auto read = read_file(path);
    ASSERT_FALSE(read.has_value());
    EXPECT_EQ(read.error().message, "Invalid argument (os error 22)");
}

TEST_F(OsFiles, LinksPlantedAtTemporaryNameAreNotFollowed)
{
    // Whatever link sits at the predictable temporary name, the save must not
    // write through it into the file it leads to.
    const struct {
        const char* name;
        // A plain function pointer: the captureless lambdas below convert to it.
        void (*plant)(const fs::path& victim, const fs::path& at);
    } cases[] = {
        {"symbolic link", [](const fs::path& victim, const fs::path& at) { fs::create_symlink(victim, at); }},
        {"hard link", [](const fs::path& victim, const fs::path& at) { fs::create_hard_link(victim, at); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path folder = m_dir / c.name;
        fs::create_directory(folder);
        const fs::path victim = folder / "victim.txt";
        put(victim, "precious");
        // The link sits at exactly the temporary name the save uses for out.pdf.
        c.plant(victim, folder / "out.pdf.tmp");
        const auto result = write_file_atomic((folder / "out.pdf").string(), "new document");
        ASSERT_TRUE(result.has_value()) << result.error().message;
        // The victim keeps its bytes, so the save did not write through the planted name, whether
        // it was a symbolic or a hard link.
        EXPECT_EQ(slurp(victim), "precious");
        EXPECT_EQ(slurp(folder / "out.pdf"), "new document");
        // The planted link is gone too, replaced by the saved document.
        EXPECT_EQ(listing(folder), (std::vector<std::string>{"out.pdf", "victim.txt"}));
    }
}

TEST_F(OsFiles, TemporaryNameThatCannotBeFreedRefusesTheSave)
{
    // A folder with content at the temporary name cannot be removed; writing
    // into anything already there is what must never happen.
    const fs::path target = m_dir / "doc.pdf";
    put(target, "original");
    // A non-empty folder at the temporary name cannot be removed.
    fs::create_directory(m_dir / "doc.pdf.tmp");
    put(m_dir / "doc.pdf.tmp" / "inside", "keep");
    const auto result = write_file_atomic(target.string(), "new");
    ASSERT_FALSE(result.has_value());
    // 17 is EEXIST: the save stops rather than use what it found, and the target keeps its bytes.
    EXPECT_EQ(result.error().message, "File exists (os error 17)");
    EXPECT_EQ(slurp(target), "original");
    EXPECT_EQ(slurp(m_dir / "doc.pdf.tmp" / "inside"), "keep");
}

TEST_F(OsFiles, SavingThroughSymbolicLinksReplacesTheRealDocument)
{
    fs::create_directory(m_dir / "real");
    fs::create_directory(m_dir / "links");
    const fs::path real = m_dir / "real" / "doc.pdf";
    put(real, "old");
    fs::permissions(real, fs::perms::owner_read | fs::perms::owner_write);
    // A relative link, and a link to that link.
    fs::create_symlink("../real/doc.pdf", m_dir / "links" / "doc.pdf");
    // An absolute link to the relative link, so the chain has two steps.
    fs::create_symlink(m_dir / "links" / "doc.pdf", m_dir / "links" / "again.pdf");

    const struct {
        const char* via;
        const char* bytes;
    } cases[] = {{"links/doc.pdf", "first save"}, {"links/again.pdf", "second save"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.via);
        const auto result = write_file_atomic((m_dir / c.via).string(), c.bytes);
        ASSERT_TRUE(result.has_value()) << result.error().message;
        EXPECT_EQ(slurp(real), c.bytes);
        // Both names stay links, and the relative link's text is unchanged: the save resolved the
        // chain and replaced the document in real/.
        EXPECT_TRUE(fs::is_symlink(m_dir / "links" / "doc.pdf"));
        EXPECT_TRUE(fs::is_symlink(m_dir / "links" / "again.pdf"));
        EXPECT_EQ(fs::read_symlink(m_dir / "links" / "doc.pdf"), "../real/doc.pdf");
        // Neither folder keeps a temporary name after the save.
        EXPECT_EQ(listing(m_dir / "real"), std::vector<std::string>{"doc.pdf"});
        EXPECT_EQ(listing(m_dir / "links"), (std::vector<std::string>{"again.pdf", "doc.pdf"}));
        // The 0600 mode of the real document survives both saves.
        EXPECT_EQ(fs::status(real).permissions(), fs::perms::owner_read | fs::perms::owner_write);
    }

    // A link whose document does not exist yet is replaced where it is named.
    fs::create_symlink("../real/missing.pdf", m_dir / "links" / "dangling.pdf");
    ASSERT_TRUE(write_file_atomic((m_dir / "links" / "dangling.pdf").string(), "new").has_value());
    EXPECT_EQ(slurp(m_dir / "links" / "dangling.pdf"), "new");
}

TEST_F(OsFiles, FailedWriteRemovesThePartialTemporaryFile)
{
    // A file-size limit stands in for a full disk: the write stops half-way.
    const fs::path target = m_dir / "big.pdf";
    put(target, "original");
    // 256 KiB against a 64 KiB file-size limit, so the write stops part-way.
    const std::string bytes(std::size_t{256} * 1024, 'x');
    const std::string outcome = in_child(
        [] {
            // The limit would otherwise end the process with SIGXFSZ.
            constexpr rlim_t limit_bytes = rlim_t{64} * 1024;
            const rlimit limit{limit_bytes, limit_bytes};
            // With the signal ignored, the oversized write fails with EFBIG (27 on Linux) instead,
            // which the layer reports.
            return ::signal(SIGXFSZ, SIG_IGN) != SIG_ERR && ::setrlimit(RLIMIT_FSIZE, &limit) == 0;
        },
        [&] { return write_file_atomic(target.string(), bytes); });
    EXPECT_EQ(outcome, "File too large (os error 27)");
    // The target keeps its bytes and the listing shows that the partial temporary was removed.
    EXPECT_EQ(slurp(target), "original");
    EXPECT_EQ(listing(m_dir), std::vector<std::string>{"big.pdf"});
}

TEST_F(OsFiles, ReadOnlyTargetAndFolderAreLeftAlone)
{
    // The checks run as "nobody" because root ignores permission bits.
    fs::permissions(m_dir, fs::perms::all);

    const fs::path target = m_dir / "locked.pdf";
    put(target, "original");
    // Mode 0444 on the target, while the folder itself allows everyone to write.
    fs::permissions(target, fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
    // Although the folder is writable, a read-only target is refused with EACCES (13) and not
    // replaced.
    EXPECT_EQ(as_unprivileged([&] { return write_file_atomic(target.string(), "new"); }),
              "Permission denied (os error 13)");
    EXPECT_EQ(slurp(target), "original");
    EXPECT_EQ(listing(m_dir), std::vector<std::string>{"locked.pdf"});

    const fs::path folder = m_dir / "readonly";
    fs::create_directory(folder);
    put(folder / "doc.pdf", "original");
    // The folder is r-x for everyone, so the unprivileged user cannot create the temporary name in
    // it.
    fs::permissions(folder, fs::perms::owner_read | fs::perms::owner_exec | fs::perms::group_read
                                | fs::perms::group_exec | fs::perms::others_read | fs::perms::others_exec);
    EXPECT_EQ(as_unprivileged([&] { return write_file_atomic((folder / "doc.pdf").string(), "new"); }),
              "Permission denied (os error 13)");
    EXPECT_EQ(slurp(folder / "doc.pdf"), "original");
    // The document is unchanged, and no name was added to the folder.
    EXPECT_EQ(listing(folder), std::vector<std::string>{"doc.pdf"});
}

TEST(OsCommandLine, ReadsThisProcessArguments)
{
    const auto args = command_line();
    ASSERT_FALSE(args.empty());
    // The first argument is this program's path, which includes the test binary's name.
    EXPECT_NE(args.front().find("velnor_os_tests"), std::string::npos) << args.front();
}

TEST(OsErrors, FormatsTheSystemMessageWithItsCode)
{
    // The same format as the read and write errors above: system text, then the code in
    // parentheses.
    EXPECT_EQ(error_text(ENOENT), "No such file or directory (os error 2)");
    EXPECT_EQ(error_text(EACCES), "Permission denied (os error 13)");
}

} // namespace
} // namespace velnor::os
