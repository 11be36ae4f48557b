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

// Connections of libsoup 3.2 that the client closes while they are kept alive
// stay open on the server's side (CLOSE-WAIT) for the life of the process, and
// the descriptors run out after about a thousand. Closing each connection after
// its answer costs a loopback handshake per request and leaks nothing.
void close_after_answer(SoupServerMessage* message)
{
    soup_message_headers_replace(soup_server_message_get_response_headers(message), "Connection", "close");
}

// Runs once the request's headers are in, before its body is read. The server
// only serves files and never uses a request body, so the body is dropped
// piece by piece as it arrives instead of being kept: otherwise a 300 MB POST
// would be held in memory, whole, before its answer. (libsoup 3.2 reads a
// body to its end before it answers, whatever the status; the status set here
// keeps the request from every other handler.)
void on_headers(SoupServer* /*server*/, SoupServerMessage* message, const char* /*path*/, GHashTable* /*query*/,
                gpointer /*data*/) noexcept
{
    close_after_answer(message);
    soup_message_body_set_accumulate(soup_server_message_get_request_body(message), FALSE);
    const char* method = soup_server_message_get_method(message);
    if (method != SOUP_METHOD_GET && method != SOUP_METHOD_HEAD) {
        soup_message_headers_replace(soup_server_message_get_response_headers(message), "Allow", "GET, HEAD");
        soup_server_message_set_status(message, SOUP_STATUS_METHOD_NOT_ALLOWED, nullptr);
    }
}

void on_request(SoupServer* /*server*/, SoupServerMessage* message, const char* /*path*/, GHashTable* /*query*/,
                gpointer /*data*/) noexcept
{
    SoupMessageHeaders* headers = soup_server_message_get_response_headers(message);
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

// libsoup listens with a backlog of 10: with a few dozen clients at once the
// kernel drops connection attempts, and each waits a second or more for its
// retry. The socket is made here with room for that many pending connections.
constexpr gint listen_backlog = 1024;

GRef<GSocket> listening_socket(std::uint16_t port, GError** error)
{
    auto socket = GRef<GSocket>::adopt(
        g_socket_new(G_SOCKET_FAMILY_IPV4, G_SOCKET_TYPE_STREAM, G_SOCKET_PROTOCOL_TCP, error));
    if (!socket) {
        return {};
    }
    auto loopback = GRef<GInetAddress>::adopt(g_inet_address_new_loopback(G_SOCKET_FAMILY_IPV4));
    auto address = GRef<GSocketAddress>::adopt(g_inet_socket_address_new(loopback.get(), port));
    g_socket_set_listen_backlog(socket.get(), listen_backlog);
    if (g_socket_bind(socket.get(), address.get(), TRUE, error) == FALSE || g_socket_listen(socket.get(), error) == FALSE) {
        return {};
    }
    return socket;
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
    soup_server_add_early_handler(server.get(), nullptr, on_headers, nullptr, nullptr);
    soup_server_add_handler(server.get(), nullptr, on_request, nullptr, nullptr);
    GError* raw_error = nullptr;
    // Loopback only: the files are the user's application, not a public site.
    auto socket = listening_socket(port, &raw_error);
    if (!socket || soup_server_listen_socket(server.get(), socket.get(), SoupServerListenOptions{}, &raw_error) == FALSE) {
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
