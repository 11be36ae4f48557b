// The OS layer on Windows: the wide-character system calls behind os.hpp,
// with every path and argument in UTF-8 on our side.
#include <windows.h>

#include <shellapi.h>

#include <algorithm>
#include <cstring>
#include <optional>
#include <vector>

#include "core/paths.hpp"
#include "core/windows_rules.hpp"
#include "os.hpp"
#include "win32.hpp"

namespace velnor::os {
namespace {

Unexpected fail_code(DWORD code)
{
    return fail(error_text(static_cast<int>(code)));
}

// Closes on every path out of a function; a close whose failure matters is
// checked explicitly before release.
class Handle {
public:
    explicit Handle(HANDLE handle) : m_handle(handle) {}
    Handle(const Handle&) = delete;
    Handle& operator=(const Handle&) = delete;
    ~Handle()
    {
        if (valid()) {
            ::CloseHandle(m_handle);
        }
    }
    [[nodiscard]] HANDLE get() const { return m_handle; }
    [[nodiscard]] bool valid() const { return m_handle != INVALID_HANDLE_VALUE && m_handle != nullptr; }
    [[nodiscard]] HANDLE release()
    {
        const HANDLE handle = m_handle;
        m_handle = INVALID_HANDLE_VALUE;
        return handle;
    }
    // After a failed close the handle is gone anyway.
    bool close()
    {
        const HANDLE handle = m_handle;
        m_handle = INVALID_HANDLE_VALUE;
        return ::CloseHandle(handle) != FALSE;
    }

private:
    HANDLE m_handle;
};

// ReadFile and WriteFile take 32-bit counts.
constexpr std::size_t io_chunk_bytes = std::size_t{1} << 30;

// The system reads a path up to its first NUL character, so "a\0b" would act
// on "a": refuse it, with the invalid-argument error that Linux gives too.
bool has_nul(std::string_view text)
{
    return text.find('\0') != std::string_view::npos;
}

std::optional<std::string> system_message(DWORD code, DWORD language)
{
    wchar_t* buffer = nullptr;
    const DWORD length = ::FormatMessageW(
        FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, code,
        language, reinterpret_cast<wchar_t*>(&buffer), 0, nullptr);
    if (length == 0) {
        return std::nullopt;
    }
    std::string message = win32::to_utf8(std::wstring_view(buffer, length));
    ::LocalFree(buffer);
    return message;
}

// The replace-if-exists rename of the file system itself. Unlike MoveFileExW
// it replaces a target that another program holds open with delete sharing
// (that program keeps reading the old contents). It still refuses a
// read-only target. Windows 10 1607 and later; older systems refuse the call.
bool rename_posix_style(const std::wstring& from, const std::wstring& to)
{
    Handle file(::CreateFileW(from.c_str(), DELETE | SYNCHRONIZE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                              nullptr, OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
    if (!file.valid()) {
        return false;
    }
    // The file system resolves the new name without our current folder, so it
    // must be absolute.
    const DWORD needed = ::GetFullPathNameW(to.c_str(), 0, nullptr, nullptr);
    if (needed == 0) {
        return false;
    }
    std::wstring absolute(needed, L'\0');
    const DWORD length = ::GetFullPathNameW(to.c_str(), needed, absolute.data(), nullptr);
    if (length == 0 || length >= needed) {
        return false;
    }
    absolute.resize(length);

    const std::size_t name_bytes = absolute.size() * sizeof(wchar_t);
    // FILE_RENAME_INFO ends in a one-character array that holds the name's start.
    std::vector<std::byte> buffer(sizeof(FILE_RENAME_INFO) + name_bytes);
    auto* info = reinterpret_cast<FILE_RENAME_INFO*>(buffer.data());
    info->Flags = FILE_RENAME_FLAG_REPLACE_IF_EXISTS | FILE_RENAME_FLAG_POSIX_SEMANTICS;
    info->RootDirectory = nullptr;
    info->FileNameLength = static_cast<DWORD>(name_bytes);
    std::memcpy(info->FileName, absolute.c_str(), name_bytes + sizeof(wchar_t));
    // MinGW's headers hide FileRenameInfoEx behind a wrong version test; its value is fixed by the system.
    constexpr auto file_rename_info_ex = static_cast<FILE_INFO_BY_HANDLE_CLASS>(22);
    return ::SetFileInformationByHandle(file.get(), file_rename_info_ex, info, static_cast<DWORD>(buffer.size()))
        != FALSE;
}

} // namespace

namespace win32 {

Result<std::wstring> to_wide(std::string_view utf8)
{
    if (utf8.empty()) {
        return std::wstring();
    }
    const int length = ::MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, utf8.data(), static_cast<int>(utf8.size()),
                                             nullptr, 0);
    if (length == 0) {
        return fail_code(::GetLastError());
    }
    std::wstring wide(static_cast<std::size_t>(length), L'\0');
    ::MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, utf8.data(), static_cast<int>(utf8.size()), wide.data(),
                          length);
    return wide;
}

std::string to_utf8(std::wstring_view wide)
{
    if (wide.empty()) {
        return {};
    }
    const int length =
        ::WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(wide.size()), nullptr, 0, nullptr, nullptr);
    std::string utf8(static_cast<std::size_t>(length), '\0');
    ::WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(wide.size()), utf8.data(), length, nullptr,
                          nullptr);
    return utf8;
}

