#include "http_server.h"

#include <linux/sockios.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>

#include <cerrno>

#include <algorithm>
#include <stdexcept>

#include <gio/gunixsocketaddress.h>
#include <glib-unix.h>
#include <glib/gstdio.h>

#include "gobject_ptr.h"

namespace pos::http {
namespace {

constexpr guint kRetryAcceptMs = 100;    // after running out of descriptors
constexpr guint kLingerCheckMs = 20;     // a closing connection looks this often whether its answers have gone out
constexpr const char* kConnectionKey = "pos-http-connection";
// Requests read ahead of their turn are served from the stream libsoup read them into, which it
// wraps again when given back; after this many such turns in a row the connection closes after
// its next answer, so that the wrapping stays shallow.
constexpr int kMaxReadAhead = 32;

std::string error_text(GError* error) { return error ? error->message : "unknown error"; }

Reply default_error_reply(const std::string& error) {
    return Reply{500, "text/plain; charset=utf-8", "Internal error: " + error, {}};
}

bool path_covers(const std::string& route, const std::string& path) {
    if (route.empty() || route == "/") return true;
    return path == route || (path.size() > route.size() && path.compare(0, route.size(), route) == 0 &&
                             (route.back() == '/' || path[route.size()] == '/'));
}

// One accepted connection. libsoup is given a stream over the socket that does not own it, so that
// every close is ours: a request libsoup drops without an answer (a head longer than it reads) is
// still answered, and a refusal's answer is written before the socket closes.
//
// Between requests the connection is not libsoup's: this libsoup never lets go of a connection whose
// client closes it while no request is under way, so once an answer is written the connection is
// taken back, watched here, and handed to libsoup again when the next request's bytes arrive (or
// closed at the client's end or after the idle timeout).
struct Connection {
    GObjectPtr<GSocketConnection> stream;
    GSocket* socket = nullptr;    // owned by `stream`
    GIOStream* given = nullptr;   // the stream libsoup reads; it holds this record
    GObjectPtr<GSocketAddress> local, remote;
    std::function<void(GIOStream*)> accept;  // hands a stream to libsoup as a new connection
    bool in_head = false;         // a request has started and its headers are not complete
    bool answered = false;        // the current request's answer has been written
    bool closing = false;
    bool close_scheduled = false;
    bool released = false;        // libsoup has let go of the connection
    guint timer = 0;              // the head's deadline while in a head, else the idle limit between requests
    gint64 head_started = 0;      // monotonic µs
    gint64 idle_limit = 0;        // µs
    GObjectPtr<GIOStream> idle;   // while between requests: the stream taken back
    GSource* watch = nullptr;     // while between requests: waits for the stream to be readable
    int read_ahead = 0;           // turns in a row served from a stream given back with bytes read ahead
    // While a request's body is read (from its headers to its end): the message (not held; cleared
    // when it ends), the bytes read in all and when the current window began, the least a window
    // must bring, when the body began (monotonic µs), and the timer that ends each window.
    SoupServerMessage* body_msg = nullptr;
    std::size_t body_read = 0, window_from = 0, window_min = 0;
    gint64 body_started = 0;
    guint body_timer = 0;

