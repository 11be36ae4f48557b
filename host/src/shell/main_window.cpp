/*
 * Builds the application's single GTK window around a WebKit view and routes its events. build
 * creates a web context with its own data folders, registers the velnor and ipc schemes, injects
 * the bridge script and connects every signal with this object as user data. The velnor scheme
 * serves bundled assets with a security-policy header, and navigation, new windows and permission
 * requests are refused so the view stays on the page origin. A close click asks the page through a
 * script with a timeout; a missing or true answer, or the timeout, destroys the window, which
 * quits the main loop. File drags from other programs become enter, over, leave and drop events
 * for the page, driven by a phase state machine and an idle source.
 */
#include "main_window.hpp"

#include <cstdio>
#include <cstdlib>

#include "bridge_script.hpp"
#include "core/assets.hpp"
#include "core/json.hpp"
#include "embedded_files.hpp"
#include "responses.hpp"

namespace velnor {
namespace {

// Used only as the folder name under the user data and cache directories in build.
constexpr const char* app_id = "example.velnor.pdf";
constexpr const char* product_name = "Velnor PDF";
// Loaded by show and again after a web process dies; it must pass is_page_uri, or on_decide_policy
// ignores the load.
constexpr const char* start_uri = "velnor://localhost/index.html";
// Kept without a trailing slash so that is_page_uri can match it exactly or followed by a slash.
constexpr std::string_view page_origin = "velnor://localhost";

constexpr int window_width_px = 1280;
constexpr int window_height_px = 840;
// Enforced through the geometry hints in build, not through the default size.
constexpr int min_width_px = 760;
constexpr int min_height_px = 480;

// The page only has to acknowledge a close request (its handler then runs
// on its own time), so a page that has not answered within this time is
// hung or broken, and the user's close wins.
constexpr guint close_answer_timeout_ms = 10'000;

bool is_page_uri(std::string_view uri)
{
    return uri == page_origin || uri.starts_with(std::string(page_origin) + "/");
}

// An interned atom, so targets can be compared by identity with ==.
GdkAtom uri_list_atom()
{
    return gdk_atom_intern_static_string("text/uri-list");
}

// True when the drag source offers a URI list among its targets; drags carrying only text or other
// types are left to WebKit.
bool offers_file_list(GdkDragContext* context)
{
    for (GList* item = gdk_drag_context_list_targets(context); item != nullptr; item = item->next) {
        if (GDK_POINTER_TO_ATOM(item->data) == uri_list_atom()) {
            return true;
        }
    }
    return false;
}

// A drag that started inside the page belongs to WebKit.
bool is_system_drag(GdkDragContext* context)
{
    // GTK returns a source widget only for drags started in this application, so null means
    // another program, such as a file manager.
    return gtk_drag_get_source_widget(context) == nullptr;
}

// Turns the dropped URI list into local file names. URIs that g_filename_from_uri cannot convert
// are skipped, so the result can be shorter than the list or empty, and data without URIs gives an
// empty vector.
std::vector<std::string> dropped_paths(GtkSelectionData* data)
{
    std::vector<std::string> paths;
    GStrv uris = gtk_selection_data_get_uris(data);
    if (uris == nullptr) {
        return paths;
    }
    for (GStrv uri = uris; *uri != nullptr; ++uri) {
        GCharPtr path(g_filename_from_uri(*uri, nullptr, nullptr));
        if (path) {
            paths.emplace_back(path.get());
        }
    }
    // The names were copied into strings above, so the list can be freed here.
    g_strfreev(uris);
    return paths;
}

} // namespace

// Can run before any window exists; the dialog is modal and gtk_dialog_run blocks until the user
// presses OK.
[[noreturn]] void fail_setup(const std::string& message, bool show_dialog)
{
    if (show_dialog) {
        GtkWidget* dialog = gtk_message_dialog_new(nullptr, GTK_DIALOG_MODAL, GTK_MESSAGE_ERROR, GTK_BUTTONS_OK,
                                                   "Could not start the web engine.");
        gtk_message_dialog_format_secondary_text(
            GTK_MESSAGE_DIALOG(dialog),
            "Velnor PDF shows its window with WebKitGTK 4.1 (package libwebkit2gtk-4.1-0).\n\n"
            "Make sure it is installed and works for this user account.");
        gtk_window_set_title(GTK_WINDOW(dialog), "Error");
        gtk_dialog_run(GTK_DIALOG(dialog));
        gtk_widget_destroy(dialog);
    }
    std::fprintf(stderr, "Failed to setup app: %s\n", message.c_str());
    std::fflush(stderr);
    // _Exit runs no destructors or atexit handlers and need not flush streams, hence the explicit
    // flush above.
    std::_Exit(EXIT_FAILURE);
}

MainWindow::MainWindow(Automation automation) : m_automation(automation) {}

// A close answer still in flight is cancelled, so on_close_answer sees the cancellation and
// returns without touching this object.
MainWindow::~MainWindow()
{
    // So that no callback runs into a half-destroyed object.
    for (guint* source : {&m_close_timeout, &m_drag_leave_idle}) {
        if (*source != 0) {
            g_source_remove(*source);
            *source = 0;
        }
    }
    if (m_close_cancellable) {
        g_cancellable_cancel(m_close_cancellable.get());
    }
    // Handlers are disconnected first so that destroying the window here does not run
    // on_window_destroyed, which would write to this object and quit the main loop.
    if (m_window != nullptr) {
        g_signal_handlers_disconnect_by_data(m_view, this);
        g_signal_handlers_disconnect_by_data(m_window, this);
        gtk_widget_destroy(m_window);
    }
    if (m_context) {
        g_signal_handlers_disconnect_by_data(m_context.get(), this);
    }
}

// The constructor is private so every instance goes through build; on failure the unique_ptr
// destroys the partly built object, and the destructor acts only on members that were set.
Result<std::unique_ptr<MainWindow>> MainWindow::create(Automation automation)
{
    std::unique_ptr<MainWindow> window(new MainWindow(automation));
    if (auto built = window->build(); !built) {
        return fail(built.error());
    }
    return window;
}

// The context, schemes and content manager must exist before the view, which takes them as
// construction properties.
Result<void> MainWindow::build()
{
    // The profile folder is the same on every run, so local storage persists.
    GCharPtr data_dir(g_build_filename(g_get_user_data_dir(), app_id, nullptr));
    GCharPtr cache_dir(g_build_filename(g_get_user_cache_dir(), app_id, nullptr));
    auto manager = GRef<WebKitWebsiteDataManager>::adopt(webkit_website_data_manager_new(
        "base-data-directory", data_dir.get(), "base-cache-directory", cache_dir.get(), nullptr));
    m_context = GRef<WebKitWebContext>::adopt(webkit_web_context_new_with_website_data_manager(manager.get()));
    if (!m_context) {
        return fail("cannot create the web context");
    }
    webkit_web_context_set_cache_model(m_context.get(), WEBKIT_CACHE_MODEL_DOCUMENT_VIEWER);

    WebKitSecurityManager* security = webkit_web_context_get_security_manager(m_context.get());
    // Marking velnor secure makes the page a secure context; ipc is also CORS-enabled so the page
    // on the velnor origin can fetch ipc URLs.
    webkit_security_manager_register_uri_scheme_as_secure(security, "velnor");
    webkit_security_manager_register_uri_scheme_as_secure(security, "ipc");
    webkit_security_manager_register_uri_scheme_as_cors_enabled(security, "ipc");
    // this is passed without a destroy notify, so both handlers rely on the object existing while
    // the context serves requests.
    webkit_web_context_register_uri_scheme(m_context.get(), "velnor", on_page_request, this, nullptr);
    webkit_web_context_register_uri_scheme(m_context.get(), "ipc", on_command_request, this, nullptr);

    if (m_automation == Automation::On) {
        webkit_web_context_set_automation_allowed(m_context.get(), TRUE);
        g_signal_connect(m_context.get(), "automation-started", G_CALLBACK(on_automation_started), this);
    }

    m_content = GRef<WebKitUserContentManager>::adopt(webkit_user_content_manager_new());
    const gchar* const allow_list[] = {"velnor://localhost/*", nullptr};
    // When the channel could not be opened, the bridge gets empty strings for its origin and
    // secret.
    m_channel = FileChannel::open();
    const std::string bridge = bridge_script_for({webkit_get_major_version(), webkit_get_minor_version(),
                                                  m_channel ? m_channel->origin() : std::string(),
                                                  m_channel ? m_channel->secret() : std::string()});
    // Injected at document start in the top frame, so the bridge exists before any page script
    // runs; the content manager keeps its own reference, so ours is dropped right after.
    WebKitUserScript* script =
        webkit_user_script_new(bridge.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                               WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, allow_list, nullptr);
    webkit_user_content_manager_add_script(m_content.get(), script);
    webkit_user_script_unref(script);

    // Context, content manager and automation flag are construct-only properties of the view,
    // hence g_object_new instead of a plain constructor.
    m_view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", m_context.get(),
                                          "user-content-manager", m_content.get(),
                                          "is-controlled-by-automation",
                                          m_automation == Automation::On ? TRUE : FALSE, nullptr));
    if (m_view == nullptr) {
        return fail("cannot create the web view");
    }
    WebKitSettings* settings = webkit_web_view_get_settings(m_view);
    // Keeps the web inspector available.
    webkit_settings_set_enable_developer_extras(settings, TRUE);

    m_window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_role(GTK_WINDOW(m_window), "main");
    gtk_window_set_title(GTK_WINDOW(m_window), product_name);
    gtk_window_set_default_size(GTK_WINDOW(m_window), window_width_px, window_height_px);
    gtk_window_set_position(GTK_WINDOW(m_window), GTK_WIN_POS_CENTER);
    GdkGeometry hints{};
    hints.min_width = min_width_px;
    hints.min_height = min_height_px;
    gtk_window_set_geometry_hints(GTK_WINDOW(m_window), nullptr, &hints, GDK_HINT_MIN_SIZE);
    gtk_container_add(GTK_CONTAINER(m_window), GTK_WIDGET(m_view));

    // delete-event goes through the close protocol; destroy clears the pointers and ends the main
    // loop.
    g_signal_connect(m_window, "delete-event", G_CALLBACK(on_delete_event), this);
    g_signal_connect(m_window, "destroy", G_CALLBACK(on_window_destroyed), this);
    g_signal_connect(m_view, "decide-policy", G_CALLBACK(on_decide_policy), this);
    g_signal_connect(m_view, "permission-request", G_CALLBACK(on_permission_request), this);
    g_signal_connect(m_view, "load-changed", G_CALLBACK(on_load_changed), this);
    g_signal_connect(m_view, "web-process-terminated", G_CALLBACK(on_web_process_terminated), this);
    // No gtk_drag_dest_set here: the view is a drop target already, and
    // making it one again breaks drags inside the page.
    g_signal_connect(m_view, "drag-motion", G_CALLBACK(on_drag_motion), this);
    g_signal_connect(m_view, "drag-drop", G_CALLBACK(on_drag_drop), this);
    g_signal_connect(m_view, "drag-data-received", G_CALLBACK(on_drag_data_received), this);
    g_signal_connect(m_view, "drag-leave", G_CALLBACK(on_drag_leave), this);
    return {};
}

