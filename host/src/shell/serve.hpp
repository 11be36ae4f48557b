// Serve mode: the embedded front end over plain HTTP on the loopback
// interface, for machines without a display and for the browser build.
#pragma once

#include <cstdint>

namespace velnor {

inline constexpr std::uint16_t default_serve_port = 8080;

// Runs until SIGINT or SIGTERM. Returns the process exit status.
[[nodiscard]] int run_server(std::uint16_t port);

} // namespace velnor
