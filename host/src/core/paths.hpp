// Path and argument rules of the program commands.
#pragma once

#include <functional>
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

// Where the save dialog opens and the name it offers. `suggested` is what the page asks for:
// a name alone, or a name in the document's folder. The folder is taken when `is_folder` says
// it is one; otherwise the dialog opens in `fallback` (the user's documents) when that is a
// folder, and else where the toolkit chooses (an empty `folder`). Never the program's working
// folder, which means nothing to the user.
struct SavePlace {
    std::string folder;
    std::string name;
};
[[nodiscard]] SavePlace save_dialog_place(std::string_view suggested, std::string_view fallback,
                                          const std::function<bool(const std::string&)>& is_folder,
                                          PathStyle style = PathStyle::Posix);

// Only web and mail addresses may reach the system's handler.
[[nodiscard]] Result<void> check_url_scheme(std::string_view url);

} // namespace velnor
