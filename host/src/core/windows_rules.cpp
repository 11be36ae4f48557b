#include "windows_rules.hpp"

#include "text.hpp"

namespace velnor {

std::string quote_windows_argument(std::string_view arg)
{
    if (!arg.empty() && arg.find_first_of(" \t\n\v\"&|^<>") == std::string_view::npos) {
        return std::string(arg);
    }
    std::string out = "\"";
    std::size_t backslashes = 0;
    for (const char c : arg) {
        if (c == '\\') {
            ++backslashes;
            continue;
        }
        // Backslashes count as escapes only before a quote: there each one is
        // doubled and the quote itself escaped; elsewhere they stay as they are.
        out.append(c == '"' ? 2 * backslashes + 1 : backslashes, '\\');
        backslashes = 0;
        out += c;
    }
    // Before the closing quote they would escape it.
    out.append(2 * backslashes, '\\');
    out += '"';
    return out;
}

std::string windows_command_line(std::string_view program, std::span<const std::string> args)
{
    std::string line = concat("\"", program, "\"");
    for (const auto& arg : args) {
        line += ' ';
        line += quote_windows_argument(arg);
    }
    return line;
}

std::string windows_error_text(std::string_view message, unsigned long code)
{
    const std::size_t end = message.find_last_not_of(" \t\r\n");
    message = end == std::string_view::npos ? std::string_view() : message.substr(0, end + 1);
    return concat(message.empty() ? std::string_view("Unknown error") : message, " (os error ", code, ")");
}

} // namespace velnor
