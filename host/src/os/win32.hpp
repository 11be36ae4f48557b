// Windows-only parts of the OS layer that its tests reach directly: the
// conversions between our UTF-8 texts and the system's UTF-16, and starting a
// program without a shell.
#pragma once

#include <span>
#include <string>
#include <string_view>

#include "core/result.hpp"

namespace velnor::os::win32 {

// Fails with the system's error for invalid UTF-8 rather than guessing.
[[nodiscard]] Result<std::wstring> to_wide(std::string_view utf8);

// A lone surrogate (possible in Windows names) becomes U+FFFD.
[[nodiscard]] std::string to_utf8(std::wstring_view wide);

// Starts `application` (a full path: no search, so no program planted in the
// current folder is picked up) with `args`, each reaching the child as one
// argument, and returns without waiting for it.
[[nodiscard]] Result<void> start_detached(const std::string& application, std::span<const std::string> args);

} // namespace velnor::os::win32
