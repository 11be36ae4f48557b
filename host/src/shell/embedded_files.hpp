// Serving the embedded front end: one answer per request path, shared by the
// window's custom scheme and the HTTP serve mode.
#pragma once

#include <string>
#include <string_view>

#include "core/assets.hpp"
#include "core/result.hpp"
#include "embedded_table.hpp"

namespace velnor {

struct Asset {
    std::string key;
    std::string bytes;
    std::string_view content_type;
};

[[nodiscard]] Result<std::string> decompress(const embedded::File& file);

// Maps the path (query already removed) and decompresses the file it lands on.
[[nodiscard]] Result<Asset> load_asset(std::string_view path);

} // namespace velnor