    ~Connection() {
        if (timer) g_source_remove(timer);
        if (body_timer) g_source_remove(body_timer);
        stop_watching();
    }
    void stop_watching() {
        if (!watch) return;
        g_source_destroy(watch);
        g_source_unref(watch);
        watch = nullptr;
    }
};
using ConnectionPtr = std::shared_ptr<Connection>;

// The connection of a message, found through the remote address handed to libsoup with it (which
// holds it weakly: the stream libsoup reads holds it, and it ends with the stream).
ConnectionPtr connection_of(SoupServerMessage* msg) {
    GSocketAddress* address = soup_server_message_get_remote_address(msg);
    auto* weak = address ? static_cast<std::weak_ptr<Connection>*>(g_object_get_data(G_OBJECT(address), kConnectionKey))
                         : nullptr;
    return weak ? weak->lock() : nullptr;
}

void cancel_timer(Connection& c) {
    if (c.timer) g_source_remove(c.timer);
    c.timer = 0;
}

// Closes the connection after `after` unless a request starts (or one's head completes) first.
void start_timer(const ConnectionPtr& c, std::chrono::milliseconds after, bool in_head);

void close_socket(Connection& c) {
    if (!g_socket_is_closed(c.socket)) g_socket_close(c.socket, nullptr);
}

std::string raw_answer(const Reply& reply) {
    const std::string phrase = reply.status == 431 ? "Request Header Fields Too Large" : soup_status_get_phrase(reply.status);
    std::string text = "HTTP/1.1 " + std::to_string(reply.status) + " " + phrase +
                       "\r\nContent-Type: " + reply.content_type +
                       "\r\nContent-Length: " + std::to_string(reply.body.size()) +
                       "\r\nX-Content-Type-Options: nosniff\r\nConnection: close\r\n";
    bool cache_control = false;
    for (const auto& [name, value] : reply.headers) {
        text += name + ": " + value + "\r\n";
        cache_control = cache_control || g_ascii_strcasecmp(name.c_str(), "Cache-Control") == 0;
    }
    if (!cache_control) text += "Cache-Control: no-store\r\n";
    return text + "\r\n" + reply.body;
}

// Whether bytes the client sent are still unread in the socket.
bool unread_input(GSocket* socket) {
    char byte;
    return ::recv(g_socket_get_fd(socket), &byte, 1, MSG_PEEK | MSG_DONTWAIT) > 0;
}

// The body of the connection's request is no longer being read (it ended, or the request did).
void end_body(Connection& c) {
    if (c.body_timer) g_source_remove(c.body_timer);
    c.body_timer = 0;
    c.body_msg = nullptr;
}

// Bytes written to the socket that the client has not acknowledged yet.
int unsent_bytes(GSocket* socket) {
    int queued = 0;
    return ::ioctl(g_socket_get_fd(socket), SIOCOUTQ, &queued) == 0 ? queued : 0;
}

// Reads and drops what the client has sent so far (a bounded amount per call); false once the
// client has closed its side.
bool drop_input(GSocket* socket) {
    char buffer[16384];
    for (int i = 0; i < 16; ++i) {
        const ssize_t n = ::recv(g_socket_get_fd(socket), buffer, sizeof buffer, MSG_DONTWAIT);
        if (n == 0 || (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)) return false;
        if (n < 0) break;
    }
    return true;
}

// Closes the socket once what was written has gone out. Sending stops at once (the client sees the
// end after the last answer); what the client still sends is read and dropped; the socket closes
// when the client has acknowledged every byte written or closed its side, or after the idle
// timeout. Closing earlier, with the client's bytes unread or with answers unsent when more of its
// bytes arrive, would reset the connection and destroy answers it has not read yet.
void close_later(const ConnectionPtr& c, GIOStream* keep) {
    g_socket_shutdown(c->socket, FALSE, TRUE, nullptr);
    c->close_scheduled = true;
    struct Later {
        ConnectionPtr c;
        GIOStream* keep;
        gint64 until;
    };
    g_timeout_add_full(
        G_PRIORITY_DEFAULT, kLingerCheckMs,
        [](gpointer p) -> gboolean {
            auto* later = static_cast<Later*>(p);
            Connection& c = *later->c;
            if (g_socket_is_closed(c.socket)) return G_SOURCE_REMOVE;
            if (drop_input(c.socket) && unsent_bytes(c.socket) > 0 && g_get_monotonic_time() < later->until)
                return G_SOURCE_CONTINUE;
            close_socket(c);
            return G_SOURCE_REMOVE;
        },
        new Later{c, keep, g_get_monotonic_time() + c->idle_limit},
        [](gpointer p) {
            auto* later = static_cast<Later*>(p);
            if (later->keep) g_object_unref(later->keep);
            delete later;
        });
}

// Ends a connection: writes `reply` when given, and closes the socket (a moment later when an
// answer was written or the client's bytes are unread). `keep` (a stolen stream) is held until then.
void finish(const ConnectionPtr& c, const std::optional<Reply>& reply, GIOStream* keep = nullptr) {
    if (c->closing) {
        if (keep) g_object_unref(keep);
        return;
    }
    c->closing = true;
    c->in_head = false;
    cancel_timer(*c);
    end_body(*c);
    if (reply) {
        const std::string text = raw_answer(*reply);
        g_socket_send_with_blocking(c->socket, text.data(), text.size(), FALSE, nullptr, nullptr);
        return close_later(c, keep);
    }
    if (c->released) {
        c->stop_watching();
        c->idle.reset();
        if (unread_input(c->socket) || unsent_bytes(c->socket) > 0) return close_later(c, keep);
        if (keep) g_object_unref(keep);
        close_socket(*c);
        return;
    }
    if (keep) g_object_unref(keep);
    // libsoup still reads from it: it sees the end, lets go, and the socket is closed then.
    g_socket_shutdown(c->socket, TRUE, TRUE, nullptr);
}

void start_timer(const ConnectionPtr& c, std::chrono::milliseconds after, bool in_head) {
    cancel_timer(*c);
    struct Watch {
        std::weak_ptr<Connection> c;
        bool in_head;
    };
    c->timer = g_timeout_add_full(
        G_PRIORITY_DEFAULT, static_cast<guint>(after.count()),
        [](gpointer p) -> gboolean {
            auto* watch = static_cast<Watch*>(p);
            if (auto conn = watch->c.lock()) {
                conn->timer = 0;
                if (conn->in_head == watch->in_head) finish(conn, std::nullopt);
            }
            return G_SOURCE_REMOVE;
        },
        new Watch{c, in_head}, [](gpointer p) { delete static_cast<Watch*>(p); });
}

// Answers a request whose body comes too slowly and closes its connection. A route that takes the
// body as it comes learns that the request is over as for any connection taken from libsoup.
void cut_slow_body(const ConnectionPtr& c) {
    SoupServerMessage* msg = c->body_msg;
    if (!msg) return;
    end_body(*c);
    g_object_ref(msg);
    refuse_unread(msg, Reply{408, "text/plain; charset=utf-8", "Refused: the request body came too slowly", {}});
    g_signal_emit_by_name(msg, "finished");
    g_object_unref(msg);
}

// The end of a body's window: a body that brought less than the window's least is cut, unless its
// bytes wait unread (the server holds the request, not the client).
gboolean on_body_window(gpointer data) {
    const ConnectionPtr c = static_cast<std::weak_ptr<Connection>*>(data)->lock();
    if (!c || !c->body_msg) return G_SOURCE_REMOVE;
    if (c->body_read - c->window_from < c->window_min && !unread_input(c->socket)) {
        c->body_timer = 0;  // this source ends here
        cut_slow_body(c);
        return G_SOURCE_REMOVE;
    }
    c->window_from = c->body_read;
    return G_SOURCE_CONTINUE;
}

// Between requests: readable means the next request has begun (hand it to libsoup) or the client
// has closed (close too). The stream taken back held nothing unread, so the bytes are the socket's.
gboolean on_idle_readable(gint, GIOCondition, gpointer data) {
    const ConnectionPtr c = static_cast<std::weak_ptr<Connection>*>(data)->lock();
    if (!c || c->closing || !c->idle) return G_SOURCE_REMOVE;
    GSource* watch = c->watch;
    c->watch = nullptr;
    cancel_timer(*c);
    char byte;
    const ssize_t peeked = ::recv(g_socket_get_fd(c->socket), &byte, 1, MSG_PEEK | MSG_DONTWAIT);
    // Nothing there (the client's end, or a failed socket): close.
    if (peeked <= 0) {
        finish(c, std::nullopt);
    } else {
        // `given` lives on in the stream taken back; held here while that goes.
        GObjectPtr<GIOStream> given(G_IO_STREAM(g_object_ref(c->given)));
        c->idle.reset();
        c->released = false;
        c->read_ahead = 0;
        c->accept(given.get());
    }
    g_source_unref(watch);
    return G_SOURCE_REMOVE;
}

// Takes the connection back from libsoup once an answer is written, if the client may send more.
void take_back(const ConnectionPtr& c, SoupServerMessage* msg, std::chrono::milliseconds idle_timeout) {
    GIOStream* stream = soup_server_message_steal_connection(msg);
    if (!stream) return;
    // libsoup says nothing more of a message whose connection is taken: it is finished here, as it
    // would be on a connection libsoup kept, for whoever waits to learn that its answer went out.
    g_signal_emit_by_name(msg, "finished");
    auto* input = G_POLLABLE_INPUT_STREAM(g_io_stream_get_input_stream(stream));
    if (g_pollable_input_stream_is_readable(input)) {
        // The next request is there already, perhaps read ahead into this stream (requests sent
        // without waiting): it serves them, in order, once libsoup is done with this answer.
        ++c->read_ahead;
        struct Next {
            std::weak_ptr<Connection> c;
            GIOStream* stream;
        };
        g_idle_add_full(
            G_PRIORITY_DEFAULT,
            [](gpointer p) -> gboolean {
                auto* next = static_cast<Next*>(p);
                if (auto conn = next->c.lock(); conn && !conn->closing) conn->accept(next->stream);
                return G_SOURCE_REMOVE;
            },
            new Next{c, stream},
            [](gpointer p) {
                auto* next = static_cast<Next*>(p);
                g_object_unref(next->stream);
                delete next;
            });
        return;
    }
    c->idle.reset(stream);
    c->released = true;
    // Watched on the descriptor, and closed when idle by this server's own timer (started after the
    // watch, so a request that has come is served first when both fall due together): a watch of
    // the socket itself that reaches the socket's timeout marks the socket timed out, and the next
    // read (libsoup's, of a request that came in the same moment) would fail, the request dropped
    // as if its head were too long.
    c->watch = g_unix_fd_source_new(g_socket_get_fd(c->socket), GIOCondition(G_IO_IN | G_IO_HUP | G_IO_ERR));
    g_source_set_callback(c->watch, reinterpret_cast<GSourceFunc>(reinterpret_cast<void (*)()>(&on_idle_readable)),
                          new std::weak_ptr<Connection>(c), [](gpointer p) { delete static_cast<std::weak_ptr<Connection>*>(p); });
    g_source_attach(c->watch, g_main_context_get_thread_default());
    start_timer(c, idle_timeout, false);
}

// Whether the request and its answer leave the connection open for another request.
bool keeps_alive(SoupServerMessage* msg) {
    if (soup_server_message_get_http_version(msg) != SOUP_HTTP_1_1) return false;
    for (SoupMessageHeaders* h : {soup_server_message_get_request_headers(msg), soup_server_message_get_response_headers(msg)})
        if (soup_message_headers_header_contains(h, "Connection", "close")) return false;
    return true;
}

// Whether the client has closed its side (nothing more will come).
bool peer_closed(GSocket* socket) {
    char byte;
    const ssize_t peeked = ::recv(g_socket_get_fd(socket), &byte, 1, MSG_PEEK | MSG_DONTWAIT);
    return peeked == 0 || (peeked < 0 && errno != EAGAIN && errno != EWOULDBLOCK);
}

// libsoup has let go of the connection's stream: after its last request, an upgrade's end, or a
// request it dropped unanswered.
void on_stream_gone(gpointer data) {
    auto* holder = static_cast<ConnectionPtr*>(data);
    const ConnectionPtr c = *holder;
    delete holder;
    c->released = true;
    if (c->closing) {
        if (!c->close_scheduled) close_socket(*c);
        return;
    }
    // A request whose line and headers are longer than libsoup reads is dropped without a word
    // (one idle for the whole idle timeout is dropped the same way, and rightly closed unanswered).
    const bool idle = g_get_monotonic_time() - c->head_started >= c->idle_limit;
    if (c->in_head && !c->answered && !idle && !peer_closed(c->socket))
        return finish(c, Reply{431, "text/plain; charset=utf-8", "Refused: the request line and headers are too long", {}});
    finish(c, std::nullopt);
}

}  // namespace

struct Server::State : std::enable_shared_from_this<Server::State> {
    ServerOptions options;
    GObjectPtr<SoupServer> soup;
    GObjectPtr<GSocket> listener;
    GSource* accept_source = nullptr;
    guint retry_timer = 0;
    bool listening = false;
    unsigned port = 0;
    std::size_t open = 0;
    std::size_t cap = 0;
    HeaderCheck check;
    Admission admission;
    std::map<std::string, std::size_t> body_limits;  // route → limit
    std::vector<std::weak_ptr<Connection>> connections;

