/*
 * Tests that decide_start turns an argument vector into one of five start actions, and that
 * version_text and usage_text give the expected texts. A local describe function flattens each
 * action into one string, so a table row can compare a whole outcome and SCOPED_TRACE can name the
 * row that broke. The table fixes these rules: file operands and other operands all open a window,
 * and --automation anywhere adds automation. Help or version wins over files and over serve, with
 * the first of them winning. --serve must come first and takes at most one port from 0 to 65535,
 * and an unknown option is reported even when help follows it.
 */
#include <gtest/gtest.h>

#include <string>
#include <variant>
#include <vector>

#include "core/command_line.hpp"

namespace velnor {
namespace {

// One comparable line per action, so a table row states what it expects in full.
std::string describe(const StartAction& action)
{
    // The unnamed struct overloads operator() once per alternative, and std::visit picks the
    // overload by the held type; std::visit needs every alternative covered, so a new StartAction
    // alternative will not compile until it gets a case here.
    struct {
        std::string operator()(const ShowHelp&) const { return "help"; }
        std::string operator()(const ShowVersion&) const { return "version"; }
        std::string operator()(const Serve& s) const
        {
            // An absent port prints "serve default" while port 0 prints "serve 0", so the table
            // can tell "no port given" from "any free port".
            return s.port ? "serve " + std::to_string(*s.port) : "serve default";
        }
        std::string operator()(const OpenWindow& w) const { return w.automation ? "window automation" : "window"; }
        std::string operator()(const UsageError& e) const { return "error: " + e.message; }
    } const visit;
    return std::visit(visit, action);
}

TEST(StartAction, FollowsTheArguments)
{
    // argv normally holds the program name at index 0, but an empty vector is also a legal input,
    // as the second row shows.
    const struct {
        const char* name;
        std::vector<std::string> argv;
        const char* want;
    } cases[] = {
        {"nothing", {"velnor-pdf"}, "window"},
        {"no program name either", {}, "window"},
        {"launch file", {"velnor-pdf", "/docs/Report.PDF"}, "window"},
        {"other operands are no fault", {"velnor-pdf", "notes.txt", "b.pdf"}, "window"},
        {"automation before the file", {"velnor-pdf", "--automation", "a.pdf"}, "window automation"},
        {"automation after the file", {"velnor-pdf", "a.pdf", "--automation"}, "window automation"},
        {"help", {"velnor-pdf", "--help"}, "help"},
        {"short help", {"velnor-pdf", "-h"}, "help"},
        {"version", {"velnor-pdf", "--version"}, "version"},
        {"help after a file", {"velnor-pdf", "a.pdf", "--help"}, "help"},
        {"the first of help and version wins", {"velnor-pdf", "--version", "--help"}, "version"},
        {"help answers under serve", {"velnor-pdf", "--serve", "--help"}, "help"},
        {"version answers under serve", {"velnor-pdf", "--serve", "80", "--version"}, "version"},
        {"serve", {"velnor-pdf", "--serve"}, "serve default"},
        {"serve on a port", {"velnor-pdf", "--serve", "9000"}, "serve 9000"},
        {"serve on any free port", {"velnor-pdf", "--serve", "0"}, "serve 0"},
        {"highest port", {"velnor-pdf", "--serve", "65535"}, "serve 65535"},
        {"port out of range", {"velnor-pdf", "--serve", "65536"},
         "error: invalid port \"65536\" (expected a number from 0 to 65535)"},
        {"port that is no number", {"velnor-pdf", "--serve", "80a"},
         "error: invalid port \"80a\" (expected a number from 0 to 65535)"},
        {"negative port", {"velnor-pdf", "--serve", "-1"},
         "error: invalid port \"-1\" (expected a number from 0 to 65535)"},
        {"empty port", {"velnor-pdf", "--serve", ""}, "error: invalid port \"\" (expected a number from 0 to 65535)"},
        {"serve with two arguments", {"velnor-pdf", "--serve", "80", "81"},
         "error: --serve takes at most one argument, the port"},
        {"serve with an option", {"velnor-pdf", "--serve", "--automation"}, "error: unknown option \"--automation\""},
        {"serve not first", {"velnor-pdf", "--automation", "--serve"}, "error: --serve must be the first argument"},
        {"unknown long option", {"velnor-pdf", "--verbose"}, "error: unknown option \"--verbose\""},
        {"unknown short option", {"velnor-pdf", "-x", "a.pdf"}, "error: unknown option \"-x\""},
        {"an option ending in .pdf is still an option", {"velnor-pdf", "-open.pdf"},
         "error: unknown option \"-open.pdf\""},
        {"a lone dash", {"velnor-pdf", "-"}, "error: unknown option \"-\""},
        {"options take no values", {"velnor-pdf", "--automation=1"}, "error: unknown option \"--automation=1\""},
        {"an unknown option before help is reported", {"velnor-pdf", "--bogus", "--help"},
         "error: unknown option \"--bogus\""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // SCOPED_TRACE attaches the row name to any failure raised in this iteration.
        EXPECT_EQ(describe(decide_start(c.argv)), c.want);
    }
}

TEST(StartAction, VersionAndUsageNameTheProgram)
{
    EXPECT_EQ(version_text(), "Velnor PDF 1.1.5");
    const std::string usage = usage_text(8080);
    // The usage text must begin with this exact synopsis line, newline included.
    EXPECT_TRUE(usage.starts_with("Usage: velnor-pdf [--automation] [FILE.pdf]\n")) << usage;
    // Each fragment only has to appear somewhere; the 8080 passed to usage_text must show up
    // inside the "(default port" fragment.
    for (const char* part : {"--serve [PORT]", "(default port 8080;", "--automation", "--help", "--version"}) {
        EXPECT_NE(usage.find(part), std::string::npos) << part;
    }
    // Readable in an 80-column terminal.
    std::size_t start = 0;
    // Each stretch between newlines is one line and must be shorter than 80 characters; the
    // failure message prints the offending line.
    while (start < usage.size()) {
        const std::size_t end = usage.find('\n', start);
        EXPECT_LT(end - start, 80U) << usage.substr(start, end - start);
        start = end + 1;
    }
    // A second port proves the default in the usage text comes from the argument, not from a fixed
    // string.
    EXPECT_NE(usage_text(1234).find("(default port 1234;"), std::string::npos);
}

} // namespace
} // namespace velnor
