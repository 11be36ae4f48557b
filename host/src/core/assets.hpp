// How requests for the page's origin are answered: which embedded file a
// path maps to, the content type it is served with and the security policy.
#pragma once

#include <functional>
#include <string>
#include <string_view>

namespace velnor {

inline constexpr std::string_view index_key = "/index.html";

// Resolves a request path (query and fragment already removed) to the key of
// an embedded file. Every path that matches nothing maps to index_key.
[[nodiscard]] std::string map_request_path(std::string_view path,
                                           const std::function<bool(std::string_view)>& exists);

// Content type from the content's signature, else from the key's extension.
[[nodiscard]] std::string_view content_type(std::string_view key, std::string_view content);

enum class PolicyFor {
    Window, // the page may also reach the command transport
    Serve,  // plain HTTP: nothing but the page's own origin
};

// `file_channel` is the origin of the loopback file channel ("http://127.0.0.1:PORT"),
// empty when there is none; only the window's page may reach it.
[[nodiscard]] std::string security_policy(PolicyFor target, std::string_view file_channel = {});

// Whether an Accept-Encoding field lets an answer carry Brotli bytes as they
// are stored (br or "*" named with a weight above zero).
[[nodiscard]] bool accepts_brotli(std::string_view accept_encoding);

// Whether an If-None-Match field names `etag` ("*" names any), compared the
// weak way as the field asks: a W/ prefix on either side does not count.
[[nodiscard]] bool etag_matches(std::string_view if_none_match, std::string_view etag);

// A strong entity tag for `content`, quoted, from a 64-bit hash of it.
[[nodiscard]] std::string entity_tag(std::string_view content);

[[nodiscard]] inline bool is_html_key(std::string_view key)
{
    return key.ends_with(".html");
}

} // namespace velnor