Result<void> start_detached(const std::string& application, std::span<const std::string> args)
{
    if (has_nul(application) || std::ranges::any_of(args, [](const std::string& arg) { return has_nul(arg); })) {
        return fail_code(ERROR_INVALID_PARAMETER);
    }
    auto program = to_wide(application);
    if (!program) {
        return fail(program.error());
    }
    auto line = to_wide(windows_command_line(application, args));
    if (!line) {
        return fail(line.error());
    }
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION process{};
    // CreateProcessW may write into the command line, so it gets its own copy;
    // no handles are inherited and nothing waits for the child.
    if (::CreateProcessW(program->c_str(), line->data(), nullptr, nullptr, FALSE, CREATE_UNICODE_ENVIRONMENT, nullptr,
                         nullptr, &startup, &process)
        == FALSE) {
        return fail_code(::GetLastError());
    }
    ::CloseHandle(process.hThread);
    ::CloseHandle(process.hProcess);
    return {};
}

} // namespace win32

std::string error_text(int error_number)
{
    const auto code = static_cast<DWORD>(error_number);
    // English like the program's other error texts; a system that carries no
    // English messages gives them in its own language.
    auto message = system_message(code, MAKELANGID(LANG_ENGLISH, SUBLANG_ENGLISH_US));
    if (!message) {
        message = system_message(code, 0);
    }
    return windows_error_text(message.value_or(std::string()), code);
}

ReadableFile::~ReadableFile()
{
    if (m_handle != -1) {
        ::CloseHandle(reinterpret_cast<HANDLE>(m_handle));
    }
}

Result<ReadableFile> open_for_reading(const std::string& path, std::uint64_t max_bytes)
{
    if (has_nul(path)) {
        return fail_code(ERROR_INVALID_PARAMETER);
    }
    const auto wide = win32::to_wide(path);
    if (!wide) {
        return fail(wide.error());
    }
    // Other programs may go on reading, writing, renaming or deleting the file
    // meanwhile, as they could on Linux.
    Handle file(::CreateFileW(wide->c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                              nullptr, OPEN_EXISTING, FILE_FLAG_SEQUENTIAL_SCAN, nullptr));
    if (!file.valid()) {
        return fail_code(::GetLastError());
    }
    const DWORD type = ::GetFileType(file.get());
    if (type == FILE_TYPE_PIPE) {
        return ReadableFile(reinterpret_cast<std::intptr_t>(file.release()), std::nullopt);
    }
    // Consoles and other devices (NUL, COM1) are not documents.
    if (type != FILE_TYPE_DISK) {
        return fail(std::string(command::not_a_file_text));
    }
    LARGE_INTEGER size{};
    if (::GetFileSizeEx(file.get(), &size) == FALSE || size.QuadPart < 0) {
        return fail_code(::GetLastError());
    }
    if (static_cast<std::uint64_t>(size.QuadPart) > max_bytes) {
        return fail(std::string(command::too_large_text));
    }
    return ReadableFile(reinterpret_cast<std::intptr_t>(file.release()), static_cast<std::uint64_t>(size.QuadPart));
}

