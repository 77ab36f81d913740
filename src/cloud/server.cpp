#include "server.h"

#include <glib-unix.h>
#include <libsoup/soup.h>

#include <algorithm>
#include <condition_variable>
#include <deque>
#include <functional>
#include <iostream>
#include <mutex>
#include <thread>

#include "gobject_ptr.h"
#include "http_server.h"
#include "json_text.h"

namespace pos::cloud {
namespace {

constexpr guint kRegisterSeconds = 30;        // a socket that has not registered by then is closed
constexpr guint kNoticePollMs = 1000;         // how often notices are looked for besides NOTIFY
constexpr gint64 kMaxSocketMessage = 64 * 1024;

// Runs jobs on worker threads, each with its own store; answers come back on the main loop.
class WorkerPool {
public:
    WorkerPool(const std::string& database, int count) {
        for (int i = 0; i < count; ++i) {
            threads_.emplace_back([this, database] {
                std::unique_ptr<Store> store;
                std::string failure;
                try {
                    store = Store::open(database);
                } catch (const std::exception& e) {
                    failure = e.what();
                }
                while (true) {
                    std::function<void(Store*)> job;
                    {
                        std::unique_lock lock(mutex_);
                        ready_.wait(lock, [this] { return stopping_ || !jobs_.empty(); });
                        if (jobs_.empty()) return;
                        job = std::move(jobs_.front());
                        jobs_.pop_front();
                    }
                    // A worker whose database was out of reach at start tries again per job.
                    if (!store) {
                        try {
                            store = Store::open(database);
                        } catch (const std::exception& e) {
                            std::cerr << "pos-cloud: cannot open the database: " << e.what() << "\n";
                        }
                    }
                    job(store.get());
                }
            });
        }
    }
    ~WorkerPool() {
        {
            std::lock_guard lock(mutex_);
            stopping_ = true;
        }
        ready_.notify_all();
        for (auto& t : threads_) t.join();
    }
    void post(std::function<void(Store*)> job) {
        {
            std::lock_guard lock(mutex_);
            jobs_.push_back(std::move(job));
        }
        ready_.notify_one();
    }

private:
    std::mutex mutex_;
    std::condition_variable ready_;
    std::deque<std::function<void(Store*)>> jobs_;
    bool stopping_ = false;
    std::vector<std::thread> threads_;
};

void on_main(std::function<void()> f) {
    g_main_context_invoke_full(
        nullptr, G_PRIORITY_DEFAULT,
        +[](gpointer p) -> gboolean {
            (*static_cast<std::function<void()>*>(p))();
            return G_SOURCE_REMOVE;
        },
        new std::function<void()>(std::move(f)), +[](gpointer p) { delete static_cast<std::function<void()>*>(p); });
}

http::Reply reply_of(const Response& r) {
    http::Reply reply{r.status, r.content_type, r.body, r.headers};
    // Shops call from their own window (any origin); no request relies on cookies.
    reply.headers.emplace_back("Access-Control-Allow-Origin", "*");
    reply.headers.emplace_back("Cache-Control", "no-store");
    return reply;
}

void send(SoupServerMessage* msg, const Response& r) { http::respond(msg, reply_of(r)); }

bool host_header_ok(const char* host) {
    if (!host || !*host || std::strlen(host) > 255) return false;
    for (const char* c = host; *c; ++c)
        if (!g_ascii_isalnum(*c) && !std::strchr(".-:[]", *c)) return false;
    return true;
}

struct Socket {
    GObjectPtr<SoupWebsocketConnection> conn;
    std::optional<std::int64_t> account;
    guint register_timer = 0;
};

class Server {
public:
    explicit Server(const ServeOptions& options)
        : options_(options), pool_(options.database, std::max(1, options.workers)) {
        notices_ = Store::open(options.database);
        last_notice_ = notices_->last_notice_id();
        loop_.reset(g_main_loop_new(nullptr, FALSE));
        http::ServerOptions http_options;
        http_options.port = options.port;
        http_options.max_body = options.api.max_json_bytes;
        // Shop sockets stay open for hours; their keep-alive pings come well within this.
        http_options.idle_timeout = std::chrono::seconds(90);
        http_options.server_header = "pos-cloud";
        http_options.error_reply = [](const std::string&) {
            return reply_of(error_response(500, "the request could not be handled"));
        };
        server_ = std::make_unique<http::Server>(std::move(http_options));
    }

