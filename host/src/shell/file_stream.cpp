#include "file_stream.hpp"

#include <gio/gunixinputstream.h>

#include <algorithm>
#include <cstdint>
#include <optional>

#include "gobject_ptr.hpp"

namespace velnor {
namespace {

constexpr gsize piece_bytes = gsize{4} << 20;
// One piece on the wire while the next is read: enough to keep both busy.
constexpr int max_queued_pieces = 2;

class FileStream {
public:
    FileStream(SoupServerMessage* message, gint fd, std::optional<std::uint64_t> size)
        : m_message(GRef<SoupServerMessage>::retain(message)),
          m_input(GRef<GInputStream>::adopt(g_unix_input_stream_new(fd, TRUE))), m_size(size)
    {
        m_wrote = g_signal_connect(message, "wrote-chunk", G_CALLBACK(on_wrote_chunk), this);
        m_finished = g_signal_connect(message, "finished", G_CALLBACK(on_finished), this);
    }
    FileStream(const FileStream&) = delete;
    FileStream& operator=(const FileStream&) = delete;
    ~FileStream()
    {
        // So no callback reaches a stream that is gone.
        g_signal_handler_disconnect(m_message.get(), m_wrote);
        g_signal_handler_disconnect(m_message.get(), m_finished);
    }

    void start()
    {
        SoupMessageHeaders* headers = soup_server_message_get_response_headers(m_message.get());
        soup_message_headers_replace(headers, "Content-Type", "application/octet-stream");
        if (m_size) {
            soup_message_headers_set_content_length(headers, static_cast<goffset>(*m_size));
        } else {
            soup_message_headers_set_encoding(headers, SOUP_ENCODING_CHUNKED);
        }
        // Written pieces are dropped instead of kept for the whole answer.
        soup_message_body_set_accumulate(soup_server_message_get_response_body(m_message.get()), FALSE);
        soup_server_message_set_status(m_message.get(), SOUP_STATUS_OK, nullptr);
        if (all_read()) {
            finish(); // an empty file
            return;
        }
        read_next();
    }

private:
    [[nodiscard]] bool all_read() const { return m_size && m_sent == *m_size; }

    void read_next()
    {
        if (m_reading || m_gone || m_done || m_queued >= max_queued_pieces) {
            return;
        }
        gsize want = piece_bytes;
        if (m_size) {
            want = static_cast<gsize>(std::min<std::uint64_t>(piece_bytes, *m_size - m_sent));
        }
        m_reading = true;
        g_input_stream_read_bytes_async(m_input.get(), want, G_PRIORITY_DEFAULT, nullptr, on_read, this);
    }

    static void on_read(GObject* source, GAsyncResult* result, gpointer data) noexcept
    {
        auto* self = static_cast<FileStream*>(data);
        self->m_reading = false;
        GError* raw_error = nullptr;
        GBytesPtr piece(g_input_stream_read_bytes_finish(G_INPUT_STREAM(source), result, &raw_error));
        GErrorPtr error(raw_error);
        if (self->m_gone) {
            delete self; // the page went away while the piece was read
            return;
        }
        if (!piece) {
            self->cut();
            return;
        }
        const gsize n = g_bytes_get_size(piece.get());
        if (n == 0) {
            // A regular file that got shorter since it was measured would
            // otherwise leave the page waiting for bytes that never come.
            if (self->m_size) {
                self->cut();
            } else {
                self->finish();
            }
            return;
        }
        self->m_sent += n;
        if (!self->m_size && self->m_sent > command::max_file_bytes) {
            self->cut();
            return;
        }
        soup_message_body_append_bytes(soup_server_message_get_response_body(self->m_message.get()), piece.get());
        ++self->m_queued;
        if (self->all_read()) {
            self->finish();
            return;
        }
        soup_server_message_unpause(self->m_message.get());
        self->read_next();
    }

    static void on_wrote_chunk(SoupServerMessage* /*message*/, gpointer data) noexcept
    {
        auto* self = static_cast<FileStream*>(data);
        self->m_queued = std::max(0, self->m_queued - 1);
        self->read_next();
    }

    static void on_finished(SoupServerMessage* /*message*/, gpointer data) noexcept
    {
        auto* self = static_cast<FileStream*>(data);
        if (self->m_cutting) {
            return; // cut() deletes the stream itself
        }
        self->m_gone = true;
        if (!self->m_reading) {
            delete self;
        }
    }

    void finish()
    {
        m_done = true;
        soup_message_body_complete(soup_server_message_get_response_body(m_message.get()));
        soup_server_message_unpause(m_message.get());
    }

    // The status line is gone already: only a cut connection tells the page
    // that what it got is not the whole file.
    void cut()
    {
        m_done = true;
        m_cutting = true;
        GIOStream* connection = soup_server_message_steal_connection(m_message.get());
        if (connection != nullptr) {
            g_io_stream_close(connection, nullptr, nullptr);
            g_object_unref(connection);
        }
        delete this;
    }

    GRef<SoupServerMessage> m_message;
    GRef<GInputStream> m_input;
    std::optional<std::uint64_t> m_size;
    std::uint64_t m_sent = 0;
    int m_queued = 0;
    bool m_reading = false;
    bool m_gone = false;
    bool m_done = false;
    bool m_cutting = false;
    gulong m_wrote = 0;
    gulong m_finished = 0;
};

} // namespace

void stream_file(SoupServerMessage* message, os::ReadableFile file)
{
    const auto size = file.size();
    auto* stream = new FileStream(message, static_cast<gint>(file.release()), size);
    stream->start();
    // The caller paused the message while the file was opened.
    soup_server_message_unpause(message);
}

} // namespace velnor
