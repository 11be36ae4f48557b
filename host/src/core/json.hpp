// The small JSON subset the command transport needs: parse named arguments,
// write string and list results.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "result.hpp"

namespace velnor {

struct Json;
struct JsonMember;
using JsonArray = std::vector<Json>;
using JsonObject = std::vector<JsonMember>;

struct Json {
    std::variant<std::nullptr_t, bool, double, std::string, JsonArray, JsonObject> value;

    // Member of an object, or nullptr when absent or when this is no object.
    [[nodiscard]] const Json* find(std::string_view key) const;

    template <typename T>
    [[nodiscard]] const T* as() const
    {
        return std::get_if<T>(&value);
    }
};

struct JsonMember {
    std::string name;
    Json value;
};

[[nodiscard]] Result<Json> parse_json(std::string_view text);

// A JSON string literal; invalid UTF-8 becomes U+FFFD so the page can always
// parse what the host sends.
[[nodiscard]] std::string json_quote(std::string_view text);

} // namespace velnor
