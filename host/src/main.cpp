// Velnor PDF desktop host.
//
//   velnor-pdf [--automation] [FILE.pdf]   the window
//   velnor-pdf --serve [PORT]              the web build on http://127.0.0.1:PORT/
//   velnor-pdf --help | --version
#include <gtk/gtk.h>

#include <cstdio>
#include <cstdlib>
#include <exception>
#include <memory>
#include <string>
#include <variant>
#include <vector>

#include "core/command_line.hpp"
#include "shell/main_window.hpp"
#include "shell/serve.hpp"

namespace {

[[noreturn]] void fail_start(const std::string& message)
{
    std::fprintf(stderr, "error while running Velnor PDF: %s\n", message.c_str());
    std::fflush(stderr);
    std::_Exit(EXIT_FAILURE);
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
    // Decided before GTK starts: help and version must answer without a display.
    auto automation = velnor::Automation::Off;
    try {
        const velnor::StartAction action = velnor::decide_start(std::vector<std::string>(argv, argv + argc));
        if (const auto* error = std::get_if<velnor::UsageError>(&action)) {
            std::fprintf(stderr, "velnor-pdf: %s\n\n%s", error->message.c_str(),
                         velnor::usage_text(velnor::default_serve_port).c_str());
            return velnor::usage_exit_status;
        }
        if (std::holds_alternative<velnor::ShowHelp>(action)) {
            std::fputs(velnor::usage_text(velnor::default_serve_port).c_str(), stdout);
            return std::fflush(stdout) == 0 ? EXIT_SUCCESS : EXIT_FAILURE;
        }
        if (std::holds_alternative<velnor::ShowVersion>(action)) {
            std::puts(velnor::version_text().c_str());
            return std::fflush(stdout) == 0 ? EXIT_SUCCESS : EXIT_FAILURE;
        }
        if (const auto* serve = std::get_if<velnor::Serve>(&action)) {
            return velnor::run_server(serve->port.value_or(velnor::default_serve_port));
        }
        if (std::get<velnor::OpenWindow>(action).automation) {
            automation = velnor::Automation::On;
        }
    } catch (const std::exception& error) { // out of memory this early
        std::fprintf(stderr, "error while running Velnor PDF: %s\n", error.what());
        return EXIT_FAILURE;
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
