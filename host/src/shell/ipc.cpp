// The command transport: fetch("ipc://localhost/<command>") from the page.
// Bodies are read asynchronously, file work runs on a worker thread, the other
// commands on the main thread, and every request gets exactly one answer,
// possibly later (dialogs, files).
#include <gio/gunixinputstream.h>

#include <functional>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "core/commands.hpp"
#include "core/json.hpp"
#include "core/paths.hpp"
#include "core/percent.hpp"
#include "file_work.hpp"
#include "main_window.hpp"
#include "os/os.hpp"
#include "responses.hpp"

namespace velnor {
namespace {

// The only origin named in Access-Control-Allow-Origin; cors_headers puts it on every answer this
// transport sends.
constexpr const char* allowed_origin = "velnor://localhost";
// A request URI that does not start with this gets a 404 in on_command_request before its method
// is even looked at.
constexpr std::string_view command_prefix = "ipc://localhost/";
// Large reads keep a big save from costing one main-loop turn per 8 KiB.
constexpr gsize body_chunk_bytes = gsize{4} << 20;
// The first piece for a body whose size the page did not name: 64 KiB. A longer body then grows in
// pieces of body_chunk_bytes.
constexpr gsize initial_body_bytes = gsize{64} << 10;

// Joins the lambdas in run_command into one visitor for std::visit; the deduction guide below lets
// the braces build it without naming the lambda types.
template <typename... Ts>
struct Overloaded : Ts... {
    using Ts::operator()...;
};
template <typename... Ts>
Overloaded(Ts...) -> Overloaded<Ts...>;

// A fresh header set for each answer, handed to respond along with that answer.
SoupMessageHeaders* cors_headers()
{
    SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
    soup_message_headers_replace(headers, "Access-Control-Allow-Origin", allowed_origin);
    return headers;
}

// The body moves into a GBytes without a copy; every answer made here carries the CORS header.
void reply(WebKitURISchemeRequest* request, guint status, std::string_view type, std::string&& body)
{
    respond(request, status, type, bytes_from_string(std::move(body)), cors_headers());
}

void reply_json(WebKitURISchemeRequest* request, std::string&& json)
{
    reply(request, 200, "application/json", std::move(json));
}

// Failures go out as status 400 with the message as a JSON string, so the page reads the error
// text from the body.
void reply_failure(WebKitURISchemeRequest* request, const std::string& message)
{
    reply(request, 400, "application/json", json_quote(message));
}

// A successful command with no value answers JSON null.
void reply_result(WebKitURISchemeRequest* request, const Result<void>& result)
{
    if (result) {
        reply_json(request, "null");
    } else {
        reply_failure(request, result.error().message);
    }
}

// GTK and WebKit call in through C: nothing may throw back out. An
// exception (in practice a failed allocation for a huge file) becomes the
// command's error answer.
template <typename Body>
void guarded(WebKitURISchemeRequest* request, Body&& body) noexcept
{
    try {
        std::forward<Body>(body)();
    } catch (const std::exception& error) {
        // Building the failure answer can itself throw (the message is copied and quoted);
        // respond_error is then the last resort.
        try {
            reply_failure(request, error.what());
        } catch (...) {
            respond_error(request, "out of memory");
        }
    } catch (...) {
        respond_error(request, "internal error");
    }
}

// Everything one command needs while its body is read. A unique_ptr owns it; each asynchronous
// read takes it as callback data and on_body_chunk takes it back, so there is one owner at any
// time and a failed read frees it.
struct CommandCall {
    MainWindow* window = nullptr;
    GRef<WebKitURISchemeRequest> request;
    GRef<GInputStream> body_stream;
    // A raw body stays in the pieces it was read into: joining them, or one
    // buffer sized up front by what the page claims, would cost the main
    // thread a copy or an allocation as large as the claim.
    std::vector<std::string> pieces;
    // When this equals the last piece's size, that piece is full and read_next_chunk adds another
    // before reading.
    gsize used = 0; // bytes in the last piece
    // From Content-Length or the length header; it only sizes the first piece and never caps the
    // body.
    std::optional<std::size_t> size_hint;
    // Filled only for a JSON body; a raw body stays in pieces and moves whole into the write job.
    std::string body; // named arguments, joined once the body is in
    std::string name;
    command::BodyKind kind = command::BodyKind::Json;
    std::optional<std::string> x_path;
};

// --- dialogs -----------------------------------------------------------------

struct DialogCall {
    // Lives until the dialog responds; the signal handler's data owns it and on_dialog_response
    // frees it.
    GRef<WebKitURISchemeRequest> request;
    GRef<GtkFileChooserNative> dialog;
    bool multiple = false;
};

// GTK 3 patterns match letter case exactly; "*.pdf" must also find "Scan.PDF".
std::string any_case_pattern(const std::string& extension)
{
    // Each letter becomes a bracket of both cases, and glob characters are bracketed so they match
    // literally: "pdf" gives "*.[pP][dD][fF]", "mp3" gives "*.[mM][pP]3", "a*" gives "*.[aA][*]".
    std::string pattern = "*.";
    for (const char c : extension) {
        const auto lower = static_cast<char>(g_ascii_tolower(c));
        const auto upper = static_cast<char>(g_ascii_toupper(c));
        if (lower != upper) {
            pattern += '[';
            pattern += lower;
            pattern += upper;
            pattern += ']';
        } else if (c == '*' || c == '?' || c == '[' || c == ']') {
            pattern += '[';
            pattern += c;
            pattern += ']';
        } else {
            pattern += c;
        }
    }
    return pattern;
}

void add_filters(GtkFileChooser* chooser, const std::vector<command::FileFilter>& filters)
{
    for (const auto& filter : filters) {
        GtkFileFilter* gtk_filter = gtk_file_filter_new();
        gtk_file_filter_set_name(gtk_filter, filter.name.c_str());
        for (const auto& extension : filter.extensions) {
            gtk_file_filter_add_pattern(gtk_filter, any_case_pattern(extension).c_str());
        }
        gtk_file_chooser_add_filter(chooser, gtk_filter); // takes the floating reference
    }
}

void on_dialog_response(GtkNativeDialog* /*dialog*/, gint response, gpointer data) noexcept
{
    // Takes back the call released in show_dialog; dropping it releases the request and the
    // dialog. Every response, cancel included, answers once.
    std::unique_ptr<DialogCall> call(static_cast<DialogCall*>(data));
    GtkFileChooser* chooser = GTK_FILE_CHOOSER(call->dialog.get());
    if (response != GTK_RESPONSE_ACCEPT) {
        reply_json(call->request.get(), "null");
        return;
    }
    if (call->multiple) {
        // Several files answer a JSON array of quoted names, for example ["/a/b.txt","/a/c.txt"];
        // an accepted selection with no names gives [].
        std::string list = "[";
        GSList* names = gtk_file_chooser_get_filenames(chooser);
        for (GSList* item = names; item != nullptr; item = item->next) {
            if (item != names) {
                list += ',';
            }
            list += json_quote(static_cast<const char*>(item->data));
        }
        g_slist_free_full(names, g_free);
        list += ']';
        reply_json(call->request.get(), std::move(list));
        return;
    }
    GCharPtr name(gtk_file_chooser_get_filename(chooser));
    // Null when the chooser has no file name to give.
    reply_json(call->request.get(), name ? json_quote(name.get()) : "null");
}

void show_dialog(MainWindow& window, WebKitURISchemeRequest* request, GtkFileChooserAction action,
                 const char* title, const char* accept, const std::vector<command::FileFilter>& filters,
                 bool multiple, const std::optional<std::string>& suggested)
{
    // The request is retained because it is answered later, from the response handler.
    auto call = std::make_unique<DialogCall>();
    call->request = GRef<WebKitURISchemeRequest>::retain(request);
    call->multiple = multiple;
    call->dialog = GRef<GtkFileChooserNative>::adopt(
        gtk_file_chooser_native_new(title, window.window(), action, accept, "_Cancel"));
    GtkFileChooser* chooser = GTK_FILE_CHOOSER(call->dialog.get());
    gtk_file_chooser_set_select_multiple(chooser, multiple ? TRUE : FALSE);
    add_filters(chooser, filters);
    if (action == GTK_FILE_CHOOSER_ACTION_SAVE) {
        gtk_file_chooser_set_do_overwrite_confirmation(chooser, TRUE);
        // Left to itself the dialog opens in the program's working folder.
        const char* documents = g_get_user_special_dir(G_USER_DIRECTORY_DOCUMENTS);
        // save_dialog_place picks the start folder and file name from the suggested path, falling
        // back to Documents or else home; the lambda lets it ask whether a path is a folder.
        const SavePlace place = save_dialog_place(
            suggested.value_or(""), documents != nullptr ? documents : g_get_home_dir(),
            [](const std::string& path) { return g_file_test(path.c_str(), G_FILE_TEST_IS_DIR) == TRUE; });
        if (!place.folder.empty()) {
            gtk_file_chooser_set_current_folder(chooser, place.folder.c_str());
        }
        if (!place.name.empty()) {
            gtk_file_chooser_set_current_name(chooser, place.name.c_str());
        }
    }
    gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(call->dialog.get()), TRUE);
    GtkNativeDialog* dialog = GTK_NATIVE_DIALOG(call->dialog.get());
    // Ownership of call passes to the handler's data here; on_dialog_response takes it back.
    g_signal_connect(dialog, "response", G_CALLBACK(on_dialog_response), call.release());
    gtk_native_dialog_show(dialog);
}

// --- file work ---------------------------------------------------------------

// Holding the request keeps it valid even when the window closes first;
// answering a request whose page is gone is then a no-op for WebKit.
std::function<void(FileWork&)> answer_file_work(GRef<WebKitURISchemeRequest> held)
{
    // The lambda keeps its own reference to the request for as long as the job runs. Cases in
    // order: any failure answers 400; an opened file is streamed; a read without an opened file
    // sends the bytes read; a write answers null.
    return [held = std::move(held)](FileWork& work) {
        WebKitURISchemeRequest* request = held.get();
        guarded(request, [&] {
            if (work.failure) {
                reply_failure(request, *work.failure);
            } else if (work.opened) {
                // The engine reads the file as it needs it; the host holds none of it.
                const auto size = static_cast<gint64>(*work.opened->size());
                auto stream = GRef<GInputStream>::adopt(
                    g_unix_input_stream_new(static_cast<gint>(work.opened->release()), TRUE));
                respond_stream(request, 200, "application/octet-stream", stream.get(), size, cors_headers());
            } else if (work.kind == FileWork::Kind::Read) {
                reply(request, 200, "application/octet-stream", std::move(work.output));
            } else {
                reply_json(request, "null");
            }
        });
    };
}

// --- commands ----------------------------------------------------------------

struct DestroyLater {
    // Returning G_SOURCE_REMOVE makes the idle source run once.
    static gboolean run(gpointer window) noexcept
    {
        static_cast<MainWindow*>(window)->destroy_window();
        return G_SOURCE_REMOVE;
    }
};

void run_command(CommandCall& call)
{
    WebKitURISchemeRequest* request = call.request.get();
    // The x-path view borrows call's string, which outlives the parse.
    const command::Request parsed_request{call.name, call.kind, call.body,
                                          call.x_path ? std::optional<std::string_view>(*call.x_path)
                                                      : std::nullopt};
    // A command that does not parse answers 400 with the parser's message and never reaches the
    // window.
    auto parsed = command::parse(parsed_request);
    if (!parsed) {
        reply_failure(request, parsed.error().message);
        return;
    }
    MainWindow& window = *call.window;
    std::visit(
        Overloaded{
            [&](const command::ReadFile& c) {
                auto work = std::make_unique<FileWork>();
                work->kind = FileWork::Kind::Read;
                work->path = c.path;
                // Passing call.request copies the GRef and adds a reference, so the request
                // outlives call, which is freed once this returns.
                start_file_work(std::move(work), answer_file_work(call.request));
            },
            [&](const command::WriteFile& c) {
                auto work = std::make_unique<FileWork>();
                work->kind = FileWork::Kind::Write;
                work->path = c.path;
                // The raw body's pieces move into the job without a copy. A JSON body's pieces
                // were cleared on arrival, so input is empty then.
                work->input = std::move(call.pieces);
                start_file_work(std::move(work), answer_file_work(call.request));
            },
            [&](const command::StartupFile&) {
                // Null when the command line names no file to open.
                const auto file = choose_launch_file(os::command_line());
                reply_json(request, file ? json_quote(*file) : "null");
            },
            [&](const command::OpenUrl& c) {
                // A URL whose scheme fails the check is answered with that failure and never
                // opened.
                auto checked = check_url_scheme(c.url);
                reply_result(request, checked ? os::open_address(c.url) : checked);
            },
            [&](const command::OpenDialog& c) {
                // Dialog commands answer later, from on_dialog_response.
                show_dialog(window, request,
                            c.directory ? GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER : GTK_FILE_CHOOSER_ACTION_OPEN,
                            "Open", "_Open", c.filters, c.multiple, std::nullopt);
            },
            [&](const command::SaveDialog& c) {
                show_dialog(window, request, GTK_FILE_CHOOSER_ACTION_SAVE, "Save As", "_Save", c.filters,
                            false, c.default_path);
            },
            [&](const command::SetTitle& c) {
                gtk_window_set_title(window.window(), c.title.c_str());
                reply_json(request, "null");
            },
            [&](const command::SetFullscreen& c) {
                if (c.fullscreen) {
                    gtk_window_fullscreen(window.window());
                } else {
                    gtk_window_unfullscreen(window.window());
                }
                reply_json(request, "null");
            },
            [&](const command::DestroyWindow&) {
                // The answer goes first; destroying the window waits for an idle turn of the main
                // loop.
                reply_json(request, "null");
                // After the answer has been handed over.
                g_idle_add(DestroyLater::run, &window);
            },
        },
        *parsed);
}

// Declared ahead because read_next_chunk and on_body_chunk call each other.
void on_body_chunk(GObject* source, GAsyncResult* result, gpointer data) noexcept;

void read_next_chunk(std::unique_ptr<CommandCall> call)
{
    if (call->pieces.empty() || call->used == call->pieces.back().size()) {
        // The first piece fits a body of the size the page named (and one
        // more byte to see its end) up to one piece; a body that goes on gets
        // more pieces as it arrives, whatever was claimed.
        gsize size = body_chunk_bytes;
        if (call->pieces.empty()) {
            // Worked sizes: a hint of 1000 gives a first piece of 1001 bytes, so a 1000-byte body
            // leaves one byte free and the read that returns 0 needs no new piece; a hint of 10
            // MiB gives min(10 MiB + 1, 4 MiB) = 4 MiB; no hint gives 64 KiB.
            size = call->size_hint ? std::min(*call->size_hint + 1, body_chunk_bytes) : initial_body_bytes;
        }
        call->pieces.emplace_back(size, '\0');
        call->used = 0;
    }
    std::string& piece = call->pieces.back();
    const gsize room = piece.size() - call->used;
    GInputStream* stream = call->body_stream.get();
    char* target = piece.data() + call->used;
    // Ownership passes to the read; the target stays valid because call, which owns the piece,
    // travels with it and no piece is added until the read finishes.
    g_input_stream_read_async(stream, target, room, G_PRIORITY_DEFAULT, nullptr, on_body_chunk, call.release());
}

void on_body_chunk(GObject* source, GAsyncResult* result, gpointer data) noexcept
{
    // Reclaimed here, so call is freed on every path that does not hand it to another read.
    std::unique_ptr<CommandCall> call(static_cast<CommandCall*>(data));
    // A separate reference, so guarded can still answer after call has moved on to the next read.
    auto request = call->request;
    guarded(request.get(), [&] {
        GError* raw_error = nullptr;
        const gssize n = g_input_stream_read_finish(G_INPUT_STREAM(source), result, &raw_error);
        GErrorPtr error(raw_error);
        // A failed read answers 400 and stops reading; call is freed when this callback ends.
        if (n < 0) {
            std::string message = "cannot read the request body: ";
            message += error ? error->message : "unknown error";
            reply_failure(call->request.get(), message);
            return;
        }
        // End of the body: the last piece is trimmed to the bytes actually read.
        if (n == 0) {
            if (!call->pieces.empty()) {
                call->pieces.back().resize(call->used);
            }
            // Only JSON arguments are joined into one string; a raw body stays in pieces for the
            // write job.
            if (call->kind == command::BodyKind::Json) {
                for (const auto& piece : call->pieces) {
                    call->body += piece;
                }
                call->pieces.clear();
            }
            // The body stream is released once it is fully read, before the command runs.
            call->body_stream = {};
            run_command(*call);
            return;
        }
        call->used += static_cast<gsize>(n);
        read_next_chunk(std::move(call));
    });
}

} // namespace

