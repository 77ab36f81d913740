/*
 * Shows the interface as a web page in a GTK window and serves what that page asks of the host.
 * Requests on the program's own scheme enter at one handler, which splits them by path into router
 * calls, backup transfers and embedded files; answers that come later keep the request referenced
 * until they are sent. Signals of the view lead to dialogs, print windows or the system's link
 * opener. One State object is the data pointer of nearly all these callbacks, so it must outlive
 * the window. The order is open, then setup, then run_loop, with hooks handing State's functions
 * to the rest of the program.
 */
#include "window_frontend.h"

#include <gio/gunixinputstream.h>
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <iostream>
#include <memory>
#include <stdexcept>

#include "assets.h"
#include "backup_service.h"
#include "config.h"
#include "gobject_ptr.h"
#include "ipc_reply.h"
#include "json_text.h"
#include "page_dialog.h"
#include "paths.h"

namespace pos {
namespace {

// The web process's own memory limit (MB), under which it tries to stay.
constexpr guint kWebProcessMemoryLimitMb = 400;

// Catches only the clicks that would open another window: a link with target _blank, or one
// clicked with Ctrl or Shift. The listener sits on window in the bubbling phase, so a handler of
// the page that calls preventDefault wins. composedPath finds links inside shadow trees, and
// baseVal reads the address of an SVG link. For example, a tel: link with target _blank is posted
// as an opener call, while a plain click on the same link is left to navigation and reaches
// on_decide_policy.
constexpr std::string_view kLinkClickScript = R"JS((function () {
  var schemes = ['http:', 'https:', 'mailto:', 'tel:'];
  function anchorOf(event) {
    var path = typeof event.composedPath === 'function' ? event.composedPath() : [];
    for (var i = 0; i < path.length; i++) {
      var el = path[i];
      if (el && el.nodeType === 1 && String(el.localName).toLowerCase() === 'a') return el;
    }
    return null;
  }
  window.addEventListener('click', function (event) {
    if (event.defaultPrevented || event.button !== 0 || event.metaKey || event.altKey) return;
    var a = anchorOf(event);
    if (!a) return;
    var href = typeof a.href === 'string' ? a.href : (a.href && a.href.baseVal) || a.getAttribute('href');
    if (!href) return;
    var target = typeof a.target === 'string' ? a.target : (a.target && a.target.baseVal) || '';
    if (!(target === '_blank' || event.ctrlKey || event.shiftKey)) return;
    var url;
    try { url = new URL(href, document.baseURI); } catch (e) { return; }
    if (schemes.indexOf(url.protocol) < 0) return;
    event.preventDefault();
    fetch('pos://localhost/ipc', {
      method: 'POST',
      headers: { 'Content-Type': 'application/json' },
      body: JSON.stringify({ cmd: 'plugin:opener|open_url', args: { url: url.href } })
    }).catch(function () {});
  });
})();)JS";

// True when the variable exists, even with an empty value. Without POS_TEST_HOOKS this is always
// false, so the branches that depend on it are never taken.
bool env_is_set(const char* name) {
#ifdef POS_TEST_HOOKS
    return std::getenv(name) != nullptr;
#else
    (void)name;
    return false;
#endif
}

// Like env_is_set but gives the value, null when unset. Callers use the null both as "not under
// test" and as "no such build", so one check covers the two cases.
const char* test_env(const char* name) {
#ifdef POS_TEST_HOOKS
    return std::getenv(name);
#else
    (void)name;
    return nullptr;
#endif
}

// One line on stdout for tests that watch the program (test builds only).
void test_probe_line(const std::string& tag, const std::string& text) {
    // endl flushes, so a test that reads the output through a pipe gets the line at once and not
    // when the buffer fills.
    std::cout << tag << " " << text << std::endl;
}

// A GUri is reference counted, so the pointer gives back one reference and does not free the
// object outright.
struct GUriUnref {
    void operator()(GUri* u) const {
        if (u) g_uri_unref(u);
    }
};
using GUriPtr = std::unique_ptr<GUri, GUriUnref>;

// Compares the parsed parts and not a text prefix, so an address that merely begins like the
// interface's own does not match. A port or user part makes it fail too: with a port of 80 after
// localhost, g_uri_get_port gives 80 and not -1. A text that does not parse, the empty one
// included, gives false.
bool is_pos_localhost(std::string_view uri) {
    GUriPtr parsed(g_uri_parse(std::string(uri).c_str(), G_URI_FLAGS_NONE, nullptr));
    if (!parsed) return false;
    const char* scheme = g_uri_get_scheme(parsed.get());
    const char* host = g_uri_get_host(parsed.get());
    return scheme && host && std::string_view(scheme) == config::kScheme && std::string_view(host) == "localhost" &&
           g_uri_get_port(parsed.get()) == -1 && g_uri_get_userinfo(parsed.get()) == nullptr;
}

// Sends a whole body held in memory. The request is finished here, so a caller must not answer it
// a second time; a caller that answers later must hold its own reference to the request until this
// returns.
void finish(WebKitURISchemeRequest* request, unsigned status, const std::string& content_type,
            std::string body, const std::vector<std::pair<std::string, std::string>>& headers) {
    const gsize length = body.size();
    // The string object itself goes to the heap, because a short text is stored inside the object
    // and its data() would otherwise point into this stack frame. GBytes deletes it when the last
    // reader lets go, which can be after this function has returned.
    auto* heap = new std::string(std::move(body));
    GBytes* bytes = g_bytes_new_with_free_func(heap->data(), heap->size(),
                                               [](gpointer p) { delete static_cast<std::string*>(p); }, heap);
    GObjectPtr<GInputStream> stream(g_memory_input_stream_new_from_bytes(bytes));
    // The stream holds its own reference to the bytes, so dropping this one leaves the stream as
    // the keeper of the body.
    g_bytes_unref(bytes);
    GObjectPtr<WebKitURISchemeResponse> response(webkit_uri_scheme_response_new(stream.get(), length));
    webkit_uri_scheme_response_set_status(response.get(), status, nullptr);
    webkit_uri_scheme_response_set_content_type(response.get(), content_type.c_str());
    SoupMessageHeaders* out = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
    soup_message_headers_replace(out, "Content-Type", content_type.c_str());
    soup_message_headers_replace(out, "X-Content-Type-Options", "nosniff");
    // The caller's headers are applied last and replace earlier ones of the same name, so a caller
    // can override the two set above.
    for (const auto& [name, value] : headers) soup_message_headers_replace(out, name.c_str(), value.c_str());
    webkit_uri_scheme_response_set_http_headers(response.get(), out);  // takes the headers
    webkit_uri_scheme_request_finish_with_response(request, response.get());
}

// no-store keeps answers of calls out of the cache, as the same address gives a different result
// for each call.
void finish_json(WebKitURISchemeRequest* request, unsigned status, const json& body) {
    finish(request, status, "application/json", dump_json(body), {{"Cache-Control", "no-store"}});
}

