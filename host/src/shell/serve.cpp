#include "serve.hpp"

#include <glib-unix.h>
#include <libsoup/soup.h>

#include <cstdio>
#include <string>

#include "core/assets.hpp"
#include "embedded_files.hpp"
#include "gobject_ptr.hpp"

namespace velnor {
namespace {

void on_request(SoupServer* /*server*/, SoupServerMessage* message, const char* /*path*/, GHashTable* /*query*/,
                gpointer /*data*/) noexcept
{
    const char* method = soup_server_message_get_method(message);
    SoupMessageHeaders* headers = soup_server_message_get_response_headers(message);
    if (method != SOUP_METHOD_GET && method != SOUP_METHOD_HEAD) {
        soup_message_headers_replace(headers, "Allow", "GET, HEAD");
        soup_server_message_set_status(message, SOUP_STATUS_METHOD_NOT_ALLOWED, nullptr);
        return;
    }
    // The raw path, still percent-encoded: the mapping decodes it once.
    const char* raw_path = g_uri_get_path(soup_server_message_get_uri(message));
    auto asset = load_asset(raw_path != nullptr ? raw_path : "/");
    if (!asset) {
        soup_server_message_set_status(message, SOUP_STATUS_INTERNAL_SERVER_ERROR, nullptr);
        return;
    }
    soup_message_headers_replace(headers, "Content-Security-Policy", security_policy(PolicyFor::Serve).c_str());
    soup_message_headers_replace(headers, "Content-Type", std::string(asset->content_type).c_str());
    soup_message_headers_replace(headers, "X-Content-Type-Options", "nosniff");
    GBytes* body = bytes_from_string(std::move(asset->bytes));
    soup_message_body_append_bytes(soup_server_message_get_response_body(message), body);
    g_bytes_unref(body);
    soup_server_message_set_status(message, SOUP_STATUS_OK, nullptr);
}

gboolean on_stop_signal(gpointer loop) noexcept
{
    g_main_loop_quit(static_cast<GMainLoop*>(loop));
    return G_SOURCE_CONTINUE;
}

} // namespace

int run_server(std::uint16_t port)
{
    // Raw paths: libsoup would answer 400 itself to paths it cannot decode,
    // while every path must reach the mapping (which falls back to the
    // application document). Nothing here touches the file system.
    auto server = GRef<SoupServer>::adopt(SOUP_SERVER(g_object_new(SOUP_TYPE_SERVER, "raw-paths", TRUE, nullptr)));
    soup_server_add_handler(server.get(), nullptr, on_request, nullptr, nullptr);
    GError* raw_error = nullptr;
    // Loopback only: the files are the user's application, not a public site.
    if (soup_server_listen_local(server.get(), port, SOUP_SERVER_LISTEN_IPV4_ONLY, &raw_error) == FALSE) {
        GErrorPtr error(raw_error);
        std::fprintf(stderr, "error while running Velnor PDF: cannot listen on 127.0.0.1:%u: %s\n",
                     static_cast<unsigned>(port), error ? error->message : "unknown error");
        return 1;
    }
    guint actual_port = port;
    GSList* uris = soup_server_get_uris(server.get());
    if (uris != nullptr) {
        actual_port = static_cast<guint>(g_uri_get_port(static_cast<GUri*>(uris->data)));
    }
    g_slist_free_full(uris, reinterpret_cast<GDestroyNotify>(g_uri_unref));
    std::printf("Velnor PDF is served at http://127.0.0.1:%u/ (Ctrl+C stops it)\n", actual_port);
    std::fflush(stdout);

    GMainLoop* loop = g_main_loop_new(nullptr, FALSE);
    const guint on_int = g_unix_signal_add(SIGINT, on_stop_signal, loop);
    const guint on_term = g_unix_signal_add(SIGTERM, on_stop_signal, loop);
    g_main_loop_run(loop);
    g_source_remove(on_int);
    g_source_remove(on_term);
    g_main_loop_unref(loop);
    return 0;
}

} // namespace velnor
