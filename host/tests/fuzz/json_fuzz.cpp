// Reading JSON arguments, and quoting texts for the page.
#include <nlohmann/json.hpp>

#include <string>

#include "core/json.hpp"
#include "core/text.hpp"
#include "fuzz_check.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    using namespace velnor;
    const std::string_view input = fuzz::as_text(data, size);

    // What was read can be written and read again to the same value.
    const auto parsed = parse_json(input);
    if (parsed) {
        const auto again = parse_json(parsed->dump());
        FUZZ_CHECK(again && *again == *parsed);
    }

    // Any bytes quoted by the host read back as their UTF-8-repaired text.
    const auto quoted = parse_json(json_quote(input));
    FUZZ_CHECK(quoted);
    const std::string* text = string_value(*quoted);
    FUZZ_CHECK(text != nullptr && *text == to_utf8_lossy(input));
    return 0;
}