    ~State() {
        stop_accepting();
        if (retry_timer) g_source_remove(retry_timer);
    }

    // When the server goes, so do its connections, those between requests and those closing included.
    void close_all() {
        for (auto& weak : connections)
            if (ConnectionPtr c = weak.lock()) {
                c->closing = true;
                c->in_head = false;
                cancel_timer(*c);
                close_socket(*c);
                c->stop_watching();
                c->idle.reset();
            }
        connections.clear();
    }

    Reply error_reply(const std::string& text) const {
        return options.error_reply ? options.error_reply(text) : default_error_reply(text);
    }

    std::size_t body_limit(const std::string& path) const {
        std::size_t best_len = 0;
        std::optional<std::size_t> limit;
        for (const auto& [route, max] : body_limits)
            if (path_covers(route, path) && (!limit || route.size() >= best_len)) {
                best_len = route.size();
                limit = max;
            }
        return limit.value_or(options.max_body);
    }

    // libsoup keeps a connection open after a request only while it has a listener of its own. It
    // gets one that nobody can reach: a Unix socket whose name is removed once it listens.
    void hold_connections_open() {
        GError* raw = nullptr;
        GCharPtr dir(g_dir_make_tmp("pos-http-XXXXXX", &raw));
        GErrorPtr error(raw);
        if (!dir) throw std::runtime_error("cannot make a temporary folder: " + error_text(error.get()));
        const std::string name = std::string(dir.get()) + "/unreachable";
        GObjectPtr<GSocket> socket(g_socket_new(G_SOCKET_FAMILY_UNIX, G_SOCKET_TYPE_STREAM, G_SOCKET_PROTOCOL_DEFAULT, &raw));
        error.reset(raw);
        GObjectPtr<GSocketAddress> address(g_unix_socket_address_new(name.c_str()));
        const bool listening = socket && g_socket_bind(socket.get(), address.get(), FALSE, &raw) &&
                               g_socket_listen(socket.get(), &raw);
        if (!error) error.reset(raw);
        g_unlink(name.c_str());
        g_rmdir(dir.get());
        if (!listening || !soup_server_listen_socket(soup.get(), socket.get(), SoupServerListenOptions(0), &raw)) {
            if (!error) error.reset(raw);
            throw std::runtime_error("cannot keep connections open: " + error_text(error.get()));
        }
    }

