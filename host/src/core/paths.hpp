// Path and argument rules of the program commands.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "result.hpp"

namespace velnor {

// Which characters end a folder in a path: the slash alone, or on Windows the
// backslash and the slash, and the colon of a drive ("C:report.pdf").
enum class PathStyle { Posix, Windows };

// The sibling that a save writes before renaming it over `target`.
[[nodiscard]] std::string temporary_path(std::string_view target, PathStyle style = PathStyle::Posix);

// The PDF the program was launched with: the first argument after the
// program name that is no option and ends in ".pdf" in any letter case.
[[nodiscard]] std::optional<std::string> choose_launch_file(std::span<const std::string> argv);

// Only web and mail addresses may reach the system's handler.
[[nodiscard]] Result<void> check_url_scheme(std::string_view url);

} // namespace velnor