    int run() {
        // A body over its path's limit is refused from the headers, before any of it is read.
        server_->set_header_check([this](SoupServerMessage* msg, const std::string& path) -> std::optional<http::Reply> {
            auto* h = soup_server_message_get_request_headers(msg);
            if (soup_message_headers_get_encoding(h) == SOUP_ENCODING_CHUNKED)
                return reply_of(error_response(411, "send the body with a Content-Length"));
            const goffset length = soup_message_headers_get_content_length(h);
            if (length > 0 && static_cast<std::size_t>(length) >
                                  body_limit(options_.api, soup_server_message_get_method(msg), path))
                return reply_of(error_response(413, "the request body is too large"));
            return std::nullopt;
        });
        auto handler = [this](SoupServerMessage* msg, const std::string& path, GHashTable* query) {
            handle(msg, path, query);
        };
        server_->add_route("/api/backup/upload", handler, static_cast<std::size_t>(options_.api.backups.max_bytes));
        server_->add_route("/api/cloud/sync", handler, options_.api.max_snapshot_bytes);
        server_->add_route("/", handler);
        soup_server_add_websocket_handler(server_->soup(), "/ws", nullptr, nullptr, &Server::on_socket, this, nullptr);

        unsigned port = 0;
        try {
            port = server_->listen_loopback();
        } catch (const std::exception& e) {
            std::cerr << "pos-cloud: " << e.what() << "\n";
            return 1;
        }
        listen_url_ = "http://localhost:" + std::to_string(port);

        if (notices_->is_postgres()) {
            notices_->db().execute("LISTEN pos_cloud_notices");
            g_unix_fd_add(notices_->db().notification_socket(), G_IO_IN, &Server::on_notify, this);
        }
        g_timeout_add(kNoticePollMs, &Server::on_poll, this);
        g_unix_signal_add(SIGINT, &Server::on_signal, this);
        g_unix_signal_add(SIGTERM, &Server::on_signal, this);
        std::cout << "POS_CLOUD_URL=" << listen_url_ << std::endl;
        g_main_loop_run(loop_.get());
        return 0;
    }

private:
    static gboolean on_signal(gpointer self) {
        g_main_loop_quit(static_cast<Server*>(self)->loop_.get());
        return G_SOURCE_CONTINUE;
    }

    void handle(SoupServerMessage* msg, const std::string& path, GHashTable* query) {
        const std::string method = soup_server_message_get_method(msg);
        auto* in = soup_server_message_get_request_headers(msg);
        if (method == "OPTIONS") {
            Response allowed{204, "text/plain; charset=utf-8", "", {}};
            allowed.headers = {{"Access-Control-Allow-Methods", "GET, POST, DELETE, OPTIONS"},
                               {"Access-Control-Allow-Headers",
                                "Content-Type, Authorization, Accept, X-License-Key, X-Backup-Label, "
                                "X-Backup-Tables, X-Backup-Encryption"},
                               {"Access-Control-Max-Age", "600"}};
            return send(msg, allowed);
        }
        Request r;
        r.method = method;
        r.path = path;
        if (query) {
            GHashTableIter it;
            gpointer k, v;
            g_hash_table_iter_init(&it, query);
            while (g_hash_table_iter_next(&it, &k, &v))
                r.query[static_cast<const char*>(k)] = v ? static_cast<const char*>(v) : "";
        }
        SoupMessageHeadersIter hit;
        const char *name, *value;
        soup_message_headers_iter_init(&hit, in);
        while (soup_message_headers_iter_next(&hit, &name, &value)) {
            std::string lower(name);
            std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char c) { return std::tolower(c); });
            r.headers[lower] = value;
        }
        SoupMessageBody* body = soup_server_message_get_request_body(msg);
        if (body && body->length) r.body.assign(body->data, static_cast<size_t>(body->length));
        const char* host = soup_message_headers_get_one(in, "Host");
        r.base_url = !options_.public_url.empty() ? options_.public_url
                     : host_header_ok(host)       ? std::string("http://") + host
                                                  : listen_url_;

        g_object_ref(msg);
        soup_server_message_pause(msg);
        pool_.post([this, msg, r = std::move(r)](Store* store) {
            Response answer = store ? handle_request(r, *store, options_.api)
                                    : error_response(503, "the service's storage is out of reach; try again later");
            on_main([msg, answer = std::move(answer)] {
                send(msg, answer);
                soup_server_message_unpause(msg);
                g_object_unref(msg);
            });
        });
    }

    // ---- sockets

