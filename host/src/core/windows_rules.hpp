// Rules of the Windows system that need no Windows to check: how a child's
// command line is written so that its argument parser gives back exactly our
// arguments, and how a system message becomes an error text.
#pragma once

#include <span>
#include <string>
#include <string_view>

namespace velnor {

// `arg` written so that CommandLineToArgvW (and the C run-time's parser) reads
// it back as one argument, unchanged: quoted when it holds white space, a
// quote, a character a command interpreter would act on (& | ^ < >) or is
// empty, with backslashes doubled only where they precede a quote. Works on
// UTF-8 as it is, since only ASCII characters are special.
[[nodiscard]] std::string quote_windows_argument(std::string_view arg);

// The command line of a child: `program` in quotes (a Windows file name holds
// no quote, and the parser reads the program name without escapes), then each
// argument quoted as above, separated by spaces.
[[nodiscard]] std::string windows_command_line(std::string_view program, std::span<const std::string> args);

// "<message> (os error <code>)": the system's message without the line break
// that ends it. The message keeps its own final period.
[[nodiscard]] std::string windows_error_text(std::string_view message, unsigned long code);

} // namespace velnor