// The answer of a call, its value passed on without another copy.
void finish_answer(WebKitURISchemeRequest* request, unsigned status, Answer&& answer) {
    // The value stays in separate parts that are chained into one stream, and the length given to
    // WebKit is the sum of them. The stream takes its own reference to each part, so the bytes
    // stay valid after `reply` goes out of scope.
    const IpcReplyBytes reply = ipc_reply(std::move(answer));
    GObjectPtr<GInputStream> stream(g_memory_input_stream_new());
    for (GBytes* part : reply.parts) g_memory_input_stream_add_bytes(G_MEMORY_INPUT_STREAM(stream.get()), part);
    GObjectPtr<WebKitURISchemeResponse> response(webkit_uri_scheme_response_new(stream.get(), reply.size()));
    webkit_uri_scheme_response_set_status(response.get(), status, nullptr);
    webkit_uri_scheme_response_set_content_type(response.get(), "application/json");
    SoupMessageHeaders* out = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
    soup_message_headers_replace(out, "Content-Type", "application/json");
    soup_message_headers_replace(out, "X-Content-Type-Options", "nosniff");
    soup_message_headers_replace(out, "Cache-Control", "no-store");
    webkit_uri_scheme_response_set_http_headers(response.get(), out);  // takes the headers
    webkit_uri_scheme_request_finish_with_response(request, response.get());
}

// The backup document read straight from its file by WebKit.
void finish_document(WebKitURISchemeRequest* request, BackupService::Document& document) {
    // release() hands the descriptor over and TRUE makes the stream close it, so it has a single
    // owner and is closed once. From here on `document` no longer holds the file, but its other
    // fields are still read for the length and the headers.
    GObjectPtr<GInputStream> stream(g_unix_input_stream_new(document.file.release(), TRUE));
    GObjectPtr<WebKitURISchemeResponse> response(
        webkit_uri_scheme_response_new(stream.get(), static_cast<gint64>(document.bytes)));
    webkit_uri_scheme_response_set_status(response.get(), 200, nullptr);
    webkit_uri_scheme_response_set_content_type(response.get(), "application/json");
    SoupMessageHeaders* out = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
    soup_message_headers_replace(out, "X-Content-Type-Options", "nosniff");
    for (const auto& [name, value] : BackupService::download_headers(document))
        soup_message_headers_replace(out, name.c_str(), value.c_str());
    webkit_uri_scheme_response_set_http_headers(response.get(), out);  // takes the headers
    webkit_uri_scheme_request_finish_with_response(request, response.get());
}

// Reads the stream to its end, blocking, and keeps the whole text in memory. A null stream (a
// request without a body) gives an empty text. A read error is thrown, and on_scheme_request turns
// it into a 500 answer.
std::string read_all(GInputStream* stream) {
    std::string out;
    if (!stream) return out;
    char buffer[64 * 1024];
    for (;;) {
        GError* raw = nullptr;
        const gssize n = g_input_stream_read(stream, buffer, sizeof buffer, nullptr, &raw);
        // Takes over the error before any branch, so it is freed on every way out, also when the
        // exception is thrown.
        GErrorPtr error(raw);
        if (n < 0) throw std::runtime_error(std::string("cannot read the request body: ") + error->message);
        if (n == 0) break;
        out.append(buffer, static_cast<size_t>(n));
    }
    return out;
}

// Copies a request body into `fd`; an empty text on success, else the reason.
std::string copy_body(GInputStream* stream, int fd) {
    // No stream counts as an empty body: the result is success and nothing is written to `fd`.
    if (!stream) return {};
    std::vector<char> buffer(1u << 20);
    for (;;) {
        GError* raw = nullptr;
        const gssize n = g_input_stream_read(stream, buffer.data(), buffer.size(), nullptr, &raw);
        GErrorPtr error(raw);
        if (n < 0) return std::string("cannot read the request body: ") + error->message;
        if (n == 0) return {};
        // write may take less than it is given, so the loop goes on from where it stopped. If
        // 1,048,576 bytes were read and the first write takes 700,000, the next is offered the
        // remaining 348,576. An interruption by a signal (EINTR) wrote nothing and is simply tried
        // again.
        for (gssize done = 0; done < n;) {
            const ssize_t w = ::write(fd, buffer.data() + done, static_cast<std::size_t>(n - done));
            if (w < 0 && errno == EINTR) continue;
            if (w < 0) return std::string("cannot keep the uploaded backup: ") + std::strerror(errno);
            done += w;
        }
    }
}

// The value of `name` in the query of `uri`; empty when absent.
std::string query_value(const char* uri, const char* name) {
    // Each step that fails (no address, no parse, no query, no such name) ends in the same empty
    // text, so callers cannot tell an absent value from an empty one. The result is copied into a
    // string before the table that owns the value is freed.
    GUriPtr parsed(uri ? g_uri_parse(uri, G_URI_FLAGS_NONE, nullptr) : nullptr);
    const char* query = parsed ? g_uri_get_query(parsed.get()) : nullptr;
    if (!query) return {};
    const GHashTablePtr params(g_uri_parse_params(query, -1, "&", G_URI_PARAMS_NONE, nullptr));
    if (!params) return {};
    const auto* value = static_cast<const char*>(g_hash_table_lookup(params.get(), name));
    return value ? value : "";
}

// A key that is absent or holds something other than a string gives an empty text, so options sent
// by the page can be read without checking them first.
std::string json_string(const json& options, const char* key) {
    auto it = options.find(key);
    return (it != options.end() && it->is_string()) ? it->get<std::string>() : std::string();
}

// Web addresses and mail/phone links, which belong to the system's own programs.
bool is_outside_address(std::string_view uri) {
    // Owns the text that `s` looks into, so it has to live until the comparisons are done. An
    // address without a scheme gives null here and is compared as an empty text, which matches
    // none of the four.
    GCharPtr scheme(g_uri_parse_scheme(std::string(uri).c_str()));
    const std::string_view s = scheme ? scheme.get() : "";
    return s == "http" || s == "https" || s == "mailto" || s == "tel";
}

// What the main view may load: the interface's own pages, and the inert documents that the page
// makes itself in frames (a blank or srcdoc frame, data: and blob: documents).
bool stays_in_view(std::string_view uri) {
    // The host is checked as well as the scheme: another host on the program's own scheme does not
    // pass here, and its scheme is not among the three accepted below.
    if (is_pos_localhost(uri)) return true;
    GCharPtr scheme(g_uri_parse_scheme(std::string(uri).c_str()));
    const std::string_view s = scheme ? scheme.get() : "";
    return s == "about" || s == "data" || s == "blob";
}

