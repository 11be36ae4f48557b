// Velnor PDF desktop host.
//
//   velnor-pdf [--automation] [FILE.pdf]   the window
//   velnor-pdf --serve [PORT]              the web build on http://127.0.0.1:PORT/
#include <gtk/gtk.h>

#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <string_view>

#include "shell/main_window.hpp"
#include "shell/serve.hpp"

namespace {

[[noreturn]] void fail_start(const std::string& message)
{
    std::fprintf(stderr, "error while running Velnor PDF: %s\n", message.c_str());
    std::fflush(stderr);
    std::_Exit(EXIT_FAILURE);
}

std::uint16_t parse_port(std::string_view text)
{
    unsigned value = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (ec != std::errc() || end != text.data() + text.size() || value > 65535) {
        fail_start("invalid port \"" + std::string(text) + "\" (expected a number from 0 to 65535)");
    }
    return static_cast<std::uint16_t>(value);
}

std::unique_ptr<velnor::MainWindow> main_window;

// The window is made once the main loop runs, as its failures are reported
// as failures of the running application.
gboolean create_window(gpointer data) noexcept
{
    const auto automation = *static_cast<velnor::Automation*>(data);
    auto created = velnor::MainWindow::create(automation);
    if (!created) {
        velnor::fail_setup(created.error().message, /* show_dialog = */ true);
    }
    main_window = std::move(*created);
    main_window->show();
    return G_SOURCE_REMOVE;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc >= 2 && std::string_view(argv[1]) == "--serve") {
        if (argc > 3) {
            fail_start("usage: velnor-pdf --serve [PORT]");
        }
        const std::uint16_t port = argc == 3 ? parse_port(argv[2]) : velnor::default_serve_port;
        return velnor::run_server(port);
    }

    auto automation = velnor::Automation::Off;
    for (int i = 1; i < argc; ++i) {
        if (std::string_view(argv[i]) == "--automation") {
            automation = velnor::Automation::On;
        }
    }

    g_set_prgname("velnor-pdf");
    g_set_application_name("Velnor PDF");
    if (gtk_init_check(&argc, &argv) == FALSE) {
        fail_start("cannot open the display (is DISPLAY or WAYLAND_DISPLAY set?)");
    }
    gtk_window_set_default_icon_name("example.velnor.pdf");

    g_idle_add(create_window, &automation);
    gtk_main();
    main_window.reset();
    return EXIT_SUCCESS;
}
