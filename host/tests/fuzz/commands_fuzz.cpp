// Parsing command requests: name, body kind, x-path header and body.
#include <optional>
#include <string>

#include "core/commands.hpp"
#include "fuzz_check.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    using namespace velnor;
    std::string_view input = fuzz::as_text(data, size);
    if (input.empty()) {
        return 0;
    }
    // Layout: one flag byte, then name '\n' x-path '\n' body.
    const auto flags = static_cast<unsigned char>(input.front());
    input.remove_prefix(1);
    // Each call returns the text up to the next newline and drops that text and its newline from
    // the input; with no newline left it returns all that remains and empties the input. For
    // "a\nb" the calls give "a", then "b", then "".
    const auto take_line = [&input] {
        const std::size_t end = input.find('\n');
        const std::string_view line = input.substr(0, end);
        input.remove_prefix(end == std::string_view::npos ? input.size() : end + 1);
        return line;
    };
    const std::string_view name = take_line();
    const std::string_view x_path = take_line();
    // Bit 0 of the flag byte picks a raw body over JSON, and bit 1 decides whether the x-path line
    // is passed as a header at all.
    const command::Request request{
        name,
        (flags & 1U) != 0 ? command::BodyKind::Raw : command::BodyKind::Json,
        input,
        (flags & 2U) != 0 ? std::optional<std::string_view>(x_path) : std::nullopt,
    };
    const auto parsed = command::parse(request);
    // A refused request must still explain itself with a non-empty message.
    if (!parsed) {
        FUZZ_CHECK(!parsed.error().message.empty());
    }
    return 0;
}
