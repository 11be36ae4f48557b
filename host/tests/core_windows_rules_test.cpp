/*
 * Tests the Windows helpers: quoting one argument for the Windows command-line parser against a
 * shared case table, building a whole command line from a program and its arguments, and turning a
 * system message and error code into one text.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/windows_rules.hpp"
#include "windows_argument_cases.hpp"

namespace velnor {
namespace {

TEST(WindowsArguments, QuotesOnlyWhatTheParserWouldSplitOrChange)
{
    for (const auto& c : test::argument_cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(quote_windows_argument(c.arg), c.quoted);
    }
}

// The program path is quoted even without spaces, while an argument is quoted only when needed:
// the space in the URL brings quotes, and "url.dll,FileProtocolHandler" stays bare.
TEST(WindowsArguments, CommandLineQuotesTheProgramAndEachArgument)
{
    const std::vector<std::string> args{"url.dll,FileProtocolHandler", "https://velnor.example/?q=a b&c"};
    EXPECT_EQ(windows_command_line(R"(C:\Windows\system32\rundll32.exe)", args),
              R"("C:\Windows\system32\rundll32.exe" url.dll,FileProtocolHandler "https://velnor.example/?q=a b&c")");
    // With no arguments the command line is just the quoted program.
    EXPECT_EQ(windows_command_line(R"(C:\Program Files\x.exe)", {}), R"("C:\Program Files\x.exe")");
}

// Only the trailing line break and the spaces before it are cut; inner line breaks stay. An empty
// or break-only message becomes "Unknown error", and the code prints in unsigned decimal, so
// 0xC0000005 shows as 3221225477.
TEST(WindowsErrors, KeepTheMessageAndItsPeriodWithoutTheLineBreak)
{
    const struct {
        const char* message;
        unsigned long code;
        const char* want;
    } cases[] = {
        {"The system cannot find the file specified.\r\n", 2, "The system cannot find the file specified. (os error 2)"},
        {"Access is denied.\r\n", 5, "Access is denied. (os error 5)"},
        {"Accès refusé.\r\n", 5, "Accès refusé. (os error 5)"},
        {"Two lines.\r\nSecond one. \r\n", 9, "Two lines.\r\nSecond one. (os error 9)"},
        {"No line break", 1, "No line break (os error 1)"},
        {"", 1234, "Unknown error (os error 1234)"},
        {"\r\n", 7, "Unknown error (os error 7)"},
        {"Large code.", 0xC0000005UL, "Large code. (os error 3221225477)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.want);
        EXPECT_EQ(windows_error_text(c.message, c.code), c.want);
    }
}

} // namespace
} // namespace velnor