void MainWindow::show()
{
    // The load is started before the window appears, and the window is then raised to the front.
    webkit_web_view_load_uri(m_view, start_uri);
    gtk_widget_show_all(m_window);
    gtk_window_present(GTK_WINDOW(m_window));
}

// Destroying the window emits "destroy", which nulls m_window and m_view and quits the main loop;
// a second call does nothing.
void MainWindow::destroy_window()
{
    if (m_window != nullptr) {
        gtk_widget_destroy(m_window);
    }
}

// The payload travels as a string argument, not spliced into the script text, so it needs no
// escaping. The call is fire and forget: no callback, so results and script errors are dropped,
// and after the window is gone it does nothing.
void MainWindow::run_page_script(const char* body, const std::string& payload)
{
    if (m_view == nullptr) {
        return;
    }
    GVariantDict arguments;
    g_variant_dict_init(&arguments, nullptr);
    g_variant_dict_insert(&arguments, "payload", "s", payload.c_str());
    webkit_web_view_call_async_javascript_function(m_view, body, -1, g_variant_dict_end(&arguments), nullptr,
                                                   nullptr, nullptr, nullptr, nullptr);
}

// --- page origin -------------------------------------------------------------

void MainWindow::on_page_request(WebKitURISchemeRequest* request, gpointer self) noexcept
{
    const auto* window = static_cast<MainWindow*>(self);
    const std::string_view uri = webkit_uri_scheme_request_get_uri(request);
    // Requests for any other host get an error response instead of an asset.
    if (!is_page_uri(uri)) {
        respond_error(request, "unknown host");
        return;
    }
    const char* path = webkit_uri_scheme_request_get_path(request);
    // A request without a path is served as "/", and a failed lookup answers with the loader's
    // error message.
    auto asset = load_asset(path != nullptr ? path : "/");
    if (!asset) {
        respond_error(request, asset.error().message);
        return;
    }
    SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
    // Every answer carries the policy: workers take theirs from their own script.
    soup_message_headers_replace(headers, "Content-Security-Policy",
                                 security_policy(PolicyFor::Window, window->m_channel ? window->m_channel->origin()
                                                                                      : std::string())
                                     .c_str());
    // Every successful answer is status 200 with the content type the asset loader reports.
    respond(request, 200, asset->content_type, bytes_from_string(std::move(asset->bytes)), headers);
}

