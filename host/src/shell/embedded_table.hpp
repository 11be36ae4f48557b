// The front-end files compiled into the program. The table itself is
// generated at build time by host/tools/embed.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>

namespace velnor::embedded {

struct File {
    std::string_view key;          // "/js/main.js"
    const unsigned char* data;     // Brotli-compressed bytes
    std::size_t compressed_size;
    std::size_t size;              // bytes once decompressed
};

// Exact-case lookup by key.
[[nodiscard]] std::optional<File> find(std::string_view key);

[[nodiscard]] std::size_t count();
[[nodiscard]] std::optional<File> at(std::size_t position);

} // namespace velnor::embedded