void MainWindow::on_command_request(WebKitURISchemeRequest* request, gpointer self) noexcept
{
    guarded(request, [&] {
        auto* window = static_cast<MainWindow*>(self);
        const char* method = webkit_uri_scheme_request_get_http_method(request);
        SoupMessageHeaders* headers = webkit_uri_scheme_request_get_http_headers(request);

        // Only the bridge's own form of request: POST to ipc://localhost/.
        const char* uri = webkit_uri_scheme_request_get_uri(request);
        // Checks run in this order: the prefix, then an OPTIONS preflight, then POST only, then
        // the trusted page; only after all four is a CommandCall made.
        if (uri == nullptr || !std::string_view(uri).starts_with(command_prefix)) {
            reply(request, 404, "application/json", json_quote("commands are only answered at ipc://localhost/"));
            return;
        }
        // OPTIONS is matched in any letter case and answered before the trust check, with a 204
        // that names the allowed method and headers; a max age of 86400 seconds lets the engine
        // keep that answer for a day.
        if (method != nullptr && g_ascii_strcasecmp(method, "OPTIONS") == 0) {
            // Preflight for the x-path and content-type headers.
            SoupMessageHeaders* answer = cors_headers();
            soup_message_headers_replace(answer, "Access-Control-Allow-Methods", "POST");
            soup_message_headers_replace(answer, "Access-Control-Allow-Headers", "Content-Type, x-path");
            soup_message_headers_replace(answer, "Access-Control-Max-Age", "86400");
            respond(request, 204, "text/plain", g_bytes_new(nullptr, 0), answer);
            return;
        }
        // POST is matched exactly, upper case only.
        if (method == nullptr || std::string_view(method) != "POST") {
            SoupMessageHeaders* answer = cors_headers();
            soup_message_headers_replace(answer, "Allow", "POST");
            respond(request, 405, "application/json", bytes_from_string(json_quote("commands are sent with POST")),
                    answer);
            return;
        }
        // Only the application's own page in this window may run commands.
        if (!window->is_trusted_page(request)) {
            reply(request, 403, "application/json", json_quote("commands are only available to the application"));
            return;
        }

        auto call = std::make_unique<CommandCall>();
        call->window = window;
        call->request = GRef<WebKitURISchemeRequest>::retain(request);
        const char* path = webkit_uri_scheme_request_get_path(request);
        std::string_view name = path != nullptr ? path : "";
        // The command name is the path without its leading slash, percent-decoded: "/read_file"
        // gives "read_file".
        if (name.starts_with('/')) {
            name.remove_prefix(1);
        }
        call->name = percent_decode_lossy(name);
        if (headers != nullptr) {
            const char* type = soup_message_headers_get_one(headers, "Content-Type");
            // A prefix match, so a type with parameters after application/octet-stream still
            // counts as a raw body.
            if (type != nullptr && g_str_has_prefix(type, "application/octet-stream")) {
                call->kind = command::BodyKind::Raw;
            }
            if (const char* x_path = soup_message_headers_get_one(headers, "x-path")) {
                call->x_path = x_path;
            }
            const goffset length = soup_message_headers_get_content_length(headers);
            std::optional<std::size_t> known;
            // A Content-Length of 0 counts as unknown here; the length header, read by
            // command::length_hint, is then the only hint.
            if (length > 0) {
                known = static_cast<std::size_t>(length);
            } else if (const char* hint = soup_message_headers_get_one(headers, std::string(command::length_header).c_str())) {
                known = command::length_hint(hint);
            }
            call->size_hint = known;
        }
        call->body_stream = GRef<GInputStream>::adopt(webkit_uri_scheme_request_get_http_body(request));
        // Without a body stream the command runs at once with an empty body.
        if (!call->body_stream) {
            run_command(*call);
            return;
        }
        read_next_chunk(std::move(call));
    });
}

} // namespace velnor
