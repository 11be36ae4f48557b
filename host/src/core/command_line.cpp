/*
 * Turns the raw argument list into one StartAction without touching a display: help, version,
 * serving over HTTP, opening the window, or a usage error. --serve counts only as the first
 * argument and hands the rest to decide_serve. Every other start opens the window, and its flags
 * are read in order until the first decisive one returns. usage_text and version_text build the
 * texts printed for the help and version actions.
 */
#include "command_line.hpp"

#include <charconv>
#include <system_error>

namespace velnor {
namespace {

constexpr std::string_view product_name = "Velnor PDF";

// Filled in from the build's project version so the program, the package and
// the metadata cannot disagree.
#ifndef VELNOR_VERSION
#error "VELNOR_VERSION must be defined by the build"
#endif
constexpr std::string_view product_version = VELNOR_VERSION;

bool is_help(std::string_view arg)
{
    return arg == "--help" || arg == "-h";
}

bool is_version(std::string_view arg)
{
    return arg == "--version";
}

// The whole text must be digits that from_chars consumes completely, within 0 to 65535: "8080" and
// "0" pass, while "80x", "-1" and "70000" give nothing, as does a value that overflows unsigned.
std::optional<std::uint16_t> parse_port(std::string_view text)
{
    unsigned value = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (text.empty() || ec != std::errc() || end != text.data() + text.size() || value > 65535) {
        return std::nullopt;
    }
    return static_cast<std::uint16_t>(value);
}

UsageError unknown_option(std::string_view arg)
{
    return UsageError{"unknown option \"" + std::string(arg) + "\""};
}

// Help and version are scanned before any count or port check, so "--serve 1 2 --help" prints help
// instead of the too-many-arguments error.
StartAction decide_serve(std::span<const std::string> rest)
{
    // Help and version still answer, wherever they stand.
    for (const std::string& arg : rest) {
        if (is_help(arg)) {
            return ShowHelp{};
        }
        if (is_version(arg)) {
            return ShowVersion{};
        }
    }
    // With no port, Serve carries none and the default port applies.
    if (rest.empty()) {
        return Serve{};
    }
    if (rest.size() > 1) {
        return UsageError{"--serve takes at most one argument, the port"};
    }
    const std::string& port = rest.front();
    // An option in the port's place is named as unknown rather than reported as a bad port.
    if (port.starts_with("--")) {
        return unknown_option(port);
    }
    if (const auto value = parse_port(port)) {
        return Serve{value};
    }
    return UsageError{"invalid port \"" + port + "\" (expected a number from 0 to 65535)"};
}

} // namespace

StartAction decide_start(std::span<const std::string> argv)
{
    // The program's own name is skipped; an empty argv is read as no arguments and opens the
    // window.
    const std::span<const std::string> args = argv.empty() ? argv : argv.subspan(1);
    if (!args.empty() && args.front() == "--serve") {
        return decide_serve(args.subspan(1));
    }
    OpenWindow window;
    // Flags are handled in order and the first decisive one returns, so "--bogus --help" is an
    // unknown-option error while "--help --bogus" prints help. Repeating --automation is harmless.
    for (const std::string& arg : args) {
        if (is_help(arg)) {
            return ShowHelp{};
        }
        if (is_version(arg)) {
            return ShowVersion{};
        }
        if (arg == "--automation") {
            window.automation = true;
        } else if (arg == "--serve") {
            return UsageError{"--serve must be the first argument"};
        } else if (arg.starts_with('-')) {
            return unknown_option(arg);
        }
        // Anything else is an operand: the first one ending in ".pdf" is the
        // launch file and the others are ignored.
    }
    return window;
}

std::string usage_text(std::uint16_t default_port)
{
    const std::string port = std::to_string(default_port);
    return "Usage: velnor-pdf [--automation] [FILE.pdf]\n"
           "       velnor-pdf --serve [PORT]\n"
           "       velnor-pdf --help | --version\n"
           "\n"
           "Read, annotate and edit PDF files. Nothing leaves this machine.\n"
           "\n"
           "  FILE.pdf        open this file in the window (the first argument that is\n"
           "                  no option and ends in \".pdf\", in any letter case)\n"
           "  --serve [PORT]  serve the web application on http://127.0.0.1:PORT/ only,\n"
           "                  instead of opening a window (default port "
           + std::to_string(default_port)
           + "; 0 picks a\n"
             "                  free port and prints it); Ctrl+C stops it\n"
             "  --automation    let WebKitWebDriver drive the window (for tests); without\n"
             "                  it nothing of automation is reachable\n"
             "  -h, --help      print this help and exit\n"
             "  --version       print the version and exit\n";
}

std::string version_text()
{
    return std::string(product_name) + " " + std::string(product_version);
}

} // namespace velnor
