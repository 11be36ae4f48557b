// The file channel: read_file answers over HTTP on 127.0.0.1, at a port and
// with a secret made for this run. The web engine reads custom-scheme answers
// 8 KiB at a message, which made a 50 MiB file cost thousands of round trips
// between its processes and the host; from a socket it reads 2-4 times faster.
// (Request bodies are the other way round: the command scheme hands them over
// in large reads and stays the faster way for saves.) Only the window's page
// learns the secret, through the bridge script; serve mode never opens it.
#pragma once

#include <libsoup/soup.h>

#include <memory>
#include <string>

#include "core/channel.hpp"
#include "gobject_ptr.hpp"

namespace velnor {

class FileChannel {
public:
    // Null when no secret or no socket could be had; the page then sends
    // its files through the command scheme as before.
    [[nodiscard]] static std::unique_ptr<FileChannel> open();
    FileChannel(const FileChannel&) = delete;
    FileChannel& operator=(const FileChannel&) = delete;
    ~FileChannel();

    // "http://127.0.0.1:PORT", for the page's security policy and the bridge.
    [[nodiscard]] std::string origin() const { return "http://" + m_access.host; }
    [[nodiscard]] const std::string& secret() const { return m_access.secret; }

private:
    FileChannel() = default;
    static void on_headers(SoupServer* server, SoupServerMessage* message, const char* path, GHashTable* query,
                           gpointer self) noexcept;
    static void on_request(SoupServer* server, SoupServerMessage* message, const char* path, GHashTable* query,
                           gpointer self) noexcept;
    [[nodiscard]] channel::Verdict verdict_for(SoupServerMessage* message) const;

    GRef<SoupServer> m_server;
    channel::Access m_access;
};

} // namespace velnor
