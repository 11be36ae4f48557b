#include "json.hpp"

#include <nlohmann/json.hpp>

#include <optional>

#include "text.hpp"

namespace velnor {
namespace {

constexpr std::string_view replacement_escape = "\\ufffd";

bool is_hex(char c)
{
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

// The code unit of the escape "\uXXXX" starting at `at`, if there is one.
std::optional<unsigned> escaped_unit(std::string_view text, std::size_t at)
{
    if (at + 6 > text.size() || text[at] != '\\' || text[at + 1] != 'u') {
        return std::nullopt;
    }
    unsigned unit = 0;
    for (std::size_t i = at + 2; i < at + 6; ++i) {
        if (!is_hex(text[i])) {
            return std::nullopt;
        }
        const char c = text[i];
        unit = unit * 16 + static_cast<unsigned>(c <= '9' ? c - '0' : (c | 0x20) - 'a' + 10);
    }
    return unit;
}

// JSON's grammar allows an escaped lone surrogate, which browsers read as
// U+FFFD (JSON.stringify writes one for a broken UTF-16 title); the reader
// refuses it. Rewrites such escapes, and only inside strings; returns nothing
// when there is none, which is the common case, so no copy is made.
std::optional<std::string> without_lone_surrogates(std::string_view text)
{
    std::optional<std::string> out;
    std::size_t copied = 0;
    bool in_string = false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (!in_string) {
            in_string = c == '"';
            continue;
        }
        if (c == '"') {
            in_string = false;
            continue;
        }
        if (c != '\\') {
            continue;
        }
        const auto unit = escaped_unit(text, i);
        if (!unit) {
            ++i; // a one-character escape such as \" or \\, or an error the reader reports
            continue;
        }
        const bool high = *unit >= 0xD800 && *unit <= 0xDBFF;
        const bool low = *unit >= 0xDC00 && *unit <= 0xDFFF;
        if (high) {
            const auto next = escaped_unit(text, i + 6);
            if (next && *next >= 0xDC00 && *next <= 0xDFFF) {
                i += 11; // a proper pair
                continue;
            }
        }
        if (high || low) {
            if (!out) {
                out.emplace();
                out->reserve(text.size());
            }
            out->append(text.substr(copied, i - copied));
            out->append(replacement_escape);
            copied = i + 6;
        }
        i += 5;
    }
    if (out) {
        out->append(text.substr(copied));
    }
    return out;
}

} // namespace

Result<Json> parse_json(std::string_view text)
{
    const auto rewritten = without_lone_surrogates(text);
    const std::string_view input = rewritten ? std::string_view(*rewritten) : text;
    try {
        return Json::parse(input.begin(), input.end());
    } catch (const Json::exception& error) {
        return fail(error.what());
    }
}

const Json* find_member(const Json& value, std::string_view key)
{
    if (!value.is_object()) {
        return nullptr;
    }
    const auto found = value.find(key);
    return found == value.end() ? nullptr : &*found;
}

const std::string* string_value(const Json& value)
{
    return value.is_string() ? value.get_ptr<const std::string*>() : nullptr;
}

std::string json_quote(std::string_view text)
{
    const std::string valid = to_utf8_lossy(text);
    std::string out;
    out.reserve(valid.size() + 2);
    out.push_back('"');
    for (const char c : valid) {
        switch (c) {
        case '"': out += "\\\""; break;
        case '\\': out += "\\\\"; break;
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        case '\t': out += "\\t"; break;
        default:
            if (static_cast<unsigned char>(c) < 0x20) {
                constexpr std::string_view digits = "0123456789abcdef";
                const auto code = static_cast<unsigned char>(c);
                out += "\\u00";
                out.push_back(digits[code >> 4]);
                out.push_back(digits[code & 0xF]);
            } else {
                out.push_back(c);
            }
        }
    }
    out.push_back('"');
    return out;
}

} // namespace velnor
