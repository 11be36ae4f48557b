// The main window: a GTK window holding the web view, the two custom schemes
// (velnor:// for the page, ipc:// for commands), the close protocol and the
// drops from the system.
#pragma once

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <memory>
#include <string>
#include <vector>

#include "core/result.hpp"
#include "file_channel.hpp"
#include "gobject_ptr.hpp"

namespace velnor {

enum class Automation {
    Off,
    On, // WebKitWebDriver may drive the window (--automation only)
};

class MainWindow {
public:
    [[nodiscard]] static Result<std::unique_ptr<MainWindow>> create(Automation automation);
    MainWindow(const MainWindow&) = delete;
    MainWindow& operator=(const MainWindow&) = delete;
    ~MainWindow();

    void show();
    [[nodiscard]] GtkWindow* window() const { return GTK_WINDOW(m_window); }
    [[nodiscard]] WebKitWebView* view() const { return m_view; }

    // Runs script in the page; `payload` reaches it as the variable of that name.
    void run_page_script(const char* body, const std::string& payload);

    void destroy_window();

private:
    explicit MainWindow(Automation automation);
    Result<void> build();

    // Page origin and command transport (ipc.cpp has the commands).
    static void on_page_request(WebKitURISchemeRequest* request, gpointer self) noexcept;
    static void on_command_request(WebKitURISchemeRequest* request, gpointer self) noexcept;
    [[nodiscard]] bool is_trusted_page(WebKitURISchemeRequest* request) const;

    // Close protocol.
    static gboolean on_delete_event(GtkWidget* widget, GdkEvent* event, gpointer self) noexcept;
    static void on_close_answer(GObject* source, GAsyncResult* result, gpointer self) noexcept;
    static gboolean on_close_timeout(gpointer self) noexcept;
    void finish_close_request();

    // Drops from the system.
    static gboolean on_drag_motion(GtkWidget* widget, GdkDragContext* context, gint x, gint y,
                                   guint time, gpointer self) noexcept;
    static gboolean on_drag_drop(GtkWidget* widget, GdkDragContext* context, gint x, gint y,
                                 guint time, gpointer self) noexcept;
    static void on_drag_data_received(GtkWidget* widget, GdkDragContext* context, gint x, gint y,
                                      GtkSelectionData* data, guint info, guint time,
                                      gpointer self) noexcept;
    static void on_drag_leave(GtkWidget* widget, GdkDragContext* context, guint time,
                              gpointer self) noexcept;
    static gboolean on_drag_left(gpointer self) noexcept;
    void emit_drag_event(const std::string& type, const std::vector<std::string>* paths, bool with_position);
    void cancel_pending_leave();
    // The window behind a drag signal when the drag brings files from the system, with
    // any pending leave cancelled and the pointer position noted; null for other drags.
    static MainWindow* file_drag_at(GdkDragContext* context, gint x, gint y, gpointer self);

    // Policy, life cycle.
    static gboolean on_decide_policy(WebKitWebView* view, WebKitPolicyDecision* decision,
                                     WebKitPolicyDecisionType type, gpointer self) noexcept;
    static gboolean on_permission_request(WebKitWebView* view, WebKitPermissionRequest* request,
                                          gpointer self) noexcept;
    static void on_load_changed(WebKitWebView* view, WebKitLoadEvent event, gpointer self) noexcept;
    static void on_web_process_terminated(WebKitWebView* view, WebKitWebProcessTerminationReason reason,
                                          gpointer self) noexcept;
    static void on_window_destroyed(GtkWidget* widget, gpointer self) noexcept;
    static void on_automation_started(WebKitWebContext* context, WebKitAutomationSession* session,
                                      gpointer self) noexcept;
    static WebKitWebView* on_automation_create_view(WebKitAutomationSession* session, gpointer self) noexcept;

    Automation m_automation;
    std::unique_ptr<FileChannel> m_channel; // null when it could not be opened
    GRef<WebKitWebContext> m_context;
    GRef<WebKitUserContentManager> m_content;
    GtkWidget* m_window = nullptr;  // owned by GTK until "destroy"
    WebKitWebView* m_view = nullptr; // owned by m_window
    bool m_page_loaded = false;

    bool m_close_pending = false;
    guint m_close_timeout = 0;
    GRef<GCancellable> m_close_cancellable;

    enum class DragPhase { None, Entering, Dropping };
    DragPhase m_drag_phase = DragPhase::None;
    bool m_drag_entered = false;
    gint m_drag_x = 0;
    gint m_drag_y = 0;
    guint m_drag_leave_idle = 0;
};

// Used when the page cannot be shown at all: tell the user, then leave.
[[noreturn]] void fail_setup(const std::string& message, bool show_dialog);

} // namespace velnor
