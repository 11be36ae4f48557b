// JSON for the command transport: strict RFC 8259 reading of named arguments
// (nlohmann::json), and the writing of string results.
#pragma once

#include <nlohmann/json_fwd.hpp>

#include <string>
#include <string_view>

#include "result.hpp"

namespace velnor {

using Json = nlohmann::json;

// A JSON text as browsers read it: strict grammar (no NaN, Infinity, ".5",
// "01", "1.", comments or trailing commas), the last of duplicate keys wins,
// and an escaped lone surrogate becomes U+FFFD.
[[nodiscard]] Result<Json> parse_json(std::string_view text);

// Member `key` of an object, or nullptr when absent or when `value` is no object.
[[nodiscard]] const Json* find_member(const Json& value, std::string_view key);

// The text of a string value, or nullptr for any other value.
[[nodiscard]] const std::string* string_value(const Json& value);

// A JSON string literal; invalid UTF-8 becomes U+FFFD so the page can always
// parse what the host sends.
[[nodiscard]] std::string json_quote(std::string_view text);

} // namespace velnor
