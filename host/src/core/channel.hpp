// Who may use the file channel: the loopback HTTP listener that carries
// read_file answers from the host to the page in large reads instead of
// thousands of small custom-scheme messages. Any program on
// the machine can connect to a loopback port, so every request must prove it
// comes from our own page: it carries the secret made for this run, from our
// page's origin, to the exact host and port we listen on.
#pragma once

#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace velnor::channel {

// Bytes of randomness in a run's secret (256 bits).
inline constexpr std::size_t secret_bytes = 32;
// The request header that carries the secret.
inline constexpr std::string_view key_header = "x-velnor-key";
inline constexpr std::string_view page_origin = "velnor://localhost";

// Compares in time that depends only on the lengths, so a caller cannot learn
// the secret a byte at a time from how fast it is refused.
[[nodiscard]] bool secrets_equal(std::string_view a, std::string_view b) noexcept;

// Lower-case hexadecimal, two digits per byte.
[[nodiscard]] std::string hex(std::string_view bytes);

// What the listener accepts: its own address as the Host header carries it,
// and the run's secret.
struct Access {
    std::string host; // "127.0.0.1:PORT"
    std::string secret;
};

struct Request {
    std::string_view method;
    std::string_view path; // with "?" and the query when there is one
    std::optional<std::string_view> origin;
    std::optional<std::string_view> host;
    std::optional<std::string_view> key;
    // From fields_ambiguous(): such a request is refused whatever it carries.
    bool ambiguous = false;
};

struct Field {
    std::string_view name;
    std::string_view value;
};

// Whether the header fields could be read two ways: a second Host, Origin,
// key or Content-Length (which one a reader takes decides what is checked), or
// a length beside a chunked transfer coding (where the body ends).
[[nodiscard]] bool fields_ambiguous(std::span<const Field> fields) noexcept;

struct Verdict {
    enum class Kind {
        Refused,   // answer `status` and nothing else
        Preflight, // the engine asks whether our page may send the request
        Command,   // run `command` (read_file)
    };
    Kind kind = Kind::Refused;
    unsigned status = 403;
    std::string_view command;
    // Whether the answer may name our page's origin for the engine to accept
    // it; never for a request that came from anywhere else.
    bool cors = false;
};

[[nodiscard]] Verdict check(const Request& request, const Access& access);

} // namespace velnor::channel
