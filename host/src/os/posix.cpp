#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "core/paths.hpp"
#include "core/text.hpp"
#include "os.hpp"

namespace velnor::os {
namespace {

Unexpected fail_errno(int error_number)
{
    return fail(error_text(error_number));
}

// Closes on every path out of a function; close errors that matter are
// checked explicitly before release.
class Fd {
public:
    explicit Fd(int fd) : m_fd(fd) {}
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    ~Fd()
    {
        if (m_fd >= 0) {
            ::close(m_fd);
        }
    }
    [[nodiscard]] int get() const { return m_fd; }
    [[nodiscard]] bool valid() const { return m_fd >= 0; }
    [[nodiscard]] int release()
    {
        const int fd = m_fd;
        m_fd = -1;
        return fd;
    }
    // Returns close's own result; after a failed close the descriptor is gone anyway.
    int close()
    {
        const int fd = m_fd;
        m_fd = -1;
        return ::close(fd);
    }

private:
    int m_fd;
};

int open_retry(const char* path, int flags, mode_t mode = 0)
{
    int fd = -1;
    do {
        fd = ::open(path, flags, mode);
    } while (fd < 0 && errno == EINTR);
    return fd;
}

// Writes everything or reports the errno of the failure.
int write_all(int fd, std::string_view bytes)
{
    while (!bytes.empty()) {
        const ssize_t n = ::write(fd, bytes.data(), bytes.size());
        if (n < 0) {
            if (errno == EINTR) {
                continue;
            }
            return errno;
        }
        bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    return 0;
}

std::string parent_folder(const std::string& path)
{
    const std::size_t slash = path.rfind('/');
    if (slash == std::string::npos) {
        return ".";
    }
    return slash == 0 ? "/" : path.substr(0, slash);
}

// Makes the rename itself durable. Some file systems cannot flush a folder
// and say so with EINVAL; that is no failure of the save.
int sync_folder(const std::string& path)
{
    Fd dir(open_retry(parent_folder(path).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!dir.valid()) {
        return errno;
    }
    if (::fsync(dir.get()) != 0 && errno != EINVAL && errno != ENOTSUP) {
        return errno;
    }
    return 0;
}

// The system reads a path up to its first NUL byte, so "a\0b" would act on "a":
// refuse it instead of touching a file the caller never named.
bool has_nul(const std::string& path)
{
    return path.find('\0') != std::string::npos;
}

// The document a save replaces: the file a symbolic link points at, so that the
// link stays and shows the new content, instead of the link being replaced by a
// plain file while the real document keeps the old bytes. A target that does not
// exist yet is written where it was named.
std::string resolved_target(const std::string& path)
{
    char* real = ::realpath(path.c_str(), nullptr);
    if (real == nullptr) {
        return path;
    }
    std::string resolved(real);
    std::free(real); // realpath allocates with malloc
    return resolved;
}

} // namespace

std::string error_text(int error_number)
{
    char buffer[256] = {};
    // GNU strerror_r may return a static text instead of filling the buffer.
    const char* message = ::strerror_r(error_number, buffer, sizeof buffer);
    return concat(message, " (os error ", error_number, ")");
}

ReadableFile::~ReadableFile()
{
    if (m_handle >= 0) {
        ::close(static_cast<int>(m_handle));
    }
}

Result<ReadableFile> open_for_reading(const std::string& path, std::uint64_t max_bytes)
{
    if (has_nul(path)) {
        return fail_errno(EINVAL);
    }
    // Without O_NONBLOCK, opening a pipe waits for its writer before its type
    // can be seen; a pipe is opened again below, blocking, as a reader expects.
    Fd fd(open_retry(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY));
    if (!fd.valid()) {
        return fail_errno(errno);
    }
    struct stat info {};
    if (::fstat(fd.get(), &info) != 0) {
        return fail_errno(errno);
    }
    if (S_ISDIR(info.st_mode)) {
        return fail_errno(EISDIR);
    }
    if (S_ISFIFO(info.st_mode)) {
        Fd blocking(open_retry(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY));
        if (!blocking.valid()) {
            return fail_errno(errno);
        }
        return ReadableFile(blocking.release(), std::nullopt);
    }
    if (!S_ISREG(info.st_mode)) {
        return fail(std::string(command::not_a_file_text));
    }
    const auto size = static_cast<std::uint64_t>(info.st_size);
    if (size > max_bytes) {
        return fail(std::string(command::too_large_text));
    }
    // Regular files ignore the flag, but a reader of the descriptor may not.
    const int flags = ::fcntl(fd.get(), F_GETFL);
    if (flags >= 0) {
        (void)::fcntl(fd.get(), F_SETFL, flags & ~O_NONBLOCK);
    }
    return ReadableFile(fd.release(), size);
}

Result<std::size_t> read_some(ReadableFile& file, char* into, std::size_t room)
{
    while (true) {
        const ssize_t n = ::read(static_cast<int>(file.handle()), into, room);
        if (n >= 0) {
            return static_cast<std::size_t>(n);
        }
        if (errno != EINTR) {
            return fail_errno(errno);
        }
    }
}

Result<void> write_file_atomic(const std::string& requested, std::span<const std::string_view> pieces)
{
    if (has_nul(requested)) {
        return fail_errno(EINVAL);
    }
    const std::string path = resolved_target(requested);
    const std::string temporary = temporary_path(path);

    // A replaced file keeps the permissions of the one it replaces, so saving
    // never makes a private document readable by others.
    struct stat target_info {};
    const bool target_exists = ::stat(path.c_str(), &target_info) == 0;
    const bool keep_mode = target_exists && S_ISREG(target_info.st_mode);

    // The temporary name is predictable, so whatever sits there (a crash's
    // leftover, or a symbolic or hard link planted to redirect the write into
    // another file) is removed, and the file is then created afresh and
    // exclusively: writing into an existing file would write into the linked
    // victim. Removing a link removes the name only. When the name cannot be
    // freed, or is taken again meanwhile, the exclusive creation fails and the
    // save is refused.
    (void)::unlink(temporary.c_str());
    Fd fd(open_retry(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0666));
    if (!fd.valid()) {
        return fail_errno(errno);
    }
    // From here on the temporary file is ours: every failure removes it, so a
    // full disk or a size limit leaves no partial copy behind.
    const auto discard_temporary = [&](int err) {
        (void)::unlink(temporary.c_str());
        return fail_errno(err);
    };
    for (const auto piece : pieces) {
        if (const int err = write_all(fd.get(), piece); err != 0) {
            return discard_temporary(err);
        }
    }
    if (keep_mode) {
        // Best effort: a file system without permissions keeps its defaults.
        (void)::fchmod(fd.get(), target_info.st_mode & 07777);
    }
    // Flushed before the rename: otherwise a power cut right after the save
    // can leave an empty or partial file where the user's document was.
    if (::fsync(fd.get()) != 0) {
        return discard_temporary(errno);
    }
    if (fd.close() != 0) {
        return discard_temporary(errno);
    }

    // A read-only target is not replaced, although the folder would allow it.
    if (target_exists && ::access(path.c_str(), W_OK) != 0
        && (errno == EACCES || errno == EPERM || errno == EROFS)) {
        return discard_temporary(errno);
    }
    if (::rename(temporary.c_str(), path.c_str()) != 0) {
        return discard_temporary(errno);
    }
    if (const int err = sync_folder(path); err != 0) {
        return fail_errno(err);
    }
    return {};
}

std::vector<std::string> command_line()
{
    std::vector<std::string> args;
    auto raw = read_file("/proc/self/cmdline");
    if (!raw) {
        return args;
    }
    std::string_view rest = *raw;
    while (!rest.empty()) {
        const std::size_t end = rest.find('\0');
        args.emplace_back(rest.substr(0, end));
        if (end == std::string_view::npos) {
            break;
        }
        rest.remove_prefix(end + 1);
    }
    return args;
}

} // namespace velnor::os