// Both checks must hold: the request comes from this window's view, and that view currently shows
// a page on the page origin; a request from another view or after navigating elsewhere gives
// false.
bool MainWindow::is_trusted_page(WebKitURISchemeRequest* request) const
{
    WebKitWebView* origin_view = webkit_uri_scheme_request_get_web_view(request);
    if (origin_view == nullptr || origin_view != m_view) {
        return false;
    }
    const char* page_uri = webkit_web_view_get_uri(origin_view);
    return page_uri != nullptr && is_page_uri(page_uri);
}

// --- close protocol ----------------------------------------------------------

gboolean MainWindow::on_delete_event(GtkWidget* /*widget*/, GdkEvent* /*event*/, gpointer self) noexcept
{
    auto* window = static_cast<MainWindow*>(self);
    // Further close clicks while the page has not answered are swallowed, so only one request is
    // ever in flight.
    if (window->m_close_pending) {
        return TRUE;
    }
    window->m_close_pending = true;
    // A fresh cancellable per request, replacing the previous one, so cancelling an old request
    // cannot affect a new one.
    window->m_close_cancellable = GRef<GCancellable>::adopt(g_cancellable_new());
    webkit_web_view_call_async_javascript_function(window->m_view, close_request_script, -1, nullptr, nullptr,
                                                   nullptr, window->m_close_cancellable.get(), on_close_answer,
                                                   window);
    // The answer and the timeout race: the answer removes the timeout through
    // finish_close_request, and the timeout cancels the call.
    window->m_close_timeout = g_timeout_add(close_answer_timeout_ms, on_close_timeout, window);
    // The page decides; the window stays for now.
    return TRUE;
}

