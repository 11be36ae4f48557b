#include "json.hpp"

#include <charconv>

#include "text.hpp"

namespace velnor {
namespace {

// Arguments come from our own page; the limit only stops runaway recursion.
constexpr int max_depth = 64;

class Parser {
public:
    explicit Parser(std::string_view text) : m_text(text) {}

    Result<Json> document()
    {
        auto value = parse_value(0);
        if (!value) {
            return value;
        }
        skip_space();
        if (m_pos != m_text.size()) {
            return error("trailing characters");
        }
        return value;
    }

private:
    std::string_view m_text;
    std::size_t m_pos = 0;

    Unexpected error(std::string_view what) const
    {
        return fail(concat(what, " at offset ", m_pos));
    }

    void skip_space()
    {
        while (m_pos < m_text.size()
               && (m_text[m_pos] == ' ' || m_text[m_pos] == '\t' || m_text[m_pos] == '\n'
                   || m_text[m_pos] == '\r')) {
            ++m_pos;
        }
    }

    bool consume(std::string_view word)
    {
        if (m_text.substr(m_pos).starts_with(word)) {
            m_pos += word.size();
            return true;
        }
        return false;
    }

    Result<Json> parse_value(int depth)
    {
        if (depth > max_depth) {
            return error("nesting too deep");
        }
        skip_space();
        if (m_pos >= m_text.size()) {
            return error("unexpected end");
        }
        const char c = m_text[m_pos];
        if (c == '{') {
            return parse_object(depth);
        }
        if (c == '[') {
            return parse_array(depth);
        }
        if (c == '"') {
            auto text = parse_string();
            if (!text) {
                return fail(text.error());
            }
            return Json{std::move(*text)};
        }
        if (consume("null")) {
            return Json{nullptr};
        }
        if (consume("true")) {
            return Json{true};
        }
        if (consume("false")) {
            return Json{false};
        }
        return parse_number();
    }

    Result<Json> parse_number()
    {
        double number = 0;
        const char* first = m_text.data() + m_pos;
        const char* last = m_text.data() + m_text.size();
        if (first != last && *first == '+') {
            return error("invalid number"); // from_chars would accept what JSON does not
        }
        const auto [end, ec] = std::from_chars(first, last, number);
        if (ec != std::errc() || end == first) {
            return error("unexpected character");
        }
        m_pos += static_cast<std::size_t>(end - first);
        return Json{number};
    }

    Result<Json> parse_array(int depth)
    {
        ++m_pos;
        JsonArray items;
        skip_space();
        if (consume("]")) {
            return Json{std::move(items)};
        }
        while (true) {
            auto item = parse_value(depth + 1);
            if (!item) {
                return item;
            }
            items.push_back(std::move(*item));
            skip_space();
            if (consume("]")) {
                return Json{std::move(items)};
            }
            if (!consume(",")) {
                return error("expected ',' or ']'");
            }
        }
    }

    Result<Json> parse_object(int depth)
    {
        ++m_pos;
        JsonObject members;
        skip_space();
        if (consume("}")) {
            return Json{std::move(members)};
        }
        while (true) {
            skip_space();
            if (m_pos >= m_text.size() || m_text[m_pos] != '"') {
                return error("expected a member name");
            }
            auto key = parse_string();
            if (!key) {
                return fail(key.error());
            }
            skip_space();
            if (!consume(":")) {
                return error("expected ':'");
            }
            auto value = parse_value(depth + 1);
            if (!value) {
                return value;
            }
            members.push_back(JsonMember{std::move(*key), std::move(*value)});
            skip_space();
            if (consume("}")) {
                return Json{std::move(members)};
            }
            if (!consume(",")) {
                return error("expected ',' or '}'");
            }
        }
    }

    Result<unsigned> parse_hex4()
    {
        if (m_pos + 4 > m_text.size()) {
            return error("truncated escape");
        }
        unsigned value = 0;
        const char* first = m_text.data() + m_pos;
        const auto [end, ec] = std::from_chars(first, first + 4, value, 16);
        if (ec != std::errc() || end != first + 4) {
            return error("invalid escape");
        }
        m_pos += 4;
        return value;
    }

    static void append_utf8(std::string& out, unsigned code)
    {
        if (code < 0x80) {
            out.push_back(static_cast<char>(code));
        } else if (code < 0x800) {
            out.push_back(static_cast<char>(0xC0 | (code >> 6)));
            out.push_back(static_cast<char>(0x80 | (code & 0x3F)));
        } else if (code < 0x10000) {
            out.push_back(static_cast<char>(0xE0 | (code >> 12)));
            out.push_back(static_cast<char>(0x80 | ((code >> 6) & 0x3F)));
            out.push_back(static_cast<char>(0x80 | (code & 0x3F)));
        } else {
            out.push_back(static_cast<char>(0xF0 | (code >> 18)));
            out.push_back(static_cast<char>(0x80 | ((code >> 12) & 0x3F)));
            out.push_back(static_cast<char>(0x80 | ((code >> 6) & 0x3F)));
            out.push_back(static_cast<char>(0x80 | (code & 0x3F)));
        }
    }

    Result<std::string> parse_string()
    {
        ++m_pos; // opening quote
        std::string out;
        while (m_pos < m_text.size()) {
            const char c = m_text[m_pos++];
            if (c == '"') {
                return out;
            }
            if (static_cast<unsigned char>(c) < 0x20) {
                return error("control character in string");
            }
            if (c != '\\') {
                out.push_back(c);
                continue;
            }
            if (m_pos >= m_text.size()) {
                break;
            }
            const char e = m_text[m_pos++];
            switch (e) {
            case '"': out.push_back('"'); break;
            case '\\': out.push_back('\\'); break;
            case '/': out.push_back('/'); break;
            case 'b': out.push_back('\b'); break;
            case 'f': out.push_back('\f'); break;
            case 'n': out.push_back('\n'); break;
            case 'r': out.push_back('\r'); break;
            case 't': out.push_back('\t'); break;
            case 'u': {
                auto code = parse_hex4();
                if (!code) {
                    return fail(code.error());
                }
                unsigned cp = *code;
                if (cp >= 0xD800 && cp <= 0xDBFF && consume("\\u")) {
                    auto low = parse_hex4();
                    if (!low) {
                        return fail(low.error());
                    }
                    if (*low >= 0xDC00 && *low <= 0xDFFF) {
                        cp = 0x10000 + ((cp - 0xD800) << 10) + (*low - 0xDC00);
                    } else {
                        append_utf8(out, 0xFFFD);
                        cp = *low;
                    }
                }
                // A lone surrogate cannot be written as UTF-8.
                append_utf8(out, cp >= 0xD800 && cp <= 0xDFFF ? 0xFFFD : cp);
                break;
            }
            default: return error("invalid escape");
            }
        }
        return error("unterminated string");
    }
};

} // namespace

const Json* Json::find(std::string_view key) const
{
    const auto* members = as<JsonObject>();
    if (members == nullptr) {
        return nullptr;
    }
    for (const auto& [name, member] : *members) {
        if (name == key) {
            return &member;
        }
    }
    return nullptr;
}

Result<Json> parse_json(std::string_view text)
{
    return Parser(text).document();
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