// The monitor under the pointer (the nearest one when the pointer is between monitors).
GdkMonitor* pointer_monitor() {
    GdkDisplay* display = gdk_display_get_default();
    // Without a display there is no monitor to give, so callers must expect null. With a display
    // but no pointer device the position stays 0,0 and the monitor nearest that point is given.
    if (!display) return nullptr;
    int x = 0, y = 0;
    GdkSeat* seat = gdk_display_get_default_seat(display);
    GdkDevice* pointer = seat ? gdk_seat_get_pointer(seat) : nullptr;
    if (pointer) gdk_device_get_position(pointer, nullptr, &x, &y);
    return gdk_display_get_monitor_at_point(display, x, y);
}

}  // namespace

// Decides whether a request may act as the interface: it must come from the main view, that view's
// page and the request must both be on the program's own host, and an Origin header, when sent,
// must equal the program's origin exactly. A document in a frame shares the view's page address,
// so the header is what tells its requests apart: an opaque frame sends "null", which is refused.
bool is_local_call(bool from_main_view, std::string_view page_uri, std::string_view request_uri,
                   const char* origin_header) {
    if (!from_main_view) return false;
    if (!is_pos_localhost(page_uri) || !is_pos_localhost(request_uri)) return false;
    return origin_header == nullptr || std::string_view(origin_header) == config::kOrigin;
}

std::string_view link_click_script() { return kLinkClickScript; }

// Everything the callbacks share. It lives on the heap behind state_, so its address stays the
// same while GTK and WebKit hold it as their data pointer. It must be used on the main thread,
// apart from what run_on_main carries over in emit.
struct WindowFrontend::State final : EventSink {
    Router* router = nullptr;
    BackupService* backup = nullptr;  // owned by the router
    AppContext context;
    GMainLoopPtr loop{g_main_loop_new(nullptr, FALSE)};
    int exit_code = 0;
    // Remembers a quit that comes before the loop runs: g_main_loop_quit has no effect on a loop
    // that is started afterwards, so run_loop looks at this flag first.
    bool quit_requested = false;
    bool probe_done = false;
    // Held only by State, so it ends with State. Work queued by emit keeps a weak pointer to it
    // and can tell whether `this` still exists before touching it.
    std::shared_ptr<bool> alive = std::make_shared<bool>(true);

    GObjectPtr<WebKitWebsiteDataManager> data_manager;
    GObjectPtr<WebKitWebContext> web_context;
    GObjectPtr<WebKitUserContentManager> content_manager;
    GtkWidget* window = nullptr;     // owned by GTK's toplevel list; destroyed in ~State
    WebKitWebView* view = nullptr;   // owned by `window`
    PageLanguage language;           // the interface's, as its page last stated it

    // Runs before the members are released, so the content manager and the web context still exist
    // while the window and its view are taken down.
    ~State() override {
        *alive = false;
        if (content_manager) g_signal_handlers_disconnect_by_data(content_manager.get(), this);
        if (window) {
            // The handlers must go before the window is destroyed. Otherwise the "destroy" handler
            // would run in the middle of this destructor, clear the pointers and call quit. The
            // view is disconnected first as well, because destroying the window takes the view
            // with it.
            g_signal_handlers_disconnect_by_data(window, this);
            if (view) g_signal_handlers_disconnect_by_data(view, this);
            gtk_widget_destroy(window);
        }
    }

    void quit(int code) {
        // The code and the flag are set before the loop is stopped, so run_loop finds both when it
        // returns. A later call replaces the code of an earlier one.
        exit_code = code;
        quit_requested = true;
        g_main_loop_quit(loop.get());
    }

    // Host events reach the page through the bridge's window.__posEmit.
    void emit(const std::string& event, const json& payload) override {
        // Both values are written as JSON, which also quotes and escapes them for use as script
        // arguments. The test for window.__posEmit drops events that arrive before the page has
        // set up its bridge.
        std::string script = "window.__posEmit && window.__posEmit(" + dump_json(event) + ", " +
                             dump_json(payload) + ");";
        std::weak_ptr<bool> weak = alive;
        // The view may only be touched on GTK's main thread, so the script is finished here and
        // only its evaluation is queued.
        run_on_main([this, weak, script = std::move(script)] {
            // The order matters: the weak pointer is tested first, because reading `view` goes
            // through `this`. A null view means the window is not open yet or is already closed,
            // and the event is dropped.
            if (weak.expired() || !view) return;
            webkit_web_view_evaluate_javascript(view, script.c_str(), -1, nullptr, nullptr, nullptr, nullptr,
                                                nullptr);
        });
    }

    // gtk_widget_get_toplevel gives the widget itself when it is in no window yet, so the result
    // is tested before it is used as a window. In that case, and for a null widget, the main
    // window is the parent; null is given only when that is gone too.
    GtkWindow* parent_of(GtkWidget* widget) const {
        GtkWidget* top = widget ? gtk_widget_get_toplevel(widget) : window;
        return GTK_IS_WINDOW(top) ? GTK_WINDOW(top) : (window ? GTK_WINDOW(window) : nullptr);
    }

    // --- the pos:// scheme -------------------------------------------------------------

    static void on_scheme_request(WebKitURISchemeRequest* request, gpointer self) {
        // This is called from C code, through which an exception must not pass, so whatever the
        // handling throws becomes a 500 answer here. Callbacks that run after this has returned
        // are outside its reach and need their own catch.
        try {
            static_cast<State*>(self)->handle_request(request);
        } catch (const std::exception& e) {
            finish_json(request, 500, json{{"ok", false}, {"error", e.what()}});
        }
    }

    // The two special groups of paths are taken out before the method check, since they accept
    // POST and check the method themselves. Whatever remains is looked up among the embedded
    // files, where a missing method counts as GET and an empty path as "/".
    void handle_request(WebKitURISchemeRequest* request) {
        const char* method_raw = webkit_uri_scheme_request_get_http_method(request);
        const std::string method = method_raw ? method_raw : "GET";
        const char* path_raw = webkit_uri_scheme_request_get_path(request);
        const std::string path = path_raw && *path_raw ? path_raw : "/";
        if (path == "/ipc") return handle_ipc(request, method);
        if (path == "/backup/document" || path == "/backup/restore") return handle_backup(request, method, path);
        if (method != "GET" && method != "HEAD")
            return finish(request, 405, "text/plain; charset=utf-8", "Method not allowed", {});
        const assets::EmbeddedFile* file = assets::resolve_in(*context.files, path);
        if (!file) return finish(request, 404, "text/plain; charset=utf-8", "Not found", {});
        std::string body = assets::contents(*file);
        // The unpacked length must match the one recorded for the file; on a mismatch a 500 is
        // sent in place of a partial page or script.
        if (body.size() != file->original_size)
            return finish(request, 500, "text/plain; charset=utf-8", "Corrupt embedded file", {});
        // Only paths that begin with /assets/ may be kept for a year (31,536,000 seconds) without
        // asking again, so such a file must get a new name when its content changes. Others, such
        // as the entry page, are checked again at each use and so pick up a new build.
        finish(request, 200, std::string(file->mime), std::move(body),
               {{"Content-Security-Policy", context.content_security_policy},
                {"Cache-Control",
                 file->path.rfind("/assets/", 0) == 0 ? "max-age=31536000, immutable" : "no-cache"}});
    }