// Clears the pending flag so a later close click asks the page again, and removes the timeout so
// it cannot fire after the answer.
void MainWindow::finish_close_request()
{
    m_close_pending = false;
    if (m_close_timeout != 0) {
        g_source_remove(m_close_timeout);
        m_close_timeout = 0;
    }
}

void MainWindow::on_close_answer(GObject* source, GAsyncResult* result, gpointer self) noexcept
{
    GError* raw_error = nullptr;
    // The finish call is made even on failure, to collect the result and its error.
    auto value = GRef<JSCValue>::adopt(
        webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(source), result, &raw_error));
    GErrorPtr error(raw_error);
    if (error && g_error_matches(error.get(), G_IO_ERROR, G_IO_ERROR_CANCELLED)) {
        return; // the time-out or the destructor has already acted; `self` may be gone
    }
    auto* window = static_cast<MainWindow*>(self);
    window->finish_close_request();
    // A page that cannot answer (no bridge, script failure) cannot object.
    bool close_now = true;
    // Only a JavaScript boolean counts: false keeps the window, while true, undefined, any other
    // value or a script error closes it. After false, m_close_pending is already clear, so the
    // next click asks again.
    if (value && jsc_value_is_boolean(value.get())) {
        close_now = jsc_value_to_boolean(value.get()) != FALSE;
    }
    if (close_now) {
        window->destroy_window();
    }
}

