#include "responses.hpp"

#include "gobject_ptr.hpp"

namespace velnor {

void respond(WebKitURISchemeRequest* request, guint status, std::string_view content_type, GBytes* body,
             SoupMessageHeaders* headers)
{
    const auto length = static_cast<gint64>(g_bytes_get_size(body));
    auto stream = GRef<GInputStream>::adopt(g_memory_input_stream_new_from_bytes(body));
    g_bytes_unref(body);
    respond_stream(request, status, content_type, stream.get(), length, headers);
}

void respond_stream(WebKitURISchemeRequest* request, guint status, std::string_view content_type, GInputStream* stream,
                    gint64 length, SoupMessageHeaders* headers)
{
    if (headers == nullptr) {
        headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
    }
    // The type goes both into the header set (which fetch() shows the page)
    // and, after it, to WebKit's own field: setting the header set clears
    // that field, and without it WebKit guesses the type from the address.
    soup_message_headers_replace(headers, "Content-Type", std::string(content_type).c_str());
    auto response = GRef<WebKitURISchemeResponse>::adopt(webkit_uri_scheme_response_new(stream, length));
    webkit_uri_scheme_response_set_status(response.get(), status, nullptr);
    webkit_uri_scheme_response_set_http_headers(response.get(), headers);
    webkit_uri_scheme_response_set_content_type(response.get(), std::string(content_type).c_str());
    webkit_uri_scheme_request_finish_with_response(request, response.get());
}

void respond_error(WebKitURISchemeRequest* request, const std::string& message)
{
    GErrorPtr error(g_error_new_literal(G_IO_ERROR, G_IO_ERROR_FAILED, message.c_str()));
    webkit_uri_scheme_request_finish_error(request, error.get());
}

} // namespace velnor
