// Mapping request paths to embedded files, and content types.
#include <algorithm>
#include <array>
#include <string>

#include "core/assets.hpp"
#include "fuzz_check.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    using namespace velnor;
    static constexpr std::array<std::string_view, 6> keys{
        "/index.html", "/js/main.js", "/css/app.css", "/vendor/cmaps/GBK-EUC-V.bcmap", "/docs.html", "/guide/index.html",
    };
    const auto exists = [](std::string_view key) { return std::ranges::find(keys, key) != keys.end(); };
    const std::string_view input = fuzz::as_text(data, size);

    // Every path maps to a file that exists: there is no "not found".
    const std::string key = map_request_path(input, exists);
    FUZZ_CHECK(exists(key));

    // A content type for any name and content; the input is split in two.
    const std::string_view name = input.substr(0, input.size() / 2);
    const std::string_view content = input.substr(input.size() / 2);
    FUZZ_CHECK(!content_type(name, content).empty());
    FUZZ_CHECK(!content_type(key, content).empty());
    return 0;
}
