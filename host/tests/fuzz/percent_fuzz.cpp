// Percent-decoding of the x-path header and of request paths.
#include <string>

#include "core/percent.hpp"
#include "core/text.hpp"
#include "fuzz_check.hpp"

namespace {

// What the page does to a path before it sends it (encodeURIComponent).
std::string encode_component(std::string_view text)
{
    constexpr std::string_view keep = "-_.!~*'()";
    constexpr std::string_view digits = "0123456789ABCDEF";
    std::string out;
    for (const char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || keep.find(c) != keep.npos) {
            out.push_back(c);
        } else {
            out.push_back('%');
            out.push_back(digits[byte >> 4]);
            out.push_back(digits[byte & 0xF]);
        }
    }
    return out;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    using namespace velnor;
    const std::string_view input = fuzz::as_text(data, size);

    const std::string lossy = percent_decode_lossy(input);
    FUZZ_CHECK(!find_invalid_utf8(lossy));

    const auto decoded = decode_path_header(input);
    if (decoded) {
        FUZZ_CHECK(!find_invalid_utf8(*decoded));
        FUZZ_CHECK(decoded->size() <= input.size());
    } else {
        FUZZ_CHECK(!decoded.error().message.empty());
    }

    // Any valid UTF-8 path survives the trip through the header unchanged.
    if (!find_invalid_utf8(input)) {
        const auto round = decode_path_header(encode_component(input));
        FUZZ_CHECK(round && *round == input);
    }
    return 0;
}
