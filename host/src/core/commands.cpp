/*
 * Validates a command request from the page into one Command alternative before anything runs it.
 * parse sends write_file, whose body is raw bytes, straight to the x-path header check. Every
 * other name is looked up in a table; its body must be JSON within max_argument_bytes that parses
 * to an object, which then goes to that entry's parser. Context carries the command name, so each
 * helper's failure message names the command. length_hint separately checks the header that sizes
 * a raw body's buffer.
 */
#include "commands.hpp"

#include <charconv>

#include <nlohmann/json.hpp>

#include "json.hpp"
#include "percent.hpp"
#include "text.hpp"

namespace velnor::command {
namespace {

// Named arguments are a path, an address, a title or a few dialog options. A
// parsed JSON value takes 15 to 35 times the bytes of its text, so an
// unbounded argument text could exhaust the memory; raw bodies (write_file)
// are never parsed and have no such bound.
constexpr std::size_t max_argument_bytes = std::size_t{1} << 20;

// Holds only the command name as a view, so it must not outlive the text it views; every failure
// it builds starts with "command NAME:".
struct Context {
    std::string_view name;

    [[nodiscard]] Unexpected missing(std::string_view argument) const
    {
        return fail(concat("command ", name, ": missing argument `", argument, "`"));
    }

    [[nodiscard]] Unexpected mistyped(std::string_view argument,
                                                      std::string_view expected) const
    {
        return fail(concat("command ", name, ": invalid type for argument `", argument,
                           "`, expected ", expected));
    }

    // A null value is treated as absent, so {"path": null} fails as a missing argument, while a
    // number fails as mistyped.
    [[nodiscard]] Result<std::string> string_arg(const Json& args, std::string_view key) const
    {
        const Json* value = find_member(args, key);
        if (value == nullptr || value->is_null()) {
            return missing(key);
        }
        if (const auto* text = string_value(*value)) {
            return *text;
        }
        return mistyped(key, "a string");
    }

    // Absent or null gives fallback; `shown` is only the name used in the message, such as
    // "options.multiple" for the key "multiple".
    [[nodiscard]] Result<bool> bool_arg(const Json& args, std::string_view key,
                                        std::string_view shown, bool fallback) const
    {
        const Json* value = find_member(args, key);
        if (value == nullptr || value->is_null()) {
            return fallback;
        }
        if (value->is_boolean()) {
            return value->get<bool>();
        }
        return mistyped(shown, "a boolean");
    }

    // No filters is an empty list, not an error. One malformed item, name or extension fails the
    // whole list with the same message; an item with an empty extensions array is kept.
    [[nodiscard]] Result<std::vector<FileFilter>> filters_arg(const Json& options) const
    {
        constexpr std::string_view shown = "options.filters";
        std::vector<FileFilter> filters;
        const Json* value = find_member(options, "filters");
        if (value == nullptr || value->is_null()) {
            return filters;
        }
        if (!value->is_array()) {
            return mistyped(shown, "a list of {name, extensions}");
        }
        for (const Json& item : *value) {
            const Json* label = find_member(item, "name");
            const Json* extensions = find_member(item, "extensions");
            if (label == nullptr || !label->is_string() || extensions == nullptr || !extensions->is_array()) {
                return mistyped(shown, "a list of {name, extensions}");
            }
            FileFilter filter{*string_value(*label), {}};
            for (const Json& ext : *extensions) {
                const auto* text = string_value(ext);
                if (text == nullptr) {
                    return mistyped(shown, "a list of {name, extensions}");
                }
                filter.extensions.push_back(*text);
            }
            filters.push_back(std::move(filter));
        }
        return filters;
    }