    // The null test is needed because `view` is null once the window is gone: a request without a
    // view would otherwise compare equal to it and count as the main view.
    bool from_main_view(WebKitURISchemeRequest* request) const {
        WebKitWebView* from = webkit_uri_scheme_request_get_web_view(request);
        return from != nullptr && from == view;
    }

    bool is_local(WebKitURISchemeRequest* request) const {
        WebKitWebView* from = webkit_uri_scheme_request_get_web_view(request);
        const char* page_uri = from ? webkit_web_view_get_uri(from) : nullptr;
        const char* request_uri = webkit_uri_scheme_request_get_uri(request);
        SoupMessageHeaders* headers = webkit_uri_scheme_request_get_http_headers(request);
        const char* origin_header = headers ? soup_message_headers_get_one(headers, "Origin") : nullptr;
        // Missing addresses are passed as empty texts, which is_local_call refuses. A missing
        // Origin header stays null, as it has a meaning of its own there: not sent, and so not
        // compared.
        return is_local_call(from_main_view(request), page_uri ? page_uri : "", request_uri ? request_uri : "",
                             origin_header);
    }

    // The backup document as a download (GET /backup/document?date=&id=), and a restore of a document
    // sent as the body (POST /backup/restore?id=), which is answered as an IPC call.
    void handle_backup(WebKitURISchemeRequest* request, const std::string& method, const std::string& path) {
        // A router without a backup service leaves `backup` null, and such a request gets the same
        // 403 as one from outside.
        if (!is_local(request) || !backup)
            return finish_json(request, 403, json{{"ok", false}, {"error", "Refused: " + path + " from outside the interface"}});
        const char* uri = webkit_uri_scheme_request_get_uri(request);
        const std::string id = BackupService::work_id(query_value(uri, "id"));
        if (path == "/backup/restore") {
            if (method != "POST") return finish_json(request, 405, json{{"ok", false}, {"error", "Refused: a restore is sent with POST"}});
            std::string error;
            UniqueFd file = backup->upload_file(error);
            GObjectPtr<GInputStream> body(webkit_uri_scheme_request_get_http_body(request));
            // upload_file reports its own failure in `error`, so the body is copied only when
            // there is a file and one check below covers both steps. The copy runs to its end
            // before the restore starts.
            if (file) error = copy_body(body.get(), file.get());
            // A failure is sent with status 200, as for an IPC call: the page reads success or
            // failure from the body and not from the status.
            if (!error.empty()) return finish_answer(request, 200, Answer::failure(error));
            g_object_ref(request);
            // The extra reference taken above keeps the request alive until the restore has ended;
            // the callback drops it after answering. The callback must therefore run exactly once.
            backup->restore(std::move(file), id, [request](Answer answer) {
                finish_answer(request, 200, std::move(answer));
                g_object_unref(request);
            });
            return;
        }
        if (method != "GET") return finish_json(request, 405, json{{"ok", false}, {"error", "Refused: a document is fetched with GET"}});
        g_object_ref(request);
        // The callback holds the service and not `this`, so it uses nothing of State when the
        // document is ready.
        BackupService* service = backup;
        backup->build_document(query_value(uri, "date"), id,
                               [request, service, id](std::optional<BackupService::Document> document, std::string error) {
                                   // Each outcome is reported to the service as well as to the
                                   // page: a failure with its reason and no document, a success
                                   // with the document and an empty error.
                                   if (!document) {
                                       service->download_ended(id, nullptr, error);
                                       finish_json(request, 500, json{{"ok", false}, {"error", error}});
                                   } else {
                                       // The order matters: finish_document moves the file out of
                                       // `document`, so download_ended gets the description of the
                                       // document without its file, after the response has been
                                       // handed to WebKit.
                                       finish_document(request, *document);
                                       service->download_ended(id, &*document, {});
                                   }
                                   g_object_unref(request);
                               });
    }

    // Reads a call of the form {"cmd": string, "args": object}, passes it to the router and sends
    // the answer whenever it comes. Faults in the form are answered here with 400 and never reach
    // the router.
    void handle_ipc(WebKitURISchemeRequest* request, const std::string& method) {
        if (method != "POST")
            return finish_json(request, 405, json{{"ok", false}, {"error", "Refused: IPC calls must be POST"}});
        const bool from_main = from_main_view(request);
        const bool local = is_local(request);

        GObjectPtr<GInputStream> body_stream(webkit_uri_scheme_request_get_http_body(request));
        const std::string body = read_all(body_stream.get());
        json call;
        try {
            call = parse_json(body);
        } catch (const JsonTextError& e) {
            return finish_json(request, 400, json{{"ok", false}, {"error", std::string("Invalid IPC request: ") + e.what()}});
        }
        // The checks run from left to right, so contains and the index are only used on an object.
        // A text such as [] or {"cmd": 5} is valid JSON and still ends here.
        if (!call.is_object() || !call.contains("cmd") || !call["cmd"].is_string())
            return finish_json(request, 400, json{{"ok", false},
                                                  {"error", "Invalid IPC request: expected {\"cmd\": string, "
                                                            "\"args\": object}"}});
        const std::string cmd = call["cmd"].get<std::string>();
        // Absent and null arguments both become {}, so {"cmd": "x"} and {"cmd": "x", "args": null}
        // are the same call. Other types, such as an array, are passed on as they are.
        json args = call.contains("args") ? std::move(call["args"]) : json::object();
        if (args.is_null()) args = json::object();

        // A refusal of the origin is still answered by the router, so the text is the same everywhere.
        const unsigned status = local ? 200 : 403;
        // The label and the locality are separate: a call from the main view whose origin does not
        // match still carries the window's label, but with `local` false. Calls from other views
        // are all labelled "popup".
        CallOrigin origin{from_main ? context.window.label : std::string("popup"), local};
        g_object_ref(request);
        // The answer may come long after on_scheme_request has returned, so exceptions are caught
        // inside the callback. The reference is dropped after the catch and thus on both ways out.
        router->invoke(cmd, std::move(args), origin, [request, status](Answer answer) {
            try {
                finish_answer(request, status, std::move(answer));
            } catch (const std::exception& e) {
                finish_json(request, 500, json{{"ok", false}, {"error", e.what()}});
            }
            g_object_unref(request);
        });
    }

    // --- page dialogs ----------------------------------------------------------------------

