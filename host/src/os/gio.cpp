// The parts of the OS layer that go through GIO: it knows the desktop's
// default handlers for addresses.
#include <gio/gio.h>

#include "os.hpp"

namespace velnor::os {

Result<void> open_address(const std::string& url)
{
    GError* error = nullptr;
    // Spawns the handler with the address as one argument and returns
    // without waiting for it.
    if (g_app_info_launch_default_for_uri(url.c_str(), nullptr, &error) == FALSE) {
        std::string message = error != nullptr ? error->message : "cannot open the address";
        g_clear_error(&error);
        return fail(std::move(message));
    }
    return {};
}

} // namespace velnor::os