    // --- accepting -------------------------------------------------------------------------

    void start_accepting() {
        if (accept_source || !listening || open >= cap) return;
        accept_source = g_socket_create_source(listener.get(), G_IO_IN, nullptr);
        auto* weak = new std::weak_ptr<State>(weak_from_this());
        GSocketSourceFunc ready = [](GSocket*, GIOCondition, gpointer data) -> gboolean {
            auto self = static_cast<std::weak_ptr<State>*>(data)->lock();
            return self ? self->accept_ready() : G_SOURCE_REMOVE;
        };
        g_source_set_callback(
            accept_source, reinterpret_cast<GSourceFunc>(reinterpret_cast<void (*)()>(ready)), weak, [](gpointer data) { delete static_cast<std::weak_ptr<State>*>(data); });
        g_source_attach(accept_source, g_main_context_get_thread_default());
    }

    void stop_accepting() {
        if (!accept_source) return;
        g_source_destroy(accept_source);
        g_source_unref(accept_source);
        accept_source = nullptr;
    }

    gboolean accept_ready() {
        while (open < cap) {
            GError* raw = nullptr;
            GSocket* client = g_socket_accept(listener.get(), nullptr, &raw);
            GErrorPtr error(raw);
            if (client) {
                hand_over(GObjectPtr<GSocket>(client));
                continue;
            }
            if (g_error_matches(error.get(), G_IO_ERROR, G_IO_ERROR_WOULD_BLOCK)) return G_SOURCE_CONTINUE;
            // Out of descriptors (or another passing failure): the pending connection stays in the
            // backlog; try again shortly instead of giving up on accepting for good.
            pause_accepting();
            return G_SOURCE_REMOVE;
        }
        // At the cap: new connections wait in the backlog until one closes.
        detach_accept_source();
        return G_SOURCE_REMOVE;
    }