    static gboolean on_script_dialog(WebKitWebView* from, WebKitScriptDialog* dialog, gpointer self) {
        return static_cast<State*>(self)->script_dialog(from, dialog);
    }

    // Returning FALSE leaves the other kinds of dialog, such as prompt(), to WebKit. TRUE means
    // that the dialog is dealt with here, either already answered (the test branch) or kept open
    // by a reference until the user answers.
    gboolean script_dialog(WebKitWebView* from, WebKitScriptDialog* dialog) {
        const WebKitScriptDialogType type = webkit_script_dialog_get_dialog_type(dialog);
        if (type != WEBKIT_SCRIPT_DIALOG_ALERT && type != WEBKIT_SCRIPT_DIALOG_CONFIRM) return FALSE;
        const bool confirm = type == WEBKIT_SCRIPT_DIALOG_CONFIRM;
        const char* message = webkit_script_dialog_get_message(dialog);
        if (const char* answer = test_env("POS_TEST_CONFIRM")) {
            // Any value other than "yes" answers no. No reference is taken in this branch, so
            // WebKit closes the dialog when the handler returns and the page goes on at once.
            const bool yes = std::strcmp(answer, "yes") == 0;
            test_probe_line("POS_TEST_DIALOG", json{{"type", confirm ? "confirm" : "alert"},
                                                    {"message", message ? message : ""}}.dump());
            if (confirm) webkit_script_dialog_confirm_set_confirmed(dialog, yes);
            return TRUE;
        }
        // The page waits until the dialog is closed, so confirm() answers before the caller goes on.
        webkit_script_dialog_ref(dialog);
        // Returns while the box is still on screen. The parent is the window of the view that
        // asked, so a question from a print window appears over that window and not over the main
        // one.
        GtkWidget* box = show_page_dialog(parent_of(GTK_WIDGET(from)), context.window.title, message ? message : "",
                                          confirm, language, [dialog, confirm](bool yes) {
                                              // An alert has no result to set, so the call is
                                              // limited to confirm. The result must be in place
                                              // before the close, which lets the page's script
                                              // continue, and the reference is dropped last.
                                              if (confirm) webkit_script_dialog_confirm_set_confirmed(dialog, yes);
                                              webkit_script_dialog_close(dialog);
                                              webkit_script_dialog_unref(dialog);
                                          });
        if (env_is_set("POS_TEST_DIALOG_LOOK")) test_probe_line("POS_TEST_DIALOG_LOOK", dialog_look(box).dump());
        return TRUE;
    }

    // What a shown dialog looks like to the one who reads it: its direction and its buttons' texts.
    static json dialog_look(GtkWidget* box) {
        json buttons = json::array();
        for (const gint response : {GTK_RESPONSE_NO, GTK_RESPONSE_YES, GTK_RESPONSE_OK}) {
            // Gives null for a response the dialog does not have, so the list holds only the
            // buttons present, in the fixed order no, yes, ok whatever their order on screen.
            GtkWidget* button = gtk_dialog_get_widget_for_response(GTK_DIALOG(box), response);
            if (button && GTK_IS_BUTTON(button)) buttons.push_back(gtk_button_get_label(GTK_BUTTON(button)));
        }
        GtkWidget* area = gtk_message_dialog_get_message_area(GTK_MESSAGE_DIALOG(box));
        const auto dir = [](GtkWidget* w) { return gtk_widget_get_direction(w) == GTK_TEXT_DIR_RTL ? "rtl" : "ltr"; };
        return json{{"direction", dir(box)}, {"messageDirection", dir(area)}, {"buttons", buttons}};
    }

    // Handles the message of the language script, for example "en|ltr". A message that is not a
    // string is ignored and the last known language stays; until the first message comes,
    // PageLanguage's defaults apply (Arabic, right to left).
    static void on_page_language(WebKitUserContentManager*, WebKitJavascriptResult* result, gpointer self) {
        JSCValue* value = webkit_javascript_result_get_js_value(result);
        if (!value || !jsc_value_is_string(value)) return;
        GCharPtr text(jsc_value_to_string(value));
        static_cast<State*>(self)->language = parse_page_language(text ? text.get() : "");
    }

    void message_box(const std::string& title, const std::string& message) {
        if (env_is_set("POS_TEST_CONFIRM")) {
            test_probe_line("POS_TEST_DIALOG", json{{"type", "message"}, {"title", title}, {"message", message}}.dump());
            return;
        }
        // Shown as an alert, with one button, over the main window. The caller does not wait and
        // is not told when the box is closed, so the answer is ignored.
        show_page_dialog(parent_of(nullptr), title.empty() ? context.window.title : title, message, false, language,
                         [](bool) {});
    }

    // The save dialog (a new or replaced file) or the open dialog (one existing file).
    void file_dialog(bool save, const json& options, std::function<void(std::optional<std::string>)> answer) {
        // In a test the variable stands in for the user: its value is the chosen path and an empty
        // value is a cancel. The answer is then given before this function returns, whereas the
        // real dialog answers later from the main loop, so callers must cope with both.
        if (const char* chosen = test_env(save ? "POS_TEST_SAVE_PATH" : "POS_TEST_OPEN_PATH")) {
            if (*chosen) answer(std::string(chosen));
            else answer(std::nullopt);
            return;
        }
        const std::string title = json_string(options, "title");
        GtkWidget* chooser = gtk_file_chooser_dialog_new(
            title.empty() ? nullptr : title.c_str(), parent_of(nullptr),
            save ? GTK_FILE_CHOOSER_ACTION_SAVE : GTK_FILE_CHOOSER_ACTION_OPEN, "_Cancel", GTK_RESPONSE_CANCEL,
            save ? "_Save" : "_Open", GTK_RESPONSE_ACCEPT, nullptr);
        gtk_window_set_modal(GTK_WINDOW(chooser), TRUE);
        auto* file_chooser = GTK_FILE_CHOOSER(chooser);
        // With this set, GTK asks before an existing file is chosen, so a path that comes back
        // from the save dialog may be replaced without asking again.
        if (save) gtk_file_chooser_set_do_overwrite_confirmation(file_chooser, TRUE);
        const std::filesystem::path default_path = json_string(options, "defaultPath");
        if (save && !default_path.empty()) {
            // The folder is used only if it exists, and the name is proposed either way.
            // "/data/out/a.json" opens in /data/out with a.json filled in; a bare "a.json" has no
            // parent path and sets only the name.
            if (default_path.has_parent_path() && std::filesystem::is_directory(default_path.parent_path()))
                gtk_file_chooser_set_current_folder(file_chooser, default_path.parent_path().c_str());
            if (default_path.has_filename()) gtk_file_chooser_set_current_name(file_chooser, default_path.filename().c_str());
        }
        if (auto filters = options.find("filters"); filters != options.end() && filters->is_array()) {
            for (const json& f : *filters) {
                if (!f.is_object()) continue;
                GtkFileFilter* filter = gtk_file_filter_new();
                const std::string name = json_string(f, "name");
                std::string patterns;
                if (auto exts = f.find("extensions"); exts != f.end() && exts->is_array()) {
                    for (const json& e : *exts) {
                        if (!e.is_string()) continue;
                        const std::string pattern = "*." + e.get<std::string>();
                        gtk_file_filter_add_pattern(filter, pattern.c_str());
                        patterns += (patterns.empty() ? "" : " ") + pattern;
                    }
                }
                // A filter without a name shows its patterns: the extensions json and txt give
                // "*.json *.txt". Entries that are not strings have been skipped above and appear
                // in neither.
                gtk_file_filter_set_name(filter, name.empty() ? patterns.c_str() : name.c_str());
                gtk_file_chooser_add_filter(file_chooser, filter);  // takes the floating filter
            }
        }
        // A C signal carries only a pointer, so the function is moved to the heap. The response
        // handler takes it into a unique_ptr and frees it after the reply; as it also destroys the
        // dialog, it runs once.
        auto* pending = new std::function<void(std::optional<std::string>)>(std::move(answer));
        g_signal_connect(chooser, "response", G_CALLBACK(+[](GtkDialog* d, gint response, gpointer data) {
                             std::unique_ptr<std::function<void(std::optional<std::string>)>> reply(
                                 static_cast<std::function<void(std::optional<std::string>)>*>(data));
                             std::optional<std::string> path;
                             // Cancel, Escape and closing the dialog all arrive as other responses
                             // and leave `path` empty, as does a chosen file without a local path.
                             if (response == GTK_RESPONSE_ACCEPT) {
                                 GCharPtr name(gtk_file_chooser_get_filename(GTK_FILE_CHOOSER(d)));
                                 if (name) path = std::string(name.get());
                             }
                             // The path has been copied out by now. The dialog goes before the
                             // reply is given, so whatever the reply does, even showing another
                             // dialog, happens without this modal one in the way.
                             gtk_widget_destroy(GTK_WIDGET(d));
                             (*reply)(std::move(path));
                         }),
                         pending);
        gtk_widget_show(chooser);
    }