gboolean MainWindow::on_close_timeout(gpointer self) noexcept
{
    auto* window = static_cast<MainWindow*>(self);
    // Zeroed first because returning G_SOURCE_REMOVE ends the source; finish_close_request and the
    // destructor must not remove it a second time.
    window->m_close_timeout = 0;
    std::fprintf(stderr, "Velnor PDF: the page did not answer the close request within %u ms; closing\n",
                 close_answer_timeout_ms);
    // The late answer then arrives as cancelled and is ignored, so the window is not destroyed
    // twice.
    g_cancellable_cancel(window->m_close_cancellable.get());
    window->m_close_pending = false;
    window->destroy_window();
    return G_SOURCE_REMOVE;
}

// --- drops from the system ---------------------------------------------------

void MainWindow::emit_drag_event(const std::string& type, const std::vector<std::string>* paths,
                                 bool with_position)
{
    // The JSON is assembled by hand with keys in the order type, paths, position, each string
    // passed through json_quote; a drop of two files at (10, 20) gives
    // {"type":…,"paths":[…,…],"position":{"x":10,"y":20}}. The position is the last one noted by
    // file_drag_at.
    std::string payload = R"({"type":)";
    payload += json_quote(type);
    if (paths != nullptr) {
        payload += R"(,"paths":[)";
        for (std::size_t i = 0; i < paths->size(); ++i) {
            if (i != 0) {
                payload += ',';
            }
            payload += json_quote((*paths)[i]);
        }
        payload += "]";
    }
    if (with_position) {
        payload += R"(,"position":{"x":)";
        payload += std::to_string(m_drag_x);
        payload += R"(,"y":)";
        payload += std::to_string(m_drag_y);
        payload += '}';
    }
    payload += "}";
    run_page_script(drag_event_script, payload);
}

void MainWindow::cancel_pending_leave()
{
    // The id is zeroed because GLib may reuse source ids, and a stale id could remove someone
    // else's source.
    if (m_drag_leave_idle != 0) {
        g_source_remove(m_drag_leave_idle);
        m_drag_leave_idle = 0;
    }
}

MainWindow* MainWindow::file_drag_at(GdkDragContext* context, gint x, gint y, gpointer self)
{
    if (!is_system_drag(context) || !offers_file_list(context)) {
        return nullptr;
    }
    auto* window = static_cast<MainWindow*>(self);
    // This is what turns the leave GTK sends before a drop into no leave: the drop's call arrives
    // before the idle runs. A quick re-entry after a leave is covered the same way.
    window->cancel_pending_leave();
    window->m_drag_x = x;
    window->m_drag_y = y;
    return window;
}