    // Forgets the source from inside its own callback (which returns G_SOURCE_REMOVE).
    void detach_accept_source() {
        if (!accept_source) return;
        g_source_unref(accept_source);
        accept_source = nullptr;
    }

    void pause_accepting() {
        detach_accept_source();
        if (retry_timer) return;
        auto* weak = new std::weak_ptr<State>(weak_from_this());
        retry_timer = g_timeout_add_full(
            G_PRIORITY_DEFAULT, kRetryAcceptMs,
            [](gpointer data) -> gboolean {
                if (auto self = static_cast<std::weak_ptr<State>*>(data)->lock()) {
                    self->retry_timer = 0;
                    self->start_accepting();
                }
                return G_SOURCE_REMOVE;
            },
            weak, [](gpointer data) { delete static_cast<std::weak_ptr<State>*>(data); });
    }

    void hand_over(GObjectPtr<GSocket> client) {
        // Blocking I/O on this socket fails after the timeout; libsoup's waits for a readable or
        // writable socket end then too, so an idle connection is closed.
        g_socket_set_timeout(client.get(), static_cast<guint>(options.idle_timeout.count()));
        // An answer goes out as its head and then its body: without this the body waits for the
        // client's delayed acknowledgement of the head (about 40 ms on every request).
        if (g_socket_get_family(client.get()) != G_SOCKET_FAMILY_UNIX) g_socket_set_option(client.get(), IPPROTO_TCP, TCP_NODELAY, 1, nullptr);
        ++open;
        auto c = std::make_shared<Connection>();
        c->idle_limit = std::chrono::duration_cast<std::chrono::microseconds>(options.idle_timeout).count();
        g_object_weak_ref(G_OBJECT(client.get()), &State::on_socket_gone, new std::weak_ptr<State>(weak_from_this()));
        std::erase_if(connections, [](const std::weak_ptr<Connection>& w) { return w.expired(); });
        connections.push_back(c);
        c->stream.reset(g_socket_connection_factory_create_connection(client.get()));
        c->socket = client.get();
        GObjectPtr<GIOStream> stream(g_simple_io_stream_new(g_io_stream_get_input_stream(G_IO_STREAM(c->stream.get())),
                                                            g_io_stream_get_output_stream(G_IO_STREAM(c->stream.get()))));
        g_object_set_data_full(G_OBJECT(stream.get()), kConnectionKey, new ConnectionPtr(c), on_stream_gone);
        c->given = stream.get();
        c->local.reset(g_socket_get_local_address(client.get(), nullptr));
        c->remote.reset(g_socket_get_remote_address(client.get(), nullptr));
        if (c->remote)
            g_object_set_data_full(G_OBJECT(c->remote.get()), kConnectionKey, new std::weak_ptr<Connection>(c),
                                   [](gpointer data) { delete static_cast<std::weak_ptr<Connection>*>(data); });
        c->accept = [weak = std::weak_ptr<Connection>(c), server = soup.get()](GIOStream* s) {
            const ConnectionPtr conn = weak.lock();
            if (!conn) return;
            GError* raw = nullptr;
            if (!soup_server_accept_iostream(server, s, conn->local.get(), conn->remote.get(), &raw)) {
                conn->released = true;
                finish(conn, std::nullopt);
            }
            GErrorPtr error(raw);
        };
        c->accept(stream.get());
    }

