#include "http_server.h"

#include <sys/resource.h>

#include <algorithm>
#include <stdexcept>

#include "gobject_ptr.h"

namespace pos::http {
namespace {

constexpr guint kRetryAcceptMs = 100;    // after running out of descriptors
constexpr guint kRefusedCloseMs = 500;   // a refused connection stays open this long so its answer arrives

std::string error_text(GError* error) { return error ? error->message : "unknown error"; }

Reply default_error_reply(const std::string& error) {
    return Reply{500, "text/plain; charset=utf-8", "Internal error: " + error, {}};
}

bool path_covers(const std::string& route, const std::string& path) {
    if (route.empty() || route == "/") return true;
    return path == route || (path.size() > route.size() && path.compare(0, route.size(), route) == 0 &&
                             (route.back() == '/' || path[route.size()] == '/'));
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
    std::map<std::string, std::size_t> body_limits;  // route → limit

    ~State() {
        stop_accepting();
        if (retry_timer) g_source_remove(retry_timer);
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
        ++open;
        g_object_weak_ref(G_OBJECT(client.get()), &State::on_socket_gone, new std::weak_ptr<State>(weak_from_this()));
        GObjectPtr<GSocketConnection> connection(g_socket_connection_factory_create_connection(client.get()));
        GObjectPtr<GSocketAddress> local(g_socket_get_local_address(client.get(), nullptr));
        GObjectPtr<GSocketAddress> remote(g_socket_get_remote_address(client.get(), nullptr));
        GError* raw = nullptr;
        if (!soup_server_accept_iostream(soup.get(), G_IO_STREAM(connection.get()), local.get(), remote.get(), &raw))
            g_io_stream_close(G_IO_STREAM(connection.get()), nullptr, nullptr);
        GErrorPtr error(raw);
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

    static void on_request_started(SoupServer*, SoupServerMessage* msg, gpointer data) {
        g_signal_connect(msg, "got-headers", G_CALLBACK(&State::on_got_headers), data);
    }

    static void on_got_headers(SoupServerMessage* msg, gpointer data) {
        auto* self = static_cast<State*>(data);
        std::optional<Reply> refusal;
        try {
            refusal = self->check_headers(msg);
        } catch (const std::exception& e) {
            refusal = self->error_reply(e.what());
        } catch (...) {
            refusal = self->error_reply("unknown error");
        }
        if (refusal) refuse_unread(msg, *refusal);
    }

    std::optional<Reply> check_headers(SoupServerMessage* msg) {
        if (soup_server_message_get_status(msg) != 0) return std::nullopt;  // libsoup answers it already
        SoupMessageHeaders* headers = soup_server_message_get_request_headers(msg);
        soup_message_headers_replace(soup_server_message_get_response_headers(msg), "Connection", "close");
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

    // Answers from the headers alone: the connection is taken from libsoup, the reply written,
    // and the connection closed without reading the body.
    static void refuse_unread(SoupServerMessage* msg, const Reply& reply) {
        GObjectPtr<GSocket> socket(static_cast<GSocket*>(g_object_ref(soup_server_message_get_socket(msg))));
        GIOStream* stream = soup_server_message_steal_connection(msg);
        if (!stream) return;
        std::string text = "HTTP/1.1 " + std::to_string(reply.status) + " " + soup_status_get_phrase(reply.status) +
                           "\r\nContent-Type: " + reply.content_type +
                           "\r\nContent-Length: " + std::to_string(reply.body.size()) +
                           "\r\nCache-Control: no-store\r\nX-Content-Type-Options: nosniff\r\nConnection: close\r\n";
        for (const auto& [name, value] : reply.headers) text += name + ": " + value + "\r\n";
        text += "\r\n" + reply.body;
        g_output_stream_write_all(g_io_stream_get_output_stream(stream), text.data(), text.size(), nullptr, nullptr,
                                  nullptr);
        g_socket_shutdown(socket.get(), FALSE, TRUE, nullptr);
        // Closing at once, with the body unread, could reset the connection before the client has
        // read the answer; a short wait lets it arrive.
        g_timeout_add_full(
            G_PRIORITY_DEFAULT, kRefusedCloseMs,
            [](gpointer s) -> gboolean {
                g_io_stream_close(static_cast<GIOStream*>(s), nullptr, nullptr);
                return G_SOURCE_REMOVE;
            },
            stream, g_object_unref);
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
    if (state_->soup) soup_server_disconnect(state_->soup.get());
    if (state_->listener) g_socket_close(state_->listener.get(), nullptr);
}

void Server::set_header_check(HeaderCheck check) { state_->check = std::move(check); }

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
