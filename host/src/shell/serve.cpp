#include "serve.hpp"

#include <glib-unix.h>
#include <libsoup/soup.h>

#include <cstdio>
#include <string>
#include <unordered_map>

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

// What an embedded file is served as, worked out on its first request and
// kept: decompressing every answer on the one thread held serving to a few
// dozen requests a second for the largest scripts.
struct Served {
    GBytesPtr identity;
    GBytesPtr brotli; // the stored bytes themselves, or null where they are no smaller
    std::string_view type;
    std::string etag;
    std::string etag_brotli;
};

const Served* served_for(const std::string& key)
{
    static std::unordered_map<std::string, Served> cache;
    if (auto found = cache.find(key); found != cache.end()) {
        return &found->second;
    }
    const auto file = embedded::find(key);
    if (!file) {
        return nullptr; // only a build without index.html
    }
    auto bytes = decompress(*file);
    if (!bytes) {
        return nullptr;
    }
    Served served;
    served.type = content_type(key, *bytes);
    served.etag = entity_tag(*bytes);
    // A different representation needs its own tag.
    served.etag_brotli = served.etag.substr(0, served.etag.size() - 1) + "-br\"";
    if (file->compressed_size < file->size) {
        served.brotli = GBytesPtr(g_bytes_new_static(file->data, file->compressed_size));
    }
    served.identity = GBytesPtr(bytes_from_string(std::move(*bytes)));
    return &cache.emplace(key, std::move(served)).first->second;
}

void on_request(SoupServer* /*server*/, SoupServerMessage* message, const char* /*path*/, GHashTable* /*query*/,
                gpointer /*data*/) noexcept
{
    try {
        SoupMessageHeaders* request_headers = soup_server_message_get_request_headers(message);
        SoupMessageHeaders* headers = soup_server_message_get_response_headers(message);
        // The raw path, still percent-encoded: the mapping decodes it once.
        const char* raw_path = g_uri_get_path(soup_server_message_get_uri(message));
        const std::string key = map_request_path(raw_path != nullptr ? raw_path : "/",
                                                 [](std::string_view k) { return embedded::find(k).has_value(); });
        const Served* served = served_for(key);
        if (served == nullptr) {
            soup_server_message_set_status(message, SOUP_STATUS_INTERNAL_SERVER_ERROR, nullptr);
            return;
        }
        const char* accept = soup_message_headers_get_list(request_headers, "Accept-Encoding");
        const bool brotli = served->brotli && accept != nullptr && accepts_brotli(accept);
        const std::string& etag = brotli ? served->etag_brotli : served->etag;
        soup_message_headers_replace(headers, "Content-Security-Policy", security_policy(PolicyFor::Serve).c_str());
        soup_message_headers_replace(headers, "Content-Type", std::string(served->type).c_str());
        soup_message_headers_replace(headers, "X-Content-Type-Options", "nosniff");
        soup_message_headers_replace(headers, "ETag", etag.c_str());
        soup_message_headers_replace(headers, "Vary", "Accept-Encoding");
        // Kept, but asked about again each time: a new build must show at once.
        soup_message_headers_replace(headers, "Cache-Control", "no-cache");
        const char* if_none_match = soup_message_headers_get_list(request_headers, "If-None-Match");
        if (if_none_match != nullptr && etag_matches(if_none_match, etag)) {
            soup_server_message_set_status(message, SOUP_STATUS_NOT_MODIFIED, nullptr);
            return;
        }
        if (brotli) {
            soup_message_headers_replace(headers, "Content-Encoding", "br");
        }
        soup_message_body_append_bytes(soup_server_message_get_response_body(message),
                                       brotli ? served->brotli.get() : served->identity.get());
        soup_server_message_set_status(message, SOUP_STATUS_OK, nullptr);
    } catch (...) {
        soup_server_message_set_status(message, SOUP_STATUS_INTERNAL_SERVER_ERROR, nullptr);
    }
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
