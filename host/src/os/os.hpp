// Operating-system services behind one interface. posix.cpp implements it for
// Linux; a Windows build adds win32.cpp beside it. Every failure carries the
// system's message followed by " (os error N)".
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/commands.hpp"
#include "core/result.hpp"

namespace velnor::os {

[[nodiscard]] std::string error_text(int error_number);

// A file opened for reading; closed when it goes out of scope. The handle is
// the system's own (a descriptor on POSIX, a HANDLE on Windows).
class ReadableFile {
public:
    ReadableFile(std::intptr_t handle, std::optional<std::uint64_t> size) : m_handle(handle), m_size(size) {}
    ReadableFile(ReadableFile&& other) noexcept : m_handle(other.release()), m_size(other.m_size) {}
    ReadableFile& operator=(ReadableFile&&) = delete;
    ReadableFile(const ReadableFile&) = delete;
    ReadableFile& operator=(const ReadableFile&) = delete;
    ~ReadableFile();
    [[nodiscard]] std::intptr_t handle() const { return m_handle; }
    // The size found when it was opened; none for a pipe, whose end only reading finds.
    [[nodiscard]] std::optional<std::uint64_t> size() const { return m_size; }
    // Hands the handle over to a new owner.
    [[nodiscard]] std::intptr_t release()
    {
        const auto h = m_handle;
        m_handle = -1;
        return h;
    }

private:
    std::intptr_t m_handle;
    std::optional<std::uint64_t> m_size;
};

// Opens a regular file or a pipe for reading. Folders, devices and sockets are
// refused (a device such as /dev/zero never ends), and so is a regular file
// larger than `max_bytes` (command::too_large_text), before anything is read.
[[nodiscard]] Result<ReadableFile> open_for_reading(const std::string& path, std::uint64_t max_bytes);

// Up to `room` bytes; 0 at the end of the file.
[[nodiscard]] Result<std::size_t> read_some(ReadableFile& file, char* into, std::size_t room);

// What is left of `file`, refused when more than `max_bytes` arrive.
[[nodiscard]] Result<std::string> read_rest(ReadableFile& file, std::uint64_t max_bytes = command::max_file_bytes);

// The whole file, read again on every call, refused as open_for_reading
// refuses and when more than `max_bytes` arrive (a pipe that goes on for ever).
[[nodiscard]] Result<std::string> read_file(const std::string& path,
                                          std::uint64_t max_bytes = command::max_file_bytes);

// Replaces `path` with the concatenated `pieces` through a sibling temporary
// file that is flushed to disk and renamed over the target, so the target is
// either untouched or completely replaced.
[[nodiscard]] Result<void> write_file_atomic(const std::string& path, std::span<const std::string_view> pieces);

[[nodiscard]] inline Result<void> write_file_atomic(const std::string& path, std::string_view bytes)
{
    return write_file_atomic(path, std::span<const std::string_view>(&bytes, 1));
}

// The process's arguments, program name first, read again on every call.
[[nodiscard]] std::vector<std::string> command_line();

// Hands a web or mail address to the user's default handler without waiting
// for it. The address is passed as data, never through a shell.
[[nodiscard]] Result<void> open_address(const std::string& url);

} // namespace velnor::os