    // --- new windows ------------------------------------------------------------------------

    static GtkWidget* on_create(WebKitWebView* from, WebKitNavigationAction* action, gpointer self) {
        return static_cast<State*>(self)->create_window(from, action);
    }

    // Sorts requests for a new window by address: an empty or about:blank one gets a print window,
    // an outside address goes to the system, and anything else is refused with a line on stderr.
    // Null tells WebKit that no window was made, so the page's window.open gives null also when
    // the address was opened outside.
    GtkWidget* create_window(WebKitWebView* from, WebKitNavigationAction* action) {
        WebKitURIRequest* request = webkit_navigation_action_get_request(action);
        const char* uri_raw = request ? webkit_uri_request_get_uri(request) : nullptr;
        const std::string uri = uri_raw ? uri_raw : "";
        if (uri.empty() || uri == "about:blank") return open_print_window(from);
        if (!open_outside(uri)) std::cerr << "[window] refused to open a window for " << uri << std::endl;
        return nullptr;
    }

    // External addresses go to the system's handler through the link-opening service; false for
    // anything else, which is not opened at all.
    bool open_outside(const std::string& uri) {
        if (!is_outside_address(uri)) return false;
        // The call is made in the main window's name and as local, because the host makes it and
        // not the page. The callback holds only a copy of the address, so it does not depend on
        // State being alive when the answer comes.
        router->invoke("plugin:opener|open_url", json{{"url", uri}}, CallOrigin{context.window.label, true},
                       [uri](Answer a) {
                           if (!a.ok) std::cerr << "[window] cannot open " << uri << ": " << a.value << std::endl;
                       });
        return true;
    }

    // --- navigation of the main view -----------------------------------------------------------

    // The interface is never replaced: a dropped file or link, a plain link or a script that would
    // take the main view to another address is refused (web addresses open in the system's
    // browser instead), so the sale on screen stays.
    static gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                                     gpointer self) {
        // FALSE leaves the decision to WebKit. New windows are decided in create_window, and
        // responses are not judged here.
        if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION) return FALSE;
        WebKitNavigationAction* action =
            webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
        WebKitURIRequest* request = action ? webkit_navigation_action_get_request(action) : nullptr;
        const char* uri_raw = request ? webkit_uri_request_get_uri(request) : nullptr;
        const std::string uri = uri_raw ? uri_raw : "";
        if (stays_in_view(uri)) return FALSE;
        // The navigation is ignored first, and TRUE then tells WebKit that the decision has been
        // made. An empty address also gets this far, since stays_in_view accepts no address
        // without a scheme, and it is refused with a log line.
        webkit_policy_decision_ignore(decision);
        if (!static_cast<State*>(self)->open_outside(uri))
            std::cerr << "[window] refused navigation to " << uri << std::endl;
        return TRUE;
    }

    // A blank window that the page writes a print document into; printing uses WebKit's dialog.
    GtkWidget* open_print_window(WebKitWebView* from) {
        // WebKit needs the view returned from "create" to be related to the one that asked; they
        // share the web process, which is what lets the opener write into the new document. Only
        // the view is made here; its window follows at ready-to-show, when the requested size is
        // known.
        GtkWidget* popup_view = webkit_web_view_new_with_related_view(from);
        g_signal_connect(popup_view, "script-dialog", G_CALLBACK(&State::on_script_dialog), this);
        // A print window can ask for windows of its own, which go through the same sorting as
        // those of the main view.
        g_signal_connect(popup_view, "create", G_CALLBACK(&State::on_create), this);
        g_signal_connect(popup_view, "ready-to-show", G_CALLBACK(+[](WebKitWebView* v, gpointer self) {
                             auto* state = static_cast<State*>(self);
                             GtkWidget* popup = gtk_window_new(GTK_WINDOW_TOPLEVEL);
                             if (state->window) gtk_window_set_transient_for(GTK_WINDOW(popup), GTK_WINDOW(state->window));
                             // The size the page asked for (window.open's width and height), else 800 by 600.
                             GdkRectangle asked = {};
                             webkit_window_properties_get_geometry(webkit_web_view_get_window_properties(v), &asked);
                             // Each side falls back on its own: a request with a width of 300 and
                             // no height gives 300 by 600.
                             gtk_window_set_default_size(GTK_WINDOW(popup), asked.width > 0 ? asked.width : 800,
                                                         asked.height > 0 ? asked.height : 600);
                             gtk_window_set_position(GTK_WINDOW(popup), GTK_WIN_POS_CENTER_ON_PARENT);
                             const char* title = webkit_web_view_get_title(v);
                             // The title may have been set before the window existed, when the
                             // title handler below had no window to name. It is read once here for
                             // that reason, and an empty one gives way to the main window's title.
                             gtk_window_set_title(GTK_WINDOW(popup), title && *title ? title : state->context.window.title.c_str());
                             gtk_container_add(GTK_CONTAINER(popup), GTK_WIDGET(v));
                             gtk_widget_show_all(popup);
                         }),
                         this);
        // The print document names its window.
        g_signal_connect(popup_view, "notify::title", G_CALLBACK(+[](WebKitWebView* v, GParamSpec*, gpointer) {
                             GtkWidget* top = gtk_widget_get_toplevel(GTK_WIDGET(v));
                             const char* title = webkit_web_view_get_title(v);
                             // Before ready-to-show the view is its own toplevel and not a window,
                             // so the change is skipped then. An empty title leaves the current
                             // one in place.
                             if (GTK_IS_WINDOW(top) && title && *title) gtk_window_set_title(GTK_WINDOW(top), title);
                         }),
                         nullptr);
        g_signal_connect(popup_view, "close", G_CALLBACK(+[](WebKitWebView* v, gpointer) {
                             GtkWidget* top = gtk_widget_get_toplevel(GTK_WIDGET(v));
                             // When the script closes the window before it was shown there is no
                             // toplevel window yet, so the view itself is destroyed.
                             gtk_widget_destroy(GTK_WIDGET(GTK_IS_WINDOW(top) ? top : GTK_WIDGET(v)));
                         }),
                         nullptr);
        return popup_view;
    }

    // --- test probe -----------------------------------------------------------------------------

    static void on_load_changed(WebKitWebView* v, WebKitLoadEvent event, gpointer self) {
        auto* state = static_cast<State*>(self);
        // A reload finishes loading again; the flag keeps the probe to a single run.
        if (event != WEBKIT_LOAD_FINISHED || state->probe_done) return;
        const char* probe = test_env("POS_TEST_PROBE");
        if (!probe) return;
        state->probe_done = true;
        test_probe_line("POS_TEST_LOADED", webkit_web_view_get_uri(v));
        // The probe's text is run as the body of an async function, so it can await and must
        // return its result. That result is printed as JSON in the callback, after this handler
        // has returned.
        webkit_web_view_call_async_javascript_function(
            v, probe, -1, nullptr, nullptr, nullptr, nullptr,
            +[](GObject* source, GAsyncResult* result, gpointer) {
                GError* raw = nullptr;
                JSCValue* value = webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(source),
                                                                                        result, &raw);
                GErrorPtr error(raw);
                // No value means that the script failed or its promise was rejected. A probe that
                // returns nothing does give a value, which has no JSON form and is printed as
                // "undefined".
                if (!value) {
                    test_probe_line("POS_TEST_PROBE_ERROR", error ? error->message : "unknown error");
                    return;
                }
                GObjectPtr<JSCValue> owned(value);
                GCharPtr text(jsc_value_to_json(value, 0));
                test_probe_line("POS_TEST_PROBE", text ? text.get() : "undefined");
            },
            nullptr);
    }
};

