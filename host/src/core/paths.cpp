/*
 * Helpers for where a save writes, where its dialog opens, which launch argument is the PDF and
 * which addresses may be opened. file_name_start finds where the file name begins in a path, and
 * temporary_path and save_dialog_place both split their paths there. choose_launch_file and
 * check_url_scheme compare text without regard to ASCII letter case, through the helpers in
 * text.hpp.
 */
#include "paths.hpp"

#include <array>

#include "text.hpp"

namespace velnor {

namespace {

// Returns the index of the file name's first byte. POSIX paths split after the last slash. Windows
// paths split after the last backslash or slash, or else after a leading drive letter and colon;
// with none of these the whole path is the name.
std::size_t file_name_start(std::string_view path, PathStyle style)
{
    if (style == PathStyle::Posix) {
        const std::size_t slash = path.rfind('/');
        return slash == std::string_view::npos ? 0 : slash + 1;
    }
    const std::size_t separator = path.find_last_of("\\/");
    if (separator != std::string_view::npos) {
        return separator + 1;
    }
    // A drive-relative path such as "C:report.pdf" names the file after the colon.
    const bool drive = path.size() >= 2 && path[1] == ':'
        && ((path[0] >= 'A' && path[0] <= 'Z') || (path[0] >= 'a' && path[0] <= 'z'));
    return drive ? 2 : 0;
}

} // namespace

std::string temporary_path(std::string_view target, PathStyle style)
{
    constexpr std::string_view extension = "pdf.tmp";
    const std::size_t name_start = file_name_start(target, style);
    const std::string_view name = target.substr(name_start);
    if (name.empty() || name == "." || name == "..") {
        // No file name: the write then fails with the system's own error.
        return std::string(target);
    }
    // Only the last dot of the name counts, e.g. "/docs/report.pdf" is cut after "report." and
    // becomes "/docs/report.pdf.tmp", and "a.txt" becomes "a.pdf.tmp".
    const std::size_t dot = name.rfind('.');
    std::string out(target);
    // A name without a dot, or one whose only dot leads it (".notes"), keeps its whole text:
    // "notes" becomes "notes.pdf.tmp".
    if (dot == std::string_view::npos || dot == 0) {
        out += '.';
    } else {
        out.resize(name_start + dot + 1);
    }
    out += extension;
    return out;
}

SavePlace save_dialog_place(std::string_view suggested, std::string_view fallback,
                            const std::function<bool(const std::string&)>& is_folder, PathStyle style)
{
    const std::size_t name_start = file_name_start(suggested, style);
    // The folder keeps its trailing separator: "/home/u/a.pdf" gives "/home/u/" and "a.pdf". A
    // bare name gives an empty folder, which then falls through to the fallback.
    SavePlace place{std::string(suggested.substr(0, name_start)), std::string(suggested.substr(name_start))};
    if (!place.folder.empty() && is_folder(place.folder)) {
        return place;
    }
    // is_folder is asked about the fallback only when the fallback is not empty.
    place.folder = fallback.empty() || !is_folder(std::string(fallback)) ? std::string() : std::string(fallback);
    return place;
}

std::optional<std::string> choose_launch_file(std::span<const std::string> argv)
{
    // Index 0 is the program name and is skipped. An argv with one element or none gives nullopt.
    for (std::size_t i = 1; i < argv.size(); ++i) {
        const std::string& arg = argv[i];
        if (!arg.starts_with('-') && ends_with_ci(arg, ".pdf")) {
            return arg;
        }
    }
    return std::nullopt;
}

Result<void> check_url_scheme(std::string_view url)
{
    constexpr std::array<std::string_view, 3> allowed{"http://", "https://", "mailto:"};
    const std::string lower = ascii_lower(url);
    for (const auto prefix : allowed) {
        if (lower.starts_with(prefix)) {
            return {};
        }
    }
    return fail("unsupported URL scheme");
}

} // namespace velnor
