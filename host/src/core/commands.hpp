// The commands the page may send, and their validation. Parsing is kept apart
// from running them so the rules hold with no window and no file system.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "result.hpp"

namespace velnor::command {

struct ReadFile {
    std::string path;
};
struct WriteFile {
    std::string path; // the body travels beside the command, never copied
};
struct StartupFile {};
struct OpenUrl {
    std::string url;
};

struct FileFilter {
    std::string name;
    std::vector<std::string> extensions;
};
struct OpenDialog {
    std::vector<FileFilter> filters;
    bool multiple = false;
    bool directory = false;
};
struct SaveDialog {
    std::optional<std::string> default_path;
    std::vector<FileFilter> filters;
};

struct SetTitle {
    std::string title;
};
struct SetFullscreen {
    bool fullscreen = false;
};
struct DestroyWindow {};

using Command = std::variant<ReadFile, WriteFile, StartupFile, OpenUrl, OpenDialog, SaveDialog,
                             SetTitle, SetFullscreen, DestroyWindow>;

enum class BodyKind {
    Json, // named arguments
    Raw,  // bytes sent as they are
};

struct Request {
    std::string_view name;
    BodyKind kind = BodyKind::Json;
    std::string_view body;                 // the JSON text for BodyKind::Json
    std::optional<std::string_view> x_path; // the "x-path" header, when sent
};

[[nodiscard]] Result<Command> parse(const Request& request);

// The page cannot set Content-Length and the engine does not pass one on, so
// the bridge names a raw body's size in this header. It only sizes the buffer
// the body is read into; the body's real end still decides.
inline constexpr std::string_view length_header = "x-velnor-length";
// Larger hints are not believed: a buffer that size is not set aside up front.
inline constexpr std::size_t max_length_hint = std::size_t{1} << 31;

// The largest file read_file hands to the page: the largest PDF the front end
// takes. A larger file, or a stream that goes on past it, is refused with
// too_large_text instead of being held in memory.
inline constexpr std::uint64_t max_file_bytes = std::uint64_t{2} << 30;
inline constexpr std::string_view too_large_text = "file too large";
// Devices (/dev/zero, a terminal) never end and sockets are not documents.
inline constexpr std::string_view not_a_file_text = "not a regular file";

// The hint as a byte count, or nothing for a value that is not plain decimal
// digits, is zero, or exceeds max_length_hint.
[[nodiscard]] std::optional<std::size_t> length_hint(std::string_view value) noexcept;

} // namespace velnor::command