WindowFrontend::WindowFrontend() : state_(std::make_unique<State>()) {}
// Defined here, where State is a complete type, as unique_ptr needs that to delete it.
WindowFrontend::~WindowFrontend() = default;

// The hooks keep a bare pointer to State, so they must not be called once this frontend is
// destroyed. Events sent before the window is open are dropped in emit.
FrontendHooks WindowFrontend::hooks() {
    State* s = state_.get();
    FrontendHooks hooks;
    hooks.events = s;
    hooks.save_dialog = [s](const json& options, std::function<void(std::optional<std::string>)> answer) {
        s->file_dialog(true, options, std::move(answer));
    };
    hooks.open_dialog = [s](const json& options, std::function<void(std::optional<std::string>)> answer) {
        s->file_dialog(false, options, std::move(answer));
    };
    hooks.message_box = [s](const std::string& title, const std::string& message) { s->message_box(title, message); };
    hooks.quit = [s](int code) { s->quit(code); };
    return hooks;
}

void WindowFrontend::open(const AppContext& context, Router& router) {
    // From here on the order is: the context with its scheme handler, then the content manager
    // with its scripts, then the view built from both, then the window around it. No page is
    // loaded, so every handler is in place when setup starts the first load.
    State& s = *state_;
    s.router = &router;
    // The cast gives null when the router has no such service or it is of another type;
    // handle_backup then refuses its requests.
    s.backup = dynamic_cast<BackupService*>(router.service("backup"));
    s.context = context;
    // Unlike gtk_init, the check returns when there is no display, so the failure can be thrown to
    // the caller in place of ending the process.
    if (!gtk_init_check(nullptr, nullptr)) throw std::runtime_error("cannot open the display");

    const std::filesystem::path base = paths::webview_data_dir();
    std::error_code ec;
    // Errors are put into `ec` and not acted on, so a folder that cannot be made does not stop the
    // window from opening.
    std::filesystem::create_directories(base / "data", ec);
    std::filesystem::create_directories(base / "cache", ec);
    s.data_manager.reset(webkit_website_data_manager_new("base-data-directory", (base / "data").c_str(),
                                                         "base-cache-directory", (base / "cache").c_str(), nullptr));
    // The web process keeps what it has drawn and collected until memory runs short on the whole
    // machine; with a limit of its own it gives memory back (caches, collected script objects) once
    // it passes half the limit, and sooner as it nears it, so scrolling a long list does not grow it.
    std::unique_ptr<WebKitMemoryPressureSettings, decltype(&webkit_memory_pressure_settings_free)> memory(
        webkit_memory_pressure_settings_new(), &webkit_memory_pressure_settings_free);
    webkit_memory_pressure_settings_set_memory_limit(memory.get(), kWebProcessMemoryLimitMb);
    // Each threshold must stay on its side of the other (conservative below strict) as it is set:
    // the strict one is raised from its default (one half) before the conservative one takes it.
    webkit_memory_pressure_settings_set_strict_threshold(memory.get(), 0.75);
    // The thresholds are shares of the limit: with 400 MB, WebKit begins to give memory back at
    // 200 MB and does so more firmly at 300 MB.
    webkit_memory_pressure_settings_set_conservative_threshold(memory.get(), 0.5);
    webkit_memory_pressure_settings_set_poll_interval(memory.get(), 2.0);
    // Both properties can be set only while the context is being made, so it is created with
    // g_object_new and both together.
    s.web_context.reset(WEBKIT_WEB_CONTEXT(g_object_new(WEBKIT_TYPE_WEB_CONTEXT, "website-data-manager",
                                                        s.data_manager.get(), "memory-pressure-settings",
                                                        memory.get(), nullptr)));
    // One page served from the program itself: the web process keeps only a small cache.
    webkit_web_context_set_cache_model(s.web_context.get(), WEBKIT_CACHE_MODEL_DOCUMENT_VIEWER);
    const std::string scheme(config::kScheme);
    webkit_web_context_register_uri_scheme(s.web_context.get(), scheme.c_str(), &State::on_scheme_request, &s,
                                           nullptr);
    WebKitSecurityManager* security = webkit_web_context_get_security_manager(s.web_context.get());
    // Counting as secure keeps the page's own loads from being treated as mixed content; CORS
    // support lets scripts make cross-origin requests to the scheme, under the usual rules.
    webkit_security_manager_register_uri_scheme_as_secure(security, scheme.c_str());
    webkit_security_manager_register_uri_scheme_as_cors_enabled(security, scheme.c_str());

    s.content_manager.reset(webkit_user_content_manager_new());
    // WebKit takes a C string, so the view is copied into a string, which ends in a zero.
    const std::string script(link_click_script());
    WebKitUserScript* user_script =
        webkit_user_script_new(script.c_str(), WEBKIT_USER_CONTENT_INJECT_ALL_FRAMES,
                               WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
    webkit_user_content_manager_add_script(s.content_manager.get(), user_script);
    webkit_user_script_unref(user_script);
    // The page's language and direction, for the dialogs the host shows for it.
    const std::string language_script = page_language_script("posPageLanguage");
    WebKitUserScript* language_user_script =
        webkit_user_script_new(language_script.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                               WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
    webkit_user_content_manager_add_script(s.content_manager.get(), language_user_script);
    webkit_user_script_unref(language_user_script);
    // Connected before the handler is registered, so no message can arrive unheard. The name after
    // the two colons must be the one given to page_language_script and to the registration below.
    g_signal_connect(s.content_manager.get(), "script-message-received::posPageLanguage",
                     G_CALLBACK(&State::on_page_language), &s);
    webkit_user_content_manager_register_script_message_handler(s.content_manager.get(), "posPageLanguage");

    // Print windows are opened by script after awaited work, so scripts may open windows; the
    // `create` handler decides what each request gets.
    GObjectPtr<WebKitSettings> settings(webkit_settings_new());
    webkit_settings_set_javascript_can_open_windows_automatically(settings.get(), TRUE);
    webkit_settings_set_enable_developer_extras(settings.get(), FALSE);
    // Features the interface never uses stay off, so the web process neither loads nor keeps them
    // (sounds use Web Audio and pictures a 2D canvas, which stay on).
    webkit_settings_set_enable_webgl(settings.get(), FALSE);
    webkit_settings_set_enable_media(settings.get(), FALSE);
    webkit_settings_set_enable_webrtc(settings.get(), FALSE);
    webkit_settings_set_enable_page_cache(settings.get(), FALSE);
    webkit_settings_set_hardware_acceleration_policy(settings.get(), WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);

    // The context and the content manager can be given only at creation. The new view has no owner
    // until it is added to the window further down, which then destroys it along with itself.
    s.view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", s.web_context.get(),
                                          "user-content-manager", s.content_manager.get(), "settings",
                                          settings.get(), nullptr));
    g_signal_connect(s.view, "script-dialog", G_CALLBACK(&State::on_script_dialog), &s);
    g_signal_connect(s.view, "create", G_CALLBACK(&State::on_create), &s);
    g_signal_connect(s.view, "load-changed", G_CALLBACK(&State::on_load_changed), &s);
    g_signal_connect(s.view, "decide-policy", G_CALLBACK(&State::on_decide_policy), &s);

    s.window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    GtkWindow* window = GTK_WINDOW(s.window);
    gtk_widget_set_name(s.window, context.window.label.c_str());
    gtk_window_set_role(window, context.window.label.c_str());
    gtk_window_set_title(window, context.window.title.c_str());
    // The window fits the work area (the screen less panels and docks) of the monitor it opens on,
    // the one under the pointer, where GTK also centres it: on a screen smaller than the default
    // size it opens smaller, and maximised, so a window manager fits its title bar in as well.
    int width = context.window.width, height = context.window.height;
    // Filled from the configuration and then cut to the work area like the size itself, since a
    // minimum larger than the screen would force the window beyond it.
    GdkGeometry hints{};
    hints.min_width = context.window.min_width;
    hints.min_height = context.window.min_height;
    bool too_big = false;
    if (GdkMonitor* monitor = pointer_monitor()) {
        GdkRectangle area{};
        gdk_monitor_get_workarea(monitor, &area);
        // Some setups report an empty work area; the configured size is then kept, as cutting to
        // zero would leave no window.
        if (area.width > 0 && area.height > 0) {
            // Compared before the sizes are cut, since afterwards neither can be larger. For
            // example, 1280 by 800 on a work area of 1024 by 740 sets the flag and becomes 1024 by
            // 740; a minimum width of 1100 becomes 1024.
            too_big = width > area.width || height > area.height;
            width = std::min(width, area.width);
            height = std::min(height, area.height);
            hints.min_width = std::min(hints.min_width, area.width);
            hints.min_height = std::min(hints.min_height, area.height);
        }
    }
    gtk_window_set_default_size(window, width, height);
    gtk_window_set_geometry_hints(window, nullptr, &hints, GDK_HINT_MIN_SIZE);
    gtk_window_set_resizable(window, context.window.resizable);
    if (context.window.centred) gtk_window_set_position(window, GTK_WIN_POS_CENTER);
    // Maximised only when the window may be resized; a fixed one keeps the size cut to the work
    // area.
    if (too_big && context.window.resizable) gtk_window_maximize(window);
    gtk_container_add(GTK_CONTAINER(s.window), GTK_WIDGET(s.view));
    // Runs when the user closes the window. The pointers are cleared so that emit and the
    // destructor leave the destroyed widgets alone, and the loop is ended with code 0 unless a
    // quit was already asked for, whose code must stay.
    g_signal_connect(s.window, "destroy", G_CALLBACK(+[](GtkWidget*, gpointer self) {
                         auto* state = static_cast<State*>(self);
                         state->window = nullptr;
                         state->view = nullptr;
                         if (!state->quit_requested) state->quit(0);
                     }),
                     &s);
    gtk_widget_show_all(s.window);
}

void WindowFrontend::setup() {
    State& s = *state_;
    // The view is null before open and again once the window has been closed, so a call at either
    // time throws.
    if (!s.view) throw std::runtime_error("the window is not open");
    const std::string entry = std::string(config::kOrigin) + "/";
    // Only starts the load: the request for "/" comes back through on_scheme_request once the main
    // loop runs.
    webkit_web_view_load_uri(s.view, entry.c_str());
}

int WindowFrontend::run_loop() {
    State& s = *state_;
    // A quit during start-up, or a window closed by then, has already set the flag; starting the
    // loop after that would wait for a quit that has passed. The code is 0 unless quit was given
    // another.
    if (!s.quit_requested) g_main_loop_run(s.loop.get());
    return s.exit_code;
}

}  // namespace pos