gboolean MainWindow::on_drag_motion(GtkWidget* widget, GdkDragContext* context, gint x, gint y, guint time,
                                    gpointer self) noexcept
{
    auto* window = file_drag_at(context, x, y, self);
    if (window == nullptr) {
        // Drags that start in the page, or do not offer files, return FALSE so WebKit handles them
        // as usual.
        return FALSE;
    }
    // The first motion requests the data; while the answer is outstanding (Entering) motions only
    // update the position and status, and once entered each motion sends "over".
    if (!window->m_drag_entered && window->m_drag_phase == DragPhase::None) {
        // "enter" carries the paths, which come with the data.
        window->m_drag_phase = DragPhase::Entering;
        gtk_drag_get_data(widget, context, uri_list_atom(), time);
    } else if (window->m_drag_entered) {
        window->emit_drag_event("over", nullptr, true);
    }
    // Reports a copy action, so the source keeps its files; TRUE claims the motion from WebKit.
    gdk_drag_status(context, GDK_ACTION_COPY, time);
    return TRUE;
}

gboolean MainWindow::on_drag_drop(GtkWidget* widget, GdkDragContext* context, gint x, gint y, guint time,
                                  gpointer self) noexcept
{
    // GTK reports "leave" just before every drop; that one is no real leave, and
    // file_drag_at cancels it.
    auto* window = file_drag_at(context, x, y, self);
    if (window == nullptr) {
        return FALSE;
    }
    // Set even if the enter data is still outstanding: that delivery is then handled as the drop,
    // and the second one finds None and is ignored.
    window->m_drag_phase = DragPhase::Dropping;
    gtk_drag_get_data(widget, context, uri_list_atom(), time);
    return TRUE;
}

void MainWindow::on_drag_data_received(GtkWidget* widget, GdkDragContext* context, gint /*x*/, gint /*y*/,
                                       GtkSelectionData* data, guint /*info*/, guint time, gpointer self) noexcept
{
    // Same filter as the motion and drop handlers, so WebKit keeps drags of its own.
    if (!is_system_drag(context) || !offers_file_list(context)) {
        return;
    }
    // Files from the system never reach the page as a DOM drop.
    g_signal_stop_emission_by_name(widget, "drag-data-received");
    auto* window = static_cast<MainWindow*>(self);
    if (window->m_drag_phase == DragPhase::None) {
        return; // a second delivery for a request already answered
    }
    const auto paths = dropped_paths(data);
    // Enter: the state becomes entered, and the page gets the paths with the current position.
    if (window->m_drag_phase == DragPhase::Entering) {
        window->m_drag_phase = DragPhase::None;
        window->m_drag_entered = true;
        window->emit_drag_event("enter", &paths, true);
        return;
    }
    // Drop: both fields are reset so the next drag starts fresh; the finish reports success
    // without asking the source to delete anything.
    window->m_drag_phase = DragPhase::None;
    window->m_drag_entered = false;
    window->emit_drag_event("drop", &paths, true);
    gtk_drag_finish(context, TRUE, FALSE, time);
}

void MainWindow::on_drag_leave(GtkWidget* widget, GdkDragContext* context, guint /*time*/, gpointer self) noexcept
{
    // Unlike motion, any drag from another program is handled here, whether or not it offers
    // files.
    if (!is_system_drag(context)) {
        return;
    }
    auto* window = static_cast<MainWindow*>(self);
    g_signal_stop_emission_by_name(widget, "drag-leave");
    // Only one leave is ever scheduled; an earlier one is replaced.
    window->cancel_pending_leave();
    // Decided once the current event is handled: a drop may follow at once.
    window->m_drag_leave_idle = g_idle_add(on_drag_left, window);
}

gboolean MainWindow::on_drag_left(gpointer self) noexcept
{
    auto* window = static_cast<MainWindow*>(self);
    // Zeroed first, as the source ends on return.
    window->m_drag_leave_idle = 0;
    // A leave during a drop is ignored; on_drag_data_received resets the state when the data
    // arrives.
    if (window->m_drag_phase == DragPhase::Dropping) {
        return G_SOURCE_REMOVE;
    }
    // Entering counts as entered, so the page gets "leave" even if its "enter" never came; the
    // phase reset to None makes a late data delivery return early.
    const bool was_entered = window->m_drag_entered || window->m_drag_phase == DragPhase::Entering;
    window->m_drag_entered = false;
    window->m_drag_phase = DragPhase::None;
    if (was_entered) {
        window->emit_drag_event("leave", nullptr, false);
    }
    return G_SOURCE_REMOVE;
}

