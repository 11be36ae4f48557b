// Answers to requests of the custom schemes. Each request gets exactly one.
#pragma once

#include <libsoup/soup.h>
#include <webkit2/webkit2.h>

#include <string>
#include <string_view>

namespace velnor {

// Takes ownership of `body` and of `headers` (which may be null).
void respond(WebKitURISchemeRequest* request, guint status, std::string_view content_type, GBytes* body,
             SoupMessageHeaders* headers = nullptr);

// Answers with what `body` yields: `length` bytes, or up to its end when negative.
void respond_stream(WebKitURISchemeRequest* request, guint status, std::string_view content_type, GInputStream* body,
                    gint64 length, SoupMessageHeaders* headers = nullptr);

// A failure of the request itself, not of a command.
void respond_error(WebKitURISchemeRequest* request, const std::string& message);

} // namespace velnor
