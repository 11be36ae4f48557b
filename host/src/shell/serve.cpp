#include "serve.hpp"

#include <glib-unix.h>
#include <libsoup/soup.h>

#include <cstdio>
#include <memory>
#include <new>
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

// The server's connections, accepted here rather than by libsoup: its own
// loop stopped accepting for good after one failure for want of descriptors,
// and it waits for ever on a client that connects and sends nothing.
class Acceptor {
public:
    Acceptor(SoupServer* server, GRef<GSocket> socket) : m_server(server), m_socket(std::move(socket))
    {
        g_socket_set_blocking(m_socket.get(), FALSE);
        g_signal_connect(server, "request-read", G_CALLBACK(on_request_read), this);
        watch();
    }

private:
    struct Client {
        Acceptor* owner;
        GSocket* socket; // borrowed: the connection holds it
        guint16 port;    // the client's, which tells its requests apart on loopback
        guint timer = 0;
        bool counted = true;
    };

    void watch()
    {
        if (m_watch != 0) {
            return;
        }
        GSource* source = g_socket_create_source(m_socket.get(), G_IO_IN, nullptr);
        g_source_set_callback(source, G_SOURCE_FUNC(on_socket_ready), this, nullptr);
        m_watch = g_source_attach(source, nullptr);
        g_source_unref(source);
    }

    void stop_watching()
    {
        if (m_watch != 0) {
            g_source_remove(m_watch);
            m_watch = 0;
        }
    }

    static gboolean on_socket_ready(GSocket* /*socket*/, GIOCondition /*condition*/, gpointer self) noexcept
    {
        return static_cast<Acceptor*>(self)->on_incoming();
    }

    gboolean on_incoming() noexcept
    {
        while (m_live < max_connections) {
            GError* raw_error = nullptr;
            GSocket* accepted = g_socket_accept(m_socket.get(), nullptr, &raw_error);
            GErrorPtr error(raw_error);
            if (accepted == nullptr) {
                if (error && g_error_matches(error.get(), G_IO_ERROR, G_IO_ERROR_WOULD_BLOCK)) {
                    return G_SOURCE_CONTINUE;
                }
                // Out of descriptors (or another passing failure): the
                // pending client stays in the backlog, tried again shortly.
                m_watch = 0;
                g_timeout_add(retry_after_failure_ms, +[](gpointer self) noexcept {
                    static_cast<Acceptor*>(self)->watch();
                    return G_SOURCE_REMOVE;
                }, this);
                return G_SOURCE_REMOVE;
            }
            hand_over(accepted);
            g_object_unref(accepted);
        }
        // At the cap: the kernel's backlog holds the next clients until a
        // connection ends.
        m_watch = 0;
        return G_SOURCE_REMOVE;
    }

    void hand_over(GSocket* accepted) noexcept
    {
        auto local = GRef<GSocketAddress>::adopt(g_socket_get_local_address(accepted, nullptr));
        auto remote = GRef<GSocketAddress>::adopt(g_socket_get_remote_address(accepted, nullptr));
        if (!local || !remote) {
            g_socket_close(accepted, nullptr); // gone before it was handed over
            return;
        }
        Client* client = nullptr;
        try {
            auto made = std::make_unique<Client>(Client{this, accepted, port_of(remote.get())});
            m_clients[made->port] = made.get();
            client = made.release();
        } catch (const std::bad_alloc&) {
            g_socket_close(accepted, nullptr); // no memory to serve it: the client sees a closed connection
            return;
        }
        GSocketConnection* connection = g_socket_connection_factory_create_connection(accepted);
        ++m_live;
        g_object_weak_ref(G_OBJECT(connection), on_connection_gone, client);
        client->timer = g_timeout_add_seconds(header_timeout_s, on_header_timeout, client);
        GError* raw_error = nullptr;
        if (soup_server_accept_iostream(m_server, G_IO_STREAM(connection), local.get(), remote.get(), &raw_error)
            == FALSE) {
            GErrorPtr error(raw_error);
            g_io_stream_close(G_IO_STREAM(connection), nullptr, nullptr);
        }
        g_object_unref(connection);
    }

    static guint16 port_of(GSocketAddress* address) noexcept
    {
        return G_IS_INET_SOCKET_ADDRESS(address) ? g_inet_socket_address_get_port(G_INET_SOCKET_ADDRESS(address)) : 0;
    }

    // Once per connection, whichever comes first: its request read, its
    // header time running out, or the connection going away.
    void release(Client* client) noexcept
    {
        if (client->timer != 0) {
            g_source_remove(client->timer);
            client->timer = 0;
        }
        if (!client->counted) {
            return;
        }
        client->counted = false;
        --m_live;
        watch();
    }

    static void on_request_read(SoupServer* /*server*/, SoupServerMessage* message, gpointer self) noexcept
    {
        auto* acceptor = static_cast<Acceptor*>(self);
        const auto found = acceptor->m_clients.find(port_of(soup_server_message_get_remote_address(message)));
        if (found != acceptor->m_clients.end()) {
            acceptor->release(found->second);
        }
    }

    static gboolean on_header_timeout(gpointer data) noexcept
    {
        auto* client = static_cast<Client*>(data);
        client->timer = 0;
        // The server then reads the end of the stream and lets the connection go.
        g_socket_shutdown(client->socket, TRUE, TRUE, nullptr);
        client->owner->release(client);
        return G_SOURCE_REMOVE;
    }

    static void on_connection_gone(gpointer data, GObject* /*connection*/) noexcept
    {
        auto* client = static_cast<Client*>(data);
        auto& clients = client->owner->m_clients;
        client->owner->release(client);
        // A later client may have the same port by now.
        if (const auto found = clients.find(client->port); found != clients.end() && found->second == client) {
            clients.erase(found);
        }
        delete client;
    }

    static constexpr unsigned max_connections = 256;
    static constexpr guint header_timeout_s = 10;
    static constexpr guint retry_after_failure_ms = 100;

    SoupServer* m_server;
    GRef<GSocket> m_socket;
    guint m_watch = 0;
    unsigned m_live = 0;
    std::unordered_map<guint16, Client*> m_clients;
};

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
    if (!socket) {
        GErrorPtr error(raw_error);
        std::fprintf(stderr, "error while running Velnor PDF: cannot listen on 127.0.0.1:%u: %s\n",
                     static_cast<unsigned>(port), error ? error->message : "unknown error");
        return 1;
    }
    guint actual_port = port;
    {
        GError* local_error = nullptr;
        auto local = GRef<GSocketAddress>::adopt(g_socket_get_local_address(socket.get(), &local_error));
        GErrorPtr ignored(local_error);
        if (local) {
            actual_port = g_inet_socket_address_get_port(G_INET_SOCKET_ADDRESS(local.get()));
        }
    }
    Acceptor acceptor(server.get(), std::move(socket));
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