    static void on_socket(SoupServer*, SoupServerMessage*, const char*, SoupWebsocketConnection* conn, gpointer self) {
        auto* server = static_cast<Server*>(self);
        auto socket = std::make_unique<Socket>();
        socket->conn.reset(SOUP_WEBSOCKET_CONNECTION(g_object_ref(conn)));
        soup_websocket_connection_set_max_incoming_payload_size(conn, kMaxSocketMessage);
        soup_websocket_connection_set_keepalive_interval(conn, 30);  // within the idle timeout
        Socket* s = socket.get();
        s->register_timer = g_timeout_add_seconds(kRegisterSeconds, &Server::on_register_timeout, s);
        g_signal_connect(conn, "message", G_CALLBACK(&Server::on_socket_message), server);
        g_signal_connect(conn, "closed", G_CALLBACK(&Server::on_socket_closed), server);
        server->sockets_.push_back(std::move(socket));
    }

    Socket* find(SoupWebsocketConnection* conn) {
        for (auto& s : sockets_)
            if (s->conn.get() == conn) return s.get();
        return nullptr;
    }

    static gboolean on_register_timeout(gpointer p) {
        auto* s = static_cast<Socket*>(p);
        s->register_timer = 0;
        if (!s->account) soup_websocket_connection_close(s->conn.get(), SOUP_WEBSOCKET_CLOSE_POLICY_VIOLATION,
                                                         "register first");
        return G_SOURCE_REMOVE;
    }

    static void on_socket_message(SoupWebsocketConnection* conn, gint type, GBytes* message, gpointer self) {
        auto* server = static_cast<Server*>(self);
        Socket* s = server->find(conn);
        if (!s || type != SOUP_WEBSOCKET_DATA_TEXT) return;
        gsize size = 0;
        const auto* data = static_cast<const char*>(g_bytes_get_data(message, &size));
        json m;
        try {
            m = parse_json(std::string_view(data ? data : "", size), 8);
        } catch (const JsonTextError&) {
            return;  // not for us
        }
        if (!m.is_object() || m.value("type", json()) != "register") return;
        const json key = m.value("license_key", json());
        std::optional<std::int64_t> account;
        try {
            if (key.is_string() && key.get_ref<const std::string&>().size() <= 200)
                account = server->notices_->active_account(key.get<std::string>());
        } catch (const std::exception& e) {
            std::cerr << "pos-cloud: socket register: " << e.what() << "\n";
            soup_websocket_connection_close(conn, SOUP_WEBSOCKET_CLOSE_SERVER_ERROR, "try again later");
            return;
        }
        if (!account) {
            soup_websocket_connection_close(conn, SOUP_WEBSOCKET_CLOSE_POLICY_VIOLATION,
                                            "unknown or disabled account key");
            return;
        }
        s->account = account;
        soup_websocket_connection_send_text(conn, json{{"type", "registered"}}.dump().c_str());
    }

    static void on_socket_closed(SoupWebsocketConnection* conn, gpointer self) {
        auto* server = static_cast<Server*>(self);
        auto& all = server->sockets_;
        auto it = std::find_if(all.begin(), all.end(), [conn](auto& s) { return s->conn.get() == conn; });
        if (it == all.end()) return;
        if ((*it)->register_timer) g_source_remove((*it)->register_timer);
        g_signal_handlers_disconnect_by_data(conn, self);
        all.erase(it);
    }

    // ---- notices

    static gboolean on_notify(gint, GIOCondition, gpointer self) {
        static_cast<Server*>(self)->deliver_notices();
        return G_SOURCE_CONTINUE;
    }
    static gboolean on_poll(gpointer self) {
        static_cast<Server*>(self)->deliver_notices();
        return G_SOURCE_CONTINUE;
    }

    void deliver_notices() {
        try {
            notices_->db().take_notifications();
            for (const Notice& n : notices_->notices_after(last_notice_)) {
                last_notice_ = n.id;
                for (auto& s : sockets_)
                    if (s->account == n.account_id &&
                        soup_websocket_connection_get_state(s->conn.get()) == SOUP_WEBSOCKET_STATE_OPEN)
                        soup_websocket_connection_send_text(s->conn.get(), n.message.c_str());
            }
        } catch (const std::exception& e) {
            std::cerr << "pos-cloud: notices: " << e.what() << "\n";
        }
    }

    ServeOptions options_;
    WorkerPool pool_;
    std::unique_ptr<Store> notices_;  // the main loop's own connection: sockets and notices
    std::int64_t last_notice_ = 0;
    std::string listen_url_;
    std::vector<std::unique_ptr<Socket>> sockets_;
    GMainLoopPtr loop_;
    std::unique_ptr<http::Server> server_;
};

}  // namespace

int run_server(const ServeOptions& options) {
    std::unique_ptr<Server> server;
    try {
        server = std::make_unique<Server>(options);
    } catch (const std::exception& e) {
        std::cerr << "pos-cloud: " << e.what() << "\n";
        return 1;
    }
    return server->run();
}

}  // namespace pos::cloud