    static void on_socket_gone(gpointer data, GObject*) {
        auto* weak = static_cast<std::weak_ptr<State>*>(data);
        if (auto self = weak->lock()) {
            if (self->open) --self->open;
            if (!self->retry_timer) self->start_accepting();
        }
        delete weak;
    }

    // --- requests --------------------------------------------------------------------------

    // A request has started: the first of a connection when it is accepted, a later one when its
    // first bytes arrive. Its line and headers must be complete within the head timeout.
    static void on_request_started(SoupServer*, SoupServerMessage* msg, gpointer data) {
        auto* self = static_cast<State*>(data);
        if (ConnectionPtr c = connection_of(msg); c && !c->closing) {
            c->in_head = true;
            c->answered = false;
            c->head_started = g_get_monotonic_time();
            c->idle_limit = std::chrono::duration_cast<std::chrono::microseconds>(self->options.idle_timeout).count();
            start_timer(c, self->options.head_timeout, true);
        }
        g_signal_connect(msg, "got-headers", G_CALLBACK(&State::on_got_headers), data);
        g_signal_connect(msg, "wrote-headers", G_CALLBACK(+[](SoupServerMessage* m, gpointer) {
                             if (ConnectionPtr c = connection_of(m)) c->answered = true;
                         }),
                         nullptr);
        // After the route's own handlers of the signal: they learn of the answer before it is finished.
        g_signal_connect_after(msg, "wrote-body", G_CALLBACK(+[](SoupServerMessage* m, gpointer d) {
                                   auto* state = static_cast<State*>(d);
                                   if (ConnectionPtr c = connection_of(m); c && !c->closing && keeps_alive(m))
                                       take_back(c, m, state->options.idle_timeout);
                               }),
                               data);
    }

    static void on_got_headers(SoupServerMessage* msg, gpointer data) {
        auto* self = static_cast<State*>(data);
        if (ConnectionPtr c = connection_of(msg)) {
            c->in_head = false;
            cancel_timer(*c);
            if (c->read_ahead >= kMaxReadAhead)
                soup_message_headers_replace(soup_server_message_get_response_headers(msg), "Connection", "close");
        }
        std::optional<Reply> refusal;
        try {
            refusal = self->check_headers(msg);
        } catch (const std::exception& e) {
            refusal = self->error_reply(e.what());
        } catch (...) {
            refusal = self->error_reply("unknown error");
        }
        if (refusal) return refuse_unread(msg, *refusal);
        if (soup_server_message_get_status(msg) == 0 && !self->watch_body(msg)) return;
        if (self->admission && soup_server_message_get_status(msg) == 0) self->admit(msg);
    }

    // --- bodies ----------------------------------------------------------------------------

    std::size_t body_reader_cap() const {
        return options.max_body_readers ? options.max_body_readers : std::max<std::size_t>(1, cap / 2);
    }

    // The connection reading a body that is furthest behind the minimum rate, past two seconds'
    // grace (one whose bytes wait unread is held up by the server, not late); null when none is.
    ConnectionPtr furthest_behind() const {
        const gint64 now = g_get_monotonic_time();
        const double grace = 2.0 * static_cast<double>(options.min_body_rate);
        ConnectionPtr worst;
        double worst_lag = grace;
        for (const auto& weak : connections) {
            const ConnectionPtr c = weak.lock();
            if (!c || !c->body_msg || c->closing) continue;
            const double due = static_cast<double>(now - c->body_started) / 1e6 * static_cast<double>(options.min_body_rate);
            const double lag = due - static_cast<double>(c->body_read);
            if (lag > worst_lag && !unread_input(c->socket)) {
                worst = c;
                worst_lag = lag;
            }
        }
        return worst;
    }

    // Watches the body of a request that has one, making room among the connections reading one by
    // dropping the furthest behind, or refusing the request when none is behind. False: refused.
    bool watch_body(SoupServerMessage* msg) {
        SoupMessageHeaders* headers = soup_server_message_get_request_headers(msg);
        if (soup_message_headers_get_encoding(headers) != SOUP_ENCODING_CONTENT_LENGTH ||
            soup_message_headers_get_content_length(headers) <= 0)
            return true;
        const ConnectionPtr c = connection_of(msg);
        if (!c || c->closing) return true;
        std::size_t readers = 0;
        for (const auto& weak : connections)
            if (const ConnectionPtr other = weak.lock(); other && other->body_msg && !other->closing) ++readers;
        if (readers >= body_reader_cap()) {
            const ConnectionPtr behind = furthest_behind();
            if (!behind) {
                refuse_unread(msg, Reply{503, "text/plain; charset=utf-8",
                                         "Refused: too many requests are sending their bodies; try again shortly",
                                         {{"Retry-After", "5"}}});
                return false;
            }
            cut_slow_body(behind);
        }
        c->body_msg = msg;
        c->body_read = c->window_from = 0;
        c->window_min = options.min_body_rate * static_cast<std::size_t>(options.body_window.count());
        c->body_started = g_get_monotonic_time();
        c->body_timer = g_timeout_add_seconds_full(G_PRIORITY_DEFAULT, static_cast<guint>(options.body_window.count()),
                                                   &on_body_window, new std::weak_ptr<Connection>(c), [](gpointer p) {
                                                       delete static_cast<std::weak_ptr<Connection>*>(p);
                                                   });
        g_signal_connect(msg, "got-chunk", G_CALLBACK(+[](SoupServerMessage* m, GBytes* chunk, gpointer) {
                             if (ConnectionPtr conn = connection_of(m); conn && conn->body_msg == m)
                                 conn->body_read += g_bytes_get_size(chunk);
                         }),
                         nullptr);
        auto ended = +[](SoupServerMessage* m, gpointer) {
            if (ConnectionPtr conn = connection_of(m); conn && conn->body_msg == m) end_body(*conn);
        };
        g_signal_connect(msg, "got-body", G_CALLBACK(ended), nullptr);
        g_signal_connect(msg, "finished", G_CALLBACK(ended), nullptr);
        return true;
    }