// --- policy and life cycle ---------------------------------------------------

gboolean MainWindow::on_decide_policy(WebKitWebView* /*view*/, WebKitPolicyDecision* decision,
                                      WebKitPolicyDecisionType type, gpointer /*self*/) noexcept
{
    // Responses only follow navigations that already passed the check below, so they go through.
    if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE) {
        return FALSE; // answers to navigations that were allowed
    }
    // The window shows the application and nothing else: links, forms, script
    // and dropped files must never replace it, not even by an empty page
    // (the bridge and the close guard would be gone with it), and never open
    // another window. Addresses go out through open_url.
    bool stays = false;
    if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION) {
        WebKitNavigationAction* action =
            webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
        const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
        // start_uri stays; "about:blank" or any web address is ignored, and a new-window or other
        // non-navigation decision never reaches this check.
        stays = uri != nullptr && is_page_uri(uri);
    }
    if (!stays) {
        webkit_policy_decision_ignore(decision);
        return TRUE;
    }
    return FALSE;
}

gboolean MainWindow::on_permission_request(WebKitWebView* /*view*/, WebKitPermissionRequest* request,
                                           gpointer /*self*/) noexcept
{
    // Every request, whatever kind, is denied; TRUE marks it handled.
    webkit_permission_request_deny(request);
    return TRUE;
}

void MainWindow::on_load_changed(WebKitWebView* /*view*/, WebKitLoadEvent event, gpointer self) noexcept
{
    if (event == WEBKIT_LOAD_FINISHED) {
        // Set on the first finished load and never reset, so it tells an engine that could not
        // start from a page that crashed later.
        static_cast<MainWindow*>(self)->m_page_loaded = true;
    }
}

void MainWindow::on_web_process_terminated(WebKitWebView* view, WebKitWebProcessTerminationReason reason,
                                           gpointer self) noexcept
{
    auto* window = static_cast<MainWindow*>(self);
    const char* why = reason == WEBKIT_WEB_PROCESS_EXCEEDED_MEMORY_LIMIT ? "it ran out of memory" : "it crashed";
    // A crash before any load finished is treated as a start failure: fail_setup shows the dialog
    // and exits.
    if (!window->m_page_loaded) {
        std::string message = "the web engine could not be started: ";
        message += why;
        fail_setup(message, /* show_dialog = */ true);
    }
    std::fprintf(stderr, "Velnor PDF: the page stopped because %s; reloading\n", why);
    // After the first load every crash reloads the start page, however often it happens.
    webkit_web_view_load_uri(view, start_uri);
}

void MainWindow::on_window_destroyed(GtkWidget* /*widget*/, gpointer self) noexcept
{
    auto* window = static_cast<MainWindow*>(self);
    // GTK frees the widgets; nulling the pointers makes run_page_script, destroy_window and the
    // destructor see the window as gone.
    window->m_window = nullptr;
    window->m_view = nullptr;
    // The end of the window ends the main loop and so the application.
    gtk_main_quit();
}

void MainWindow::on_automation_started(WebKitWebContext* /*context*/, WebKitAutomationSession* session,
                                       gpointer self) noexcept
{
    WebKitApplicationInfo* info = webkit_application_info_new();
    webkit_application_info_set_name(info, product_name);
    // Reported to the automation session as the application's version.
    webkit_application_info_set_version(info, 1, 1, 5);
    webkit_automation_session_set_application_info(session, info);
    webkit_application_info_unref(info);
    // Without this handler the session would ask for a new view; it gets this window's view
    // instead.
    g_signal_connect(session, "create-web-view", G_CALLBACK(on_automation_create_view), self);
}

WebKitWebView* MainWindow::on_automation_create_view(WebKitAutomationSession* /*session*/, gpointer self) noexcept
{
    // Null once the window has been destroyed.
    return static_cast<MainWindow*>(self)->m_view;
}

} // namespace velnor