Result<std::size_t> read_some(ReadableFile& file, char* into, std::size_t room)
{
    DWORD got = 0;
    const auto want = static_cast<DWORD>(std::min(room, io_chunk_bytes));
    if (::ReadFile(reinterpret_cast<HANDLE>(file.handle()), into, want, &got, nullptr) == FALSE) {
        const DWORD code = ::GetLastError();
        // A pipe whose writer has gone is at its end.
        if (code == ERROR_BROKEN_PIPE) {
            return std::size_t{0};
        }
        return fail_code(code);
    }
    return static_cast<std::size_t>(got);
}

Result<void> write_file_atomic(const std::string& path, std::span<const std::string_view> pieces)
{
    if (has_nul(path)) {
        return fail_code(ERROR_INVALID_PARAMETER);
    }
    const auto target = win32::to_wide(path);
    if (!target) {
        return fail(target.error());
    }
    const auto temporary = win32::to_wide(temporary_path(path, PathStyle::Windows));
    if (!temporary) {
        return fail(temporary.error());
    }

    // A read-only target is not replaced. Windows refuses the rename anyway,
    // but other implementations of its calls (wine among them) replace it:
    // checking first keeps the promise everywhere and writes nothing in vain.
    const DWORD attributes = ::GetFileAttributesW(target->c_str());
    if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_READONLY) != 0
        && (attributes & FILE_ATTRIBUTE_DIRECTORY) == 0) {
        return fail_code(ERROR_ACCESS_DENIED);
    }

    // The temporary name is predictable: whatever sits there (the leftover of
    // an interrupted save, or a link planted to redirect the write) is removed
    // first, and the file is then created only if it is new, so the bytes go
    // into a file this call made. Deleting a link removes the link itself.
    (void)::DeleteFileW(temporary->c_str());
    Handle file(::CreateFileW(temporary->c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!file.valid()) {
        return fail_code(::GetLastError());
    }
    const auto discard_temporary = [&](DWORD code) {
        if (file.valid()) {
            (void)file.close();
        }
        (void)::DeleteFileW(temporary->c_str());
        return fail_code(code);
    };
    for (std::string_view rest : pieces) {
        while (!rest.empty()) {
            const auto want = static_cast<DWORD>(std::min(rest.size(), io_chunk_bytes));
            DWORD written = 0;
            if (::WriteFile(file.get(), rest.data(), want, &written, nullptr) == FALSE) {
                return discard_temporary(::GetLastError());
            }
            rest.remove_prefix(written);
        }
    }
    // Flushed before the rename: otherwise a power cut right after the save
    // can leave an empty or partial file where the user's document was.
    if (::FlushFileBuffers(file.get()) == FALSE) {
        return discard_temporary(::GetLastError());
    }
    if (!file.close()) {
        return discard_temporary(::GetLastError());
    }

    // One atomic replacement on the same volume; write-through returns only
    // once the new name is on disk.
    if (::MoveFileExW(temporary->c_str(), target->c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)
        != FALSE) {
        return {};
    }
    const DWORD first_error = ::GetLastError();
    if (first_error == ERROR_ACCESS_DENIED && rename_posix_style(*temporary, *target)) {
        return {};
    }
    // The first attempt's error says what the user can act on.
    return discard_temporary(first_error);
}

std::vector<std::string> command_line()
{
    std::vector<std::string> args;
    int count = 0;
    wchar_t** argv = ::CommandLineToArgvW(::GetCommandLineW(), &count);
    if (argv == nullptr) {
        return args;
    }
    for (int i = 0; i < count; ++i) {
        args.push_back(win32::to_utf8(argv[i]));
    }
    ::LocalFree(static_cast<void*>(argv));
    return args;
}

Result<void> open_address(const std::string& url)
{
    // Named by its full path in the system folder, so a rundll32.exe beside
    // the document or in the current folder is never the one started.
    wchar_t folder[MAX_PATH + 1] = {};
    const UINT length = ::GetSystemDirectoryW(folder, MAX_PATH + 1);
    if (length == 0 || length > MAX_PATH) {
        return fail_code(::GetLastError());
    }
    const std::string rundll32 = win32::to_utf8(std::wstring_view(folder, length)) + "\\rundll32.exe";
    const std::string args[] = {"url.dll,FileProtocolHandler", url};
    return win32::start_detached(rundll32, args);
}

} // namespace velnor::os