    // Holds the request, its body unread, while the admission decides.
    void admit(SoupServerMessage* msg) {
        GUri* uri = soup_server_message_get_uri(msg);
        const char* raw_path = uri ? g_uri_get_path(uri) : nullptr;
        const std::string path = raw_path && *raw_path ? raw_path : "/";
        g_object_ref(msg);
        soup_server_message_pause(msg);
        auto decided = std::make_shared<bool>(false);
        Decide decide = [msg, decided, weak = weak_from_this()](std::optional<Reply> refusal) {
            if (*decided) return;
            *decided = true;
            if (refusal) refuse_unread(msg, *refusal);
            else soup_server_message_unpause(msg);
            g_object_unref(msg);
        };
        bool held = false;
        try {
            held = admission(msg, path, decide);
        } catch (const std::exception& e) {
            return decide(error_reply(e.what()));
        }
        if (!held) decide(std::nullopt);
    }

    std::optional<Reply> check_headers(SoupServerMessage* msg) {
        if (soup_server_message_get_status(msg) != 0) return std::nullopt;  // libsoup answers it already
        SoupMessageHeaders* headers = soup_server_message_get_request_headers(msg);
        int hosts = 0;
        soup_message_headers_foreach(
            headers,
            [](const char* name, const char*, gpointer count) {
                if (g_ascii_strcasecmp(name, "Host") == 0) ++*static_cast<int*>(count);
            },
            &hosts);
        if (hosts > 1) return Reply{400, "text/plain; charset=utf-8", "Refused: more than one Host header", {}};

        GUri* uri = soup_server_message_get_uri(msg);
        const char* raw_path = uri ? g_uri_get_path(uri) : nullptr;
        const std::string path = raw_path && *raw_path ? raw_path : "/";
        if (check)
            if (auto refusal = check(msg, path)) return refusal;

        switch (soup_message_headers_get_encoding(headers)) {
        case SOUP_ENCODING_CHUNKED:
        case SOUP_ENCODING_EOF:
            return Reply{411, "text/plain; charset=utf-8", "Refused: a request body must state its length", {}};
        case SOUP_ENCODING_CONTENT_LENGTH: {
            const auto length = static_cast<std::size_t>(soup_message_headers_get_content_length(headers));
            const std::size_t limit = body_limit(path);
            if (length > limit)
                return Reply{413, "text/plain; charset=utf-8",
                             "Refused: the request body is larger than " + std::to_string(limit) + " bytes", {}};
            break;
        }
        default:
            break;
        }
        return std::nullopt;
    }
};

Server::Server(ServerOptions options) : state_(std::make_shared<State>()) {
    state_->options = std::move(options);
    const std::size_t descriptors = raise_descriptor_limit();
    state_->cap = std::max<std::size_t>(1, std::min<std::size_t>(state_->options.max_connections, descriptors / 2));
    const char* header = state_->options.server_header.empty() ? nullptr : state_->options.server_header.c_str();
    state_->soup.reset(soup_server_new("server-header", header, nullptr));
    g_signal_connect(state_->soup.get(), "request-started", G_CALLBACK(&State::on_request_started), state_.get());
}

Server::~Server() {
    state_->stop_accepting();
    state_->close_all();
    if (state_->soup) soup_server_disconnect(state_->soup.get());
    if (state_->listener) g_socket_close(state_->listener.get(), nullptr);
}

void Server::set_header_check(HeaderCheck check) { state_->check = std::move(check); }
void Server::set_admission(Admission admission) { state_->admission = std::move(admission); }

void Server::add_route(const std::string& path, Handler handler, std::optional<std::size_t> max_body) {
    if (max_body) state_->body_limits[path] = *max_body;
    struct Route {
        std::weak_ptr<State> state;
        Handler handler;
    };
    auto* route = new Route{state_, std::move(handler)};
    soup_server_add_handler(
        state_->soup.get(), path.empty() ? nullptr : path.c_str(),
        [](SoupServer*, SoupServerMessage* msg, const char* p, GHashTable* query, gpointer data) {
            auto* r = static_cast<Route*>(data);
            auto state = r->state.lock();
            if (!state) return;
            try {
                r->handler(msg, p ? p : "/", query);
            } catch (const std::exception& e) {
                respond(msg, state->error_reply(e.what()));
            } catch (...) {
                respond(msg, state->error_reply("unknown error"));
            }
        },
        route, [](gpointer data) { delete static_cast<Route*>(data); });
}

SoupServer* Server::soup() const { return state_->soup.get(); }

unsigned Server::listen_loopback() {
    GError* raw = nullptr;
    GObjectPtr<GSocket> socket(g_socket_new(G_SOCKET_FAMILY_IPV4, G_SOCKET_TYPE_STREAM, G_SOCKET_PROTOCOL_TCP, &raw));
    GErrorPtr error(raw);
    if (!socket) throw std::runtime_error("cannot make a socket: " + error_text(error.get()));
    GObjectPtr<GInetAddress> loopback(g_inet_address_new_loopback(G_SOCKET_FAMILY_IPV4));
    GObjectPtr<GSocketAddress> address(g_inet_socket_address_new(loopback.get(), static_cast<guint16>(state_->options.port)));
    g_socket_set_listen_backlog(socket.get(), state_->options.backlog);
    if (!g_socket_bind(socket.get(), address.get(), TRUE, &raw) || !g_socket_listen(socket.get(), &raw)) {
        error.reset(raw);
        throw std::runtime_error("cannot listen on 127.0.0.1:" + std::to_string(state_->options.port) + ": " +
                                 error_text(error.get()));
    }
    g_socket_set_blocking(socket.get(), FALSE);
    GObjectPtr<GSocketAddress> bound(g_socket_get_local_address(socket.get(), nullptr));
    state_->port = bound ? g_inet_socket_address_get_port(G_INET_SOCKET_ADDRESS(bound.get())) : state_->options.port;
    state_->listener = std::move(socket);
    state_->hold_connections_open();
    state_->listening = true;
    state_->start_accepting();
    return state_->port;
}

unsigned Server::port() const { return state_->port; }
std::size_t Server::open_connections() const { return state_->open; }
std::size_t Server::connection_cap() const { return state_->cap; }

void respond(SoupServerMessage* msg, const Reply& reply) {
    SoupMessageHeaders* out = soup_server_message_get_response_headers(msg);
    for (const auto& [name, value] : reply.headers) soup_message_headers_replace(out, name.c_str(), value.c_str());
    soup_server_message_set_status(msg, reply.status, nullptr);
    soup_server_message_set_response(msg, reply.content_type.c_str(), SOUP_MEMORY_COPY, reply.body.data(),
                                     reply.body.size());
}

namespace {

// Takes the connection of `msg` from libsoup and ends it, with `reply` written first when given.
void end_connection(SoupServerMessage* msg, const std::optional<Reply>& reply) {
    const ConnectionPtr c = connection_of(msg);
    GIOStream* stream = soup_server_message_steal_connection(msg);
    if (!stream) return;
    if (c) return finish(c, reply, stream);
    g_io_stream_close(stream, nullptr, nullptr);
    g_object_unref(stream);
}

}  // namespace

void refuse_unread(SoupServerMessage* msg, const Reply& reply) { end_connection(msg, reply); }

void abandon_answer(SoupServerMessage* msg) {
    // libsoup writes the end of a chunked answer when it lets go of the answer's stream: sending
    // stops first, so that the end never goes out and what was sent cannot pass for the whole.
    if (const ConnectionPtr c = connection_of(msg)) g_socket_shutdown(c->socket, FALSE, TRUE, nullptr);
    end_connection(msg, std::nullopt);
}

void widen_send_buffer(SoupServerMessage* msg, int bytes) {
    if (const ConnectionPtr c = connection_of(msg)) g_socket_set_option(c->socket, SOL_SOCKET, SO_SNDBUF, bytes, nullptr);
}

std::size_t raise_descriptor_limit() {
    constexpr rlim_t kEnough = 65536;
    rlimit limit{};
    if (getrlimit(RLIMIT_NOFILE, &limit) != 0) return 1024;
    const rlim_t wanted = std::min(limit.rlim_max, kEnough);
    if (limit.rlim_cur < wanted) {
        rlimit raised = limit;
        raised.rlim_cur = wanted;
        if (setrlimit(RLIMIT_NOFILE, &raised) == 0) limit = raised;
    }
    return static_cast<std::size_t>(limit.rlim_cur);
}

}  // namespace pos::http
