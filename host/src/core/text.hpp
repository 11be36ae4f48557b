// Byte-level text helpers shared by the request mapping, the command
// dispatcher and the header decoding.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>

namespace velnor {

struct Utf8Error {
    std::size_t position;   // first byte of the offending sequence
    std::size_t length;     // bytes of it that looked valid before the fault
    bool incomplete;        // the input ended inside the sequence
};

// The first invalid UTF-8 sequence of `bytes`, if any.
[[nodiscard]] std::optional<Utf8Error> find_invalid_utf8(std::string_view bytes);

// Replaces every invalid UTF-8 sequence by U+FFFD (one per maximal invalid
// subpart, as WHATWG decoders do).
[[nodiscard]] std::string to_utf8_lossy(std::string_view bytes);

[[nodiscard]] std::string ascii_lower(std::string_view text);

[[nodiscard]] bool ends_with_ci(std::string_view text, std::string_view suffix);

// Joins texts and integers; the standard library here predates <format>.
template <typename... Parts>
[[nodiscard]] std::string concat(const Parts&... parts)
{
    std::string out;
    const auto append = [&out](const auto& part) {
        if constexpr (std::is_integral_v<std::decay_t<decltype(part)>>) {
            out += std::to_string(part);
        } else {
            out += part;
        }
    };
    (append(parts), ...);
    return out;
}

} // namespace velnor
