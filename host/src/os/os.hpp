// Operating-system services behind one interface. posix.cpp implements it for
// Linux; a Windows build adds win32.cpp beside it. Every failure carries the
// system's message followed by " (os error N)".
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "core/result.hpp"

namespace velnor::os {

[[nodiscard]] std::string error_text(int error_number);

// The whole file, read again on every call.
[[nodiscard]] Result<std::string> read_file(const std::string& path);

// Replaces `path` with `bytes` through a sibling temporary file that is
// flushed to disk and renamed over the target, so the target is either
// untouched or completely replaced.
[[nodiscard]] Result<void> write_file_atomic(const std::string& path, std::string_view bytes);

// The process's arguments, program name first, read again on every call.
[[nodiscard]] std::vector<std::string> command_line();

// Hands a web or mail address to the user's default handler without waiting
// for it. The address is passed as data, never through a shell.
[[nodiscard]] Result<void> open_address(const std::string& url);

} // namespace velnor::os
