// What a start of the program does, decided from its arguments alone before
// anything needs a display, so that asking for help works everywhere.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>

namespace velnor {

struct ShowHelp {};
struct ShowVersion {};

// Serve the front end over HTTP; no port given means the default one.
struct Serve {
    std::optional<std::uint16_t> port;
};

// Open the window. The launch file is not chosen here: the page asks for it
// later (choose_launch_file), from the same arguments.
struct OpenWindow {
    bool automation = false;
};

// A command line the program does not understand: the message names the fault
// and the usage follows it on the error stream.
struct UsageError {
    std::string message;
};

using StartAction = std::variant<ShowHelp, ShowVersion, Serve, OpenWindow, UsageError>;

// Exit status of a start refused for its arguments (the convention of command-line tools).
inline constexpr int usage_exit_status = 2;

// `argv` as the program received it, the program's own name first.
[[nodiscard]] StartAction decide_start(std::span<const std::string> argv);

[[nodiscard]] std::string usage_text(std::uint16_t default_port);

// "Velnor PDF 1.1.5"
[[nodiscard]] std::string version_text();

} // namespace velnor