    // options must be present and an object, even an empty one, for dialogs that need no settings.
    [[nodiscard]] Result<const Json*> options_arg(const Json& args) const
    {
        const Json* options = find_member(args, "options");
        if (options == nullptr || options->is_null()) {
            return missing("options");
        }
        if (!options->is_object()) {
            return mistyped("options", "an object");
        }
        return options;
    }
};

// All three values are read before any is checked; failures are reported in the order filters,
// multiple, directory, so only the first one is shown.
Result<Command> parse_open_dialog(const Context& ctx, const Json& args)
{
    auto options = ctx.options_arg(args);
    if (!options) {
        return fail(options.error());
    }
    auto filters = ctx.filters_arg(**options);
    auto multiple = ctx.bool_arg(**options, "multiple", "options.multiple", false);
    auto directory = ctx.bool_arg(**options, "directory", "options.directory", false);
    if (!filters) {
        return fail(filters.error());
    }
    if (!multiple) {
        return fail(multiple.error());
    }
    if (!directory) {
        return fail(directory.error());
    }
    return OpenDialog{std::move(*filters), *multiple, *directory};
}

Result<Command> parse_save_dialog(const Context& ctx, const Json& args)
{
    auto options = ctx.options_arg(args);
    if (!options) {
        return fail(options.error());
    }
    auto filters = ctx.filters_arg(**options);
    if (!filters) {
        return fail(filters.error());
    }
    SaveDialog dialog{std::nullopt, std::move(*filters)};
    // defaultPath is optional: null counts as absent, and any other non-string is mistyped.
    const Json* suggested = find_member(**options, "defaultPath");
    if (suggested != nullptr && !suggested->is_null()) {
        const auto* text = string_value(*suggested);
        if (text == nullptr) {
            return ctx.mistyped("options.defaultPath", "a string");
        }
        dialog.default_path = *text;
    }
    return dialog;
}

// The header is checked before the body kind, so a request lacking both reports the missing
// header. The body itself is never read here.
Result<Command> parse_write_file(const Request& request)
{
    if (!request.x_path) {
        return fail("missing x-path header");
    }
    auto path = decode_path_header(*request.x_path);
    if (!path) {
        return fail(path.error());
    }
    if (request.kind != BodyKind::Raw) {
        return fail("expected a binary body");
    }
    return WriteFile{std::move(*path)};
}

} // namespace

Result<Command> parse(const Request& request)
{
    const Context ctx{request.name};
    // write_file is settled first because its raw body must skip the JSON and size checks that
    // every table entry goes through.
    if (request.name == "write_file") {
        return parse_write_file(request);
    }

    using Parser = Result<Command> (*)(const Context&, const Json&);
    struct Entry {
        std::string_view name;
        Parser parse;
    };
    // The table is searched linearly by name. startup_file and window_destroy take no arguments
    // but still need a JSON object body, which may be empty.
    static constexpr Entry table[] = {
        {"read_file",
         [](const Context& c, const Json& a) -> Result<Command> {
             auto path = c.string_arg(a, "path");
             if (!path) {
                 return fail(path.error());
             }
             return ReadFile{std::move(*path)};
         }},
        {"startup_file", [](const Context&, const Json&) -> Result<Command> { return StartupFile{}; }},
        {"open_url",
         [](const Context& c, const Json& a) -> Result<Command> {
             auto url = c.string_arg(a, "url");
             if (!url) {
                 return fail(url.error());
             }
             return OpenUrl{std::move(*url)};
         }},
        {"open_dialog", parse_open_dialog},
        {"save_dialog", parse_save_dialog},
        {"window_set_title",
         [](const Context& c, const Json& a) -> Result<Command> {
             auto title = c.string_arg(a, "title");
             if (!title) {
                 return fail(title.error());
             }
             return SetTitle{std::move(*title)};
         }},
        {"window_set_fullscreen",
         [](const Context& c, const Json& a) -> Result<Command> {
             const Json* value = find_member(a, "fullscreen");
             if (value == nullptr || value->is_null()) {
                 return c.missing("fullscreen");
             }
             if (!value->is_boolean()) {
                 return c.mistyped("fullscreen", "a boolean");
             }
             return SetFullscreen{value->get<bool>()};
         }},
        {"window_destroy", [](const Context&, const Json&) -> Result<Command> { return DestroyWindow{}; }},
    };

    for (const auto& entry : table) {
        if (entry.name != request.name) {
            continue;
        }
        // The body kind is checked before the size, so a raw body fails as binary whatever its
        // length.
        if (request.kind != BodyKind::Json) {
            return fail(concat("command ", request.name,
                               ": expected named arguments, got a binary body"));
        }
        // The bound is 1,048,576 bytes; a larger text fails without being parsed.
        if (request.body.size() > max_argument_bytes) {
            return fail(concat("command ", request.name, ": arguments too large (", request.body.size(),
                               " bytes, at most ", max_argument_bytes, ")"));
        }
        // An empty body stands for {}, so commands without arguments can send nothing.
        auto args = parse_json(request.body.empty() ? std::string_view("{}") : request.body);
        if (!args) {
            return fail(concat("command ", request.name, ": invalid arguments: ",
                               args.error().message));
        }
        // Arrays, strings and numbers are valid JSON but are refused here.
        if (!args->is_object()) {
            return fail(concat("command ", request.name, ": arguments must be an object"));
        }
        return entry.parse(ctx, *args);
    }
    return fail(concat("unknown command `", request.name, "`"));
}

// "4096" gives 4096, while "0", "+5", " 7" and "" give nothing. 2147483648, which is
// max_length_hint itself, is accepted and one more is refused; a digit string too long for size_t
// fails in from_chars.
std::optional<std::size_t> length_hint(std::string_view value) noexcept
{
    // from_chars alone would take a sign or stop at the first non-digit.
    if (value.empty() || value.find_first_not_of("0123456789") != std::string_view::npos) {
        return std::nullopt;
    }
    std::size_t n = 0;
    const auto [end, error] = std::from_chars(value.data(), value.data() + value.size(), n);
    if (error != std::errc{} || end != value.data() + value.size() || n == 0 || n > max_length_hint) {
        return std::nullopt;
    }
    return n;
}

} // namespace velnor::command
