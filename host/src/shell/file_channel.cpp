#include "file_channel.hpp"

#include <sys/random.h>

#include <cerrno>
#include <string_view>
#include <vector>

#include "core/commands.hpp"
#include "core/json.hpp"
#include "file_stream.hpp"
#include "file_work.hpp"

namespace velnor {
namespace {

constexpr const char* finished_key = "velnor-channel-finished";

// 256 bits from the kernel's generator, or nothing: a guessable secret
// would be worse than no channel.
std::optional<std::string> make_secret()
{
    std::string raw(channel::secret_bytes, '\0');
    std::size_t filled = 0;
    while (filled < raw.size()) {
        const ssize_t n = getrandom(raw.data() + filled, raw.size() - filled, 0);
        if (n < 0) {
            if (errno == EINTR) {
                continue;
            }
            return std::nullopt;
        }
        filled += static_cast<std::size_t>(n);
    }
    return channel::hex(raw);
}

std::optional<std::string_view> header(SoupMessageHeaders* headers, const char* name)
{
    const char* value = soup_message_headers_get_one(headers, name);
    return value != nullptr ? std::optional<std::string_view>(value) : std::nullopt;
}

void set_common_headers(SoupServerMessage* message, bool cors)
{
    SoupMessageHeaders* headers = soup_server_message_get_response_headers(message);
    // libsoup 3.2 keeps the server's side of a closed keep-alive connection
    // open for good; one connection per request leaks nothing.
    soup_message_headers_replace(headers, "Connection", "close");
    soup_message_headers_replace(headers, "Cache-Control", "no-store");
    if (cors) {
        soup_message_headers_replace(headers, "Access-Control-Allow-Origin", std::string(channel::page_origin).c_str());
        soup_message_headers_replace(headers, "Vary", "Origin");
    }
}

void answer(SoupServerMessage* message, guint status, const char* type, GBytes* body)
{
    soup_message_headers_replace(soup_server_message_get_response_headers(message), "Content-Type", type);
    soup_message_body_append_bytes(soup_server_message_get_response_body(message), body);
    g_bytes_unref(body);
    soup_server_message_set_status(message, status, nullptr);
}

void answer_failure(SoupServerMessage* message, const std::string& text)
{
    answer(message, SOUP_STATUS_BAD_REQUEST, "application/json", bytes_from_string(json_quote(text)));
}

void on_message_finished(SoupServerMessage* message, gpointer /*data*/) noexcept
{
    g_object_set_data(G_OBJECT(message), finished_key, GINT_TO_POINTER(1));
}

void collect_field(const char* name, const char* value, gpointer fields) noexcept
{
    try {
        static_cast<std::vector<channel::Field>*>(fields)->push_back({name, value});
    } catch (...) {
        // Out of memory: the request is refused for want of its fields.
    }
}

} // namespace

std::unique_ptr<FileChannel> FileChannel::open()
{
    auto secret = make_secret();
    if (!secret) {
        return nullptr;
    }
    std::unique_ptr<FileChannel> channel(new FileChannel());
    channel->m_server = GRef<SoupServer>::adopt(SOUP_SERVER(g_object_new(SOUP_TYPE_SERVER, nullptr)));
    soup_server_add_early_handler(channel->m_server.get(), nullptr, on_headers, channel.get(), nullptr);
    soup_server_add_handler(channel->m_server.get(), nullptr, on_request, channel.get(), nullptr);
    // Loopback only, on a port the system picks.
    GError* raw_error = nullptr;
    auto loopback = GRef<GInetAddress>::adopt(g_inet_address_new_loopback(G_SOCKET_FAMILY_IPV4));
    auto address = GRef<GSocketAddress>::adopt(g_inet_socket_address_new(loopback.get(), 0));
    if (soup_server_listen(channel->m_server.get(), address.get(), SoupServerListenOptions{}, &raw_error) == FALSE) {
        GErrorPtr error(raw_error);
        return nullptr;
    }
    guint port = 0;
    GSList* uris = soup_server_get_uris(channel->m_server.get());
    if (uris != nullptr) {
        port = static_cast<guint>(g_uri_get_port(static_cast<GUri*>(uris->data)));
    }
    g_slist_free_full(uris, reinterpret_cast<GDestroyNotify>(g_uri_unref));
    if (port == 0) {
        return nullptr;
    }
    channel->m_access = {"127.0.0.1:" + std::to_string(port), std::move(*secret)};
    return channel;
}

FileChannel::~FileChannel()
{
    if (m_server) {
        soup_server_disconnect(m_server.get());
    }
}

channel::Verdict FileChannel::verdict_for(SoupServerMessage* message) const
{
    SoupMessageHeaders* headers = soup_server_message_get_request_headers(message);
    const char* method = soup_server_message_get_method(message);
    GUri* uri = soup_server_message_get_uri(message);
    const char* raw_path = g_uri_get_path(uri);
    // The exact path only: a query makes it another one.
    std::string path = raw_path != nullptr ? raw_path : "";
    if (const char* query = g_uri_get_query(uri)) {
        path += '?';
        path += query;
    }
    std::vector<channel::Field> fields;
    soup_message_headers_foreach(headers, collect_field, &fields);
    channel::Request request{method != nullptr ? method : "", path,
                             header(headers, "Origin"), header(headers, "Host"),
                             header(headers, std::string(channel::key_header).c_str())};
    request.ambiguous = fields.empty() || channel::fields_ambiguous(fields);
    return channel::check(request, m_access);
}

// Runs once the headers are in, before the body is read: a request that will
// be refused has its body dropped as it arrives instead of kept whole (libsoup
// reads a body to its end before it answers, whatever the status). Accepted
// requests carry only a few bytes of JSON.
void FileChannel::on_headers(SoupServer* /*server*/, SoupServerMessage* message, const char* /*path*/,
                             GHashTable* /*query*/, gpointer self) noexcept
{
    const auto verdict = static_cast<FileChannel*>(self)->verdict_for(message);
    set_common_headers(message, verdict.cors);
    if (verdict.kind == channel::Verdict::Kind::Command) {
        return;
    }
    soup_message_body_set_accumulate(soup_server_message_get_request_body(message), FALSE);
    if (verdict.kind == channel::Verdict::Kind::Preflight) {
        SoupMessageHeaders* headers = soup_server_message_get_response_headers(message);
        soup_message_headers_replace(headers, "Access-Control-Allow-Methods", "POST");
        soup_message_headers_replace(headers, "Access-Control-Allow-Headers",
                                     ("Content-Type, " + std::string(channel::key_header)).c_str());
        soup_message_headers_replace(headers, "Access-Control-Max-Age", "600");
    }
    // The status set here keeps the request from the handler below.
    soup_server_message_set_status(message, verdict.status, nullptr);
}

void FileChannel::on_request(SoupServer* /*server*/, SoupServerMessage* message, const char* /*path*/,
                             GHashTable* /*query*/, gpointer self) noexcept
{
    try {
        const auto verdict = static_cast<FileChannel*>(self)->verdict_for(message);
        if (verdict.kind != channel::Verdict::Kind::Command) {
            soup_server_message_set_status(message, verdict.status, nullptr);
            return;
        }
        // The named arguments, a few bytes of JSON, parsed as the command
        // scheme parses them, so every error keeps its text.
        GBytesPtr body(soup_message_body_flatten(soup_server_message_get_request_body(message)));
        gsize size = 0;
        const auto* data = static_cast<const char*>(g_bytes_get_data(body.get(), &size));
        auto parsed = command::parse(
            {verdict.command, command::BodyKind::Json, std::string_view(data != nullptr ? data : "", size), std::nullopt});
        if (!parsed) {
            answer_failure(message, parsed.error().message);
            return;
        }
        const auto* read = std::get_if<command::ReadFile>(&*parsed);
        if (read == nullptr) {
            soup_server_message_set_status(message, SOUP_STATUS_NOT_FOUND, nullptr);
            return;
        }
        auto work = std::make_unique<FileWork>();
        work->kind = FileWork::Kind::Read;
        work->path = read->path;
        // The page may go away while the file is read; the message then
        // finishes on its own and must not be answered again.
        g_signal_connect(message, "finished", G_CALLBACK(on_message_finished), nullptr);
        soup_server_message_pause(message);
        auto held = GRef<SoupServerMessage>::retain(message);
        start_file_work(std::move(work), [held](FileWork& done) {
            SoupServerMessage* m = held.get();
            if (g_object_get_data(G_OBJECT(m), finished_key) != nullptr) {
                return;
            }
            try {
                if (done.failure) {
                    answer_failure(m, *done.failure);
                } else if (done.opened) {
                    stream_file(m, std::move(*done.opened));
                    return; // it unpauses the message itself
                } else {
                    answer(m, SOUP_STATUS_OK, "application/octet-stream", bytes_from_string(std::move(done.output)));
                }
            } catch (...) {
                soup_server_message_set_status(m, SOUP_STATUS_INTERNAL_SERVER_ERROR, nullptr);
            }
            soup_server_message_unpause(m);
        });
    } catch (const std::exception& error) {
        answer_failure(message, error.what());
    } catch (...) {
        soup_server_message_set_status(message, SOUP_STATUS_INTERNAL_SERVER_ERROR, nullptr);
    }
}

} // namespace velnor
