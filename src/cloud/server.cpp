/*
 * Serves the cloud API over HTTP and a websocket from one GLib main loop, and leaves request work
 * on the database to a pool of worker threads. A request is paused on the main loop, its job runs
 * on a worker with that worker's own store, and the result comes back through on_main, which
 * answers and unpauses it. Backup uploads and downloads follow the same round trip once per part,
 * with their state attached to the message. Sockets register with an account key and then receive
 * that account's notices, read on the main loop through a separate store. Hooks, routes and
 * handlers must be in place before the loop runs, and libsoup objects are touched on the main loop
 * while workers see plain data.
 */
#include "server.h"

#include <glib-unix.h>
#include <libsoup/soup.h>

#include <algorithm>
#include <condition_variable>
#include <deque>
#include <functional>
#include <iostream>
#include <mutex>
#include <string_view>
#include <variant>
#include <thread>

#include "gobject_ptr.h"
#include "http_server.h"
#include "json_text.h"

namespace pos::cloud {
namespace {

constexpr guint kRegisterSeconds = 30;        // a socket that has not registered by then is closed
constexpr guint kNoticePollMs = 1000;         // how often notices are looked for besides NOTIFY
constexpr gint64 kMaxSocketMessage = 64 * 1024;
constexpr const char* kUploadKey = "pos-cloud-upload";
constexpr const char* kBodyKey = "pos-cloud-body";

// A posted body is gathered here as it arrives, rather than kept by libsoup in its pieces and
// then joined into a copy, so that it is held once.
void gather_body(SoupServerMessage* msg) {
    // The string is attached to the message with its deleter, so it goes away with the message
    // whether the request was answered or broken off.
    g_object_set_data_full(G_OBJECT(msg), kBodyKey, new std::string(),
                           [](gpointer p) { delete static_cast<std::string*>(p); });
    // With accumulation off libsoup drops each chunk once the signal has been emitted, so the
    // handler below is the only chance to keep the bytes.
    soup_message_body_set_accumulate(soup_server_message_get_request_body(msg), FALSE);
    g_signal_connect(msg, "got-chunk", G_CALLBACK(+[](SoupServerMessage* m, GBytes* chunk, gpointer) {
                         if (auto* body = static_cast<std::string*>(g_object_get_data(G_OBJECT(m), kBodyKey))) {
                             gsize size = 0;
                             const auto* data = static_cast<const char*>(g_bytes_get_data(chunk, &size));
                             body->append(data, size);
                         }
                     }),
                     nullptr);
}

// Runs jobs on worker threads, each with its own store; answers come back on the main loop.
class WorkerPool {
public:
    WorkerPool(const std::string& database, int count) {
        for (int i = 0; i < count; ++i) {
            // The path is captured by value because the thread goes on using it after the
            // constructor's argument is gone.
            threads_.emplace_back([this, database] {
                std::unique_ptr<Store> store;
                std::string failure;
                // An exception leaving a thread function would end the process, so a failed open
                // just leaves the store null and is tried again when a job arrives.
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
                        // The wait ends with an empty queue only when stopping, so jobs posted
                        // before the shutdown are still run before the worker leaves.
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
                    // The job runs with the lock released, so other workers can take theirs
                    // meanwhile. It gets null when the database could not be opened, and so each
                    // job has to check for that. It is also called outside the try blocks here, so
                    // a job must handle its own exceptions.
                    job(store.get());
                }
            });
        }
    }
    // Sets the flag under the lock so that no worker can miss it between testing the condition and
    // going to sleep, then waits for all of them. Since the queue is drained first, this takes as
    // long as the remaining jobs do.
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
        // One job needs one worker, and it is woken after the lock is released so that it does not
        // at once block on it.
        ready_.notify_one();
    }

private:
    // Guards jobs_ and stopping_, which are shared by the posting thread and the workers.
    std::mutex mutex_;
    std::condition_variable ready_;
    std::deque<std::function<void(Store*)>> jobs_;
    bool stopping_ = false;
    std::vector<std::thread> threads_;
};

// Hands a function to the default main context. The running main loop owns that context, so a call
// from a worker is queued there instead of running on the worker. The function is moved to the
// heap to outlive this call and deleted by the notify callback once it has run. Being a
// std::function, it needs captures that can be copied.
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
    // The replies depend on the account and the moment, so neither a browser nor a proxy is to
    // keep them.
    reply.headers.emplace_back("Cache-Control", "no-store");
    return reply;
}

void send(SoupServerMessage* msg, const Response& r) { http::respond(msg, reply_of(r)); }

// Decides whether a Host header may be built into a URL. Only ASCII letters, digits and the
// characters . - : [ ] pass, so "localhost:8080" and "[::1]:80" are accepted while "a/b" or "a b"
// is not. A missing or empty header, or one longer than 255 characters, is refused too.
bool host_header_ok(const char* host) {
    if (!host || !*host || std::strlen(host) > 255) return false;
    for (const char* c = host; *c; ++c)
        if (!g_ascii_isalnum(*c) && !std::strchr(".-:[]", *c)) return false;
    return true;
}

// A backup upload under way: its body goes to the store a part at a time, the request paused
// while a part is written, so no more than a part of it is ever held in memory.
struct Upload {
    UploadTicket ticket;
    // Bytes received but not yet handed to a worker; emptied each time a part is sent off.
    std::string buffer;
    // The number the next part will be stored under, counting from 0, and so also how many parts
    // have been sent off.
    std::int64_t parts = 0;
    std::string failure;  // why a part could not be stored; the rest of the body is then dropped
    bool done = false;    // finished (listed) or refused, its parts dealt with
    bool finished = false;  // the request is over (answered or broken off)
};

// A download of a copy stored in parts: the next part is read once the last one has been written.
struct Download {
    BackupStream copy;
    // The index of the part to read next; the download is complete when it equals the copy's part
    // count.
    std::int64_t next = 0;
    // Set while a worker is fetching a part, so that a second signal cannot start a read of the
    // same one.
    bool reading = false;
    // Set when the message is over or its connection was given up; a part that arrives later is
    // dropped.
    bool finished = false;
};

// Gives null for a message that was not admitted as an upload. The caller gets its own share of
// the state, so a job can go on using it after the message and its attached data are gone.
std::shared_ptr<Upload> upload_of(SoupServerMessage* msg) {
    auto* holder = static_cast<std::shared_ptr<Upload>*>(g_object_get_data(G_OBJECT(msg), kUploadKey));
    return holder ? *holder : nullptr;
}

struct Socket {
    // Holds its own reference, so the connection stays valid for as long as the entry is in the
    // list.
    GObjectPtr<SoupWebsocketConnection> conn;
    // Empty until registration succeeds. An empty value equals no account id, so an unregistered
    // socket gets no notices.
    std::optional<std::int64_t> account;
    std::optional<std::string> token;  // the device token it registered with
    // The id of the pending timeout source, or 0 once it has fired and there is nothing left to
    // remove.
    guint register_timer = 0;
};

// The socket list, the notices store and the last notice id belong to the main loop and have no
// lock, so a worker job must not touch them. Jobs read options_, which does not change after
// construction.
class Server {
public:
    explicit Server(const ServeOptions& options)
        : options_(options), pool_(options.database, std::max(1, options.workers)) {
        notices_ = Store::open(options.database);
        // Starting from the newest id means that notices from before this start are not sent out
        // again.
        last_notice_ = notices_->last_notice_id();
        // What uploads broken off before this start left behind (a service stopped half-way, or a
        // part the disk had no room to remove) goes now.
        try {
            // Runs in the constructor, before the server listens, so no upload of this run can
            // have parts that would be taken for leftovers. A DbError here is only logged, while a
            // failure to open the store above leaves the constructor and stops the start.
            if (const std::int64_t removed = notices_->delete_unfinished_uploads())
                std::cerr << "pos-cloud: removed " << removed << " parts of unfinished backup uploads\n";
        } catch (const DbError& e) {
            std::cerr << "pos-cloud: the parts of unfinished backup uploads stay for now: " << e.what() << "\n";
        }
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

    // Installs the checks and routes, starts listening, then adds the notice sources and blocks in
    // the main loop until a signal arrives. Gives 1 when the port cannot be opened and 0 after a
    // normal stop.
    int run() {
        // A body over its path's limit is refused from the headers, before any of it is read.
        server_->set_header_check([this](SoupServerMessage* msg, const std::string& path) -> std::optional<http::Reply> {
            auto* h = soup_server_message_get_request_headers(msg);
            // A chunked body announces no length, so the limit below could not be applied from the
            // headers alone.
            if (soup_message_headers_get_encoding(h) == SOUP_ENCODING_CHUNKED)
                return reply_of(error_response(411, "send the body with a Content-Length"));
            const goffset length = soup_message_headers_get_content_length(h);
            const std::string method = soup_server_message_get_method(msg);
            // The length is 0 when the header is absent, so a request without a body passes.
            // Testing for a positive value first also keeps the cast to an unsigned type from
            // turning a negative number into a huge one.
            if (length > 0 && static_cast<std::size_t>(length) > body_limit(options_.api, method, path))
                return reply_of(too_large(options_.api, method, path));
            return std::nullopt;
        });
        // Requests that name their account in a header are refused, when it is wrong, before their
        // body is read; an admitted upload's body then goes to the store as it arrives.
        server_->set_admission([this](SoupServerMessage* msg, const std::string& path, http::Server::Decide decide) {
            if (std::string_view(soup_server_message_get_method(msg)) != "POST") return false;
            // Connected before any body arrives, since chunks are not kept elsewhere. Uploads are
            // left out because their chunks go to the store through their own handler.
            if (path != "/api/backup/upload") gather_body(msg);
            if (path == "/api/backup/upload") {
                admit_upload_request(msg, request_of(msg, path, nullptr, false), std::move(decide));
                return true;
            }
            // Without the header there is no account to check yet, so such a request is judged
            // later, together with its body.
            if (path == "/api/cloud/sync" &&
                soup_message_headers_get_one(soup_server_message_get_request_headers(msg), "X-License-Key")) {
                // The request is built here on the main loop, without its body, because the worker
                // must not read from the message.
                pool_.post([this, r = request_of(msg, path, nullptr, false), decide = std::move(decide)](Store* store) {
                    std::optional<Response> refusal = store ? admit_snapshot(r, *store) : unreachable();
                    on_main([decide, refusal = std::move(refusal)] {
                        decide(refusal ? std::optional<http::Reply>(reply_of(*refusal)) : std::nullopt);
                    });
                });
                return true;
            }
            return false;
        });
        auto handler = [this](SoupServerMessage* msg, const std::string& path, GHashTable* query) {
            handle(msg, path, query);
        };
        server_->add_route("/api/backup/upload", handler, static_cast<std::size_t>(options_.api.backups.max_bytes));
        server_->add_route("/api/cloud/sync", handler, options_.api.max_snapshot_bytes);
        server_->add_route("/api/sync/push", handler, options_.api.max_push_bytes);
        server_->add_route("/", handler);
        // No origin and no subprotocol is required to connect, in line with the open CORS header;
        // what a socket gets to hear depends on its register message.
        soup_server_add_websocket_handler(server_->soup(), "/ws", nullptr, nullptr, &Server::on_socket, this, nullptr);

        unsigned port = 0;
        try {
            port = server_->listen_loopback();
        } catch (const std::exception& e) {
            std::cerr << "pos-cloud: " << e.what() << "\n";
            return 1;
        }
        // Only known once listening has succeeded. It is the last choice for base_url when neither
        // a public URL nor a usable Host header is there.
        listen_url_ = "http://localhost:" + std::to_string(port);

        if (notices_->is_postgres()) {
            // LISTEN holds for the session that issued it, so it has to be run on the very
            // connection whose socket is watched on the next line.
            notices_->db().execute("LISTEN pos_cloud_notices");
            g_unix_fd_add(notices_->db().notification_socket(), G_IO_IN, &Server::on_notify, this);
        }
        // Added for either kind of database: it is the only trigger without PostgreSQL, and a
        // second one beside NOTIFY with it.
        g_timeout_add(kNoticePollMs, &Server::on_poll, this);
        g_unix_signal_add(SIGINT, &Server::on_signal, this);
        g_unix_signal_add(SIGTERM, &Server::on_signal, this);
        // Printed after listening has begun, so whoever reads the line can connect at once; endl
        // flushes it even when the output is a pipe.
        std::cout << "POS_CLOUD_URL=" << listen_url_ << std::endl;
        g_main_loop_run(loop_.get());
        return 0;
    }

private:
    // Makes g_main_loop_run return, after which run ends normally and the destructors join the
    // workers. The source stays installed, so a repeated signal just asks the loop to quit again.
    static gboolean on_signal(gpointer self) {
        g_main_loop_quit(static_cast<Server*>(self)->loop_.get());
        return G_SOURCE_CONTINUE;
    }

    static Response unreachable() {
        return error_response(503, "the service's storage is out of reach; try again later");
    }

    // The request as the paths see it; its body (unless `with_body` is false) is moved into it
    // (a posted one from where it was gathered, another piece by piece), so that it is held once.
    Request request_of(SoupServerMessage* msg, const std::string& path, GHashTable* query, bool with_body = true) {
        auto* in = soup_server_message_get_request_headers(msg);
        Request r;
        r.method = soup_server_message_get_method(msg);
        r.path = path;
        if (query) {
            GHashTableIter it;
            gpointer k, v;
            g_hash_table_iter_init(&it, query);
            // A query key given without a value has a null pointer here and is stored as an empty
            // string.
            while (g_hash_table_iter_next(&it, &k, &v))
                r.query[static_cast<const char*>(k)] = v ? static_cast<const char*>(v) : "";
        }
        SoupMessageHeadersIter hit;
        const char *name, *value;
        soup_message_headers_iter_init(&hit, in);
        while (soup_message_headers_iter_next(&hit, &name, &value)) {
            std::string lower(name);
            // Header names are case-insensitive, so they are stored in lower case for lookups. The
            // unsigned char parameter matters because tolower is undefined for negative values.
            // Should a name occur twice, the later value replaces the earlier one.
            std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char c) { return std::tolower(c); });
            r.headers[lower] = value;
        }
        SoupMessageBody* body = with_body ? soup_server_message_get_request_body(msg) : nullptr;
        auto* gathered = static_cast<std::string*>(g_object_get_data(G_OBJECT(msg), kBodyKey));
        if (with_body && gathered) {
            r.body = std::move(*gathered);
            // A moved-from string has unspecified contents, so it is cleared explicitly. The body
            // can thus be taken once; a second call would find it empty.
            gathered->clear();
        } else if (body && body->length > 0) {
            r.body.reserve(static_cast<size_t>(body->length));
            // The size gathered so far serves as the offset of the next piece. With pieces of 1000
            // and 500 bytes it asks at 0, then at 1000, and stops at 1500. A null or empty piece
            // ends the loop, which would otherwise never advance.
            while (static_cast<goffset>(r.body.size()) < body->length) {
                GBytes* piece = soup_message_body_get_chunk(body, static_cast<goffset>(r.body.size()));
                if (!piece) break;
                gsize size = 0;
                const auto* data = static_cast<const char*>(g_bytes_get_data(piece, &size));
                r.body.append(data, size);
                g_bytes_unref(piece);
                if (size == 0) break;
            }
            // Releases libsoup's pieces now that they have been copied, so that two copies do not
            // stay in memory while the job runs.
            soup_message_body_truncate(body);
        }
        const char* host = soup_message_headers_get_one(in, "Host");
        r.base_url = !options_.public_url.empty() ? options_.public_url
                     : host_header_ok(host)       ? std::string("http://") + host
                                                  : listen_url_;
        return r;
    }

    // Runs `job` on a worker with the message held; `then` answers it on the main loop.
    template <typename Result>
    void on_worker(SoupServerMessage* msg, std::function<Result(Store*)> job,
                   std::function<void(SoupServerMessage*, Result&)> then) {
        // The client may go away while the job is queued or running; this reference keeps the
        // message valid until `then` has returned, and is released there on the main loop.
        g_object_ref(msg);
        // Stops libsoup from going on with the message before there is a result. Whoever supplies
        // `then` has to unpause it, as answer does.
        soup_server_message_pause(msg);
        pool_.post([msg, job = std::move(job), then = std::move(then)](Store* store) {
            // The result is held by a shared pointer so that the callback can be copied into a
            // std::function without copying the result, and so that `then` can change it in place.
            auto result = std::make_shared<Result>(job(store));
            on_main([msg, result, then] {
                then(msg, *result);
                g_object_unref(msg);
            });
        });
    }

    // The reply is set before the message is unpaused, since unpausing lets libsoup start to write
    // it. It ends the pause made by on_worker.
    static void answer(SoupServerMessage* msg, const Response& r) {
        send(msg, r);
        soup_server_message_unpause(msg);
    }

    void handle(SoupServerMessage* msg, const std::string& path, GHashTable* query) {
        const std::string method = soup_server_message_get_method(msg);
        // A browser's preflight needs nothing from the database, so it is answered straight from
        // the main loop. It lists the custom headers a shop page may send and may be remembered
        // for 600 seconds, which is ten minutes.
        if (method == "OPTIONS") {
            Response allowed{204, "text/plain; charset=utf-8", "", {}};
            allowed.headers = {{"Access-Control-Allow-Methods", "GET, POST, DELETE, OPTIONS"},
                               {"Access-Control-Allow-Headers",
                                "Content-Type, Authorization, Accept, X-License-Key, X-Backup-Label, "
                                "X-Backup-Tables, X-Backup-Encryption"},
                               {"Access-Control-Max-Age", "600"}};
            return send(msg, allowed);
        }
        // An admitted upload has its body in the store or in its buffer already, so it must be
        // finished here and not go through the general path, which expects the body in the
        // request.
        if (auto upload = upload_of(msg)) return finish_upload_request(msg, upload);
        // The prefix "/api/backup/" is 12 characters long, so "/api/backup/abc" gives the id
        // "abc". The bare prefix has no id and is left to handle_request.
        if (method == "GET" && path.rfind("/api/backup/", 0) == 0 && path.size() > 12) {
            const std::string id = path.substr(12);
            std::function<std::variant<Response, BackupStream>(Store*)> job =
                [r = request_of(msg, path, query), id](Store* store) -> std::variant<Response, BackupStream> {
                if (!store) return unreachable();
                return open_download(r, *store, id);
            };
            return on_worker(msg, std::move(job),
                             std::function<void(SoupServerMessage*, std::variant<Response, BackupStream>&)>(
                                 [this](SoupServerMessage* m, std::variant<Response, BackupStream>& opened) {
                                     // open_download gives either a complete response, such as a
                                     // refusal, or a copy to be streamed part by part. Both ways
                                     // end the pause made by on_worker.
                                     if (auto* r = std::get_if<Response>(&opened)) return answer(m, *r);
                                     stream_download(m, std::get<BackupStream>(opened));
                                 }));
        }
        std::function<Response(Store*)> job = [this, r = request_of(msg, path, query)](Store* store) {
            return store ? handle_request(r, *store, options_.api) : unreachable();
        };
        on_worker(msg, std::move(job),
                  std::function<void(SoupServerMessage*, Response&)>([](SoupServerMessage* m, Response& r) { answer(m, r); }));
    }

    // ---- backups in parts

    void admit_upload_request(SoupServerMessage* msg, Request r, http::Server::Decide decide) {
        pool_.post([this, msg, r = std::move(r), decide = std::move(decide)](Store* store) {
            std::variant<Response, UploadTicket> admitted =
                store ? admit_upload(r, *store, options_.api) : std::variant<Response, UploadTicket>(unreachable());
            on_main([this, msg, decide, admitted = std::move(admitted)]() mutable {
                // A refused request gets no Upload attached and no handlers, so there is nothing
                // to clean up when it ends.
                if (auto* refusal = std::get_if<Response>(&admitted)) return decide(reply_of(*refusal));
                auto upload = std::make_shared<Upload>();
                upload->ticket = std::move(std::get<UploadTicket>(admitted));
                // GObject data holds a plain pointer, so a shared pointer is placed on the heap as
                // the message's share. Jobs hold shares of their own and may outlast it.
                g_object_set_data_full(G_OBJECT(msg), kUploadKey, new std::shared_ptr<Upload>(upload),
                                       [](gpointer p) { delete static_cast<std::shared_ptr<Upload>*>(p); });
                soup_message_body_set_accumulate(soup_server_message_get_request_body(msg), FALSE);
                g_signal_connect(msg, "got-chunk", G_CALLBACK(&Server::on_upload_chunk), this);
                g_signal_connect(msg, "finished", G_CALLBACK(&Server::on_upload_over), this);
                // Comes last because it lets the body be read: with accumulation off, a chunk
                // arriving before the handlers were connected would be lost.
                decide(std::nullopt);
            });
        });
    }

    static void on_upload_chunk(SoupServerMessage* msg, GBytes* chunk, gpointer self) {
        auto upload = upload_of(msg);
        if (!upload || !upload->failure.empty()) return;  // after a failure the rest is read and dropped
        gsize size = 0;
        const auto* data = static_cast<const char*>(g_bytes_get_data(chunk, &size));
        upload->buffer.append(data, size);
        // Parts are cut at chunk boundaries, so a part may exceed the limit by less than one
        // chunk. If the buffer is 100 bytes short and a chunk of 300 arrives, the part is 200
        // bytes over.
        if (upload->buffer.size() >= kBackupPartBytes) static_cast<Server*>(self)->store_part(msg, upload);
    }

    // Writes the buffered part; the request stays paused, reading nothing more, until it is stored.
    void store_part(SoupServerMessage* msg, const std::shared_ptr<Upload>& upload) {
        // The part number is captured before the counter is raised: with parts at 2, this job
        // writes part 2 and the next one will be 3. The pause keeps a single part under way per
        // upload, so parts are written in order.
        std::function<std::string(Store*)> job = [id = upload->ticket.id, part = upload->parts,
                                                  data = std::move(upload->buffer)](Store* store) -> std::string {
            if (!store) return "the service's storage is out of reach";
            try {
                store->add_backup_part(id, part, data);
                return {};
            } catch (const std::exception& e) {
                std::cerr << "pos-cloud: a backup part was not stored: " << e.what() << "\n";
                return e.what();
            }
        };
        // Brings the moved-from buffer back to a known empty state before the next chunk is
        // appended.
        upload->buffer.clear();
        ++upload->parts;
        on_worker(msg, std::move(job), std::function<void(SoupServerMessage*, std::string&)>(
                                           [upload](SoupServerMessage* m, std::string& failure) {
                                               if (!failure.empty()) upload->failure = failure;
                                               // When the request ended during the write there is
                                               // no more input to resume, and on_upload_over has
                                               // seen to the parts.
                                               if (!upload->finished) soup_server_message_unpause(m);
                                           }));
    }

    void finish_upload_request(SoupServerMessage* msg, const std::shared_ptr<Upload>& upload) {
        std::function<Response(Store*)> job = [this, upload, last = std::move(upload->buffer)](Store* store) {
            if (!store) return unreachable();
            // The rest that never filled a part is stored under the next free number. It is empty
            // when the body ended exactly with a full part, and then no extra part is written.
            if (upload->failure.empty() && !last.empty()) {
                try {
                    store->add_backup_part(upload->ticket.id, upload->parts, last);
                } catch (const std::exception& e) {
                    upload->failure = e.what();
                }
            }
            // Covers a failure of an earlier part as well as of the last one. A backup missing one
            // part is of no use, so all its parts are removed and the client is told to send it
            // again.
            if (!upload->failure.empty()) {
                try {
                    store->delete_backup_parts(upload->ticket.id);
                } catch (const std::exception&) {
                    // Removed when the service next starts.
                }
                return error_response(503, "the backup could not be stored (the service's storage failed); "
                                           "nothing of it was kept, try again later");
            }
            return finish_upload(upload->ticket, *store, options_.api);
        };
        upload->buffer.clear();
        on_worker(msg, std::move(job), std::function<void(SoupServerMessage*, Response&)>(
                                           [upload](SoupServerMessage* m, Response& r) {
                                               // Must be set before the answer goes out: the
                                               // finished signal follows it, and on_upload_over
                                               // would otherwise delete the parts of a backup that
                                               // has just been listed.
                                               upload->done = true;
                                               answer(m, r);
                                           }));
    }

    // A request broken off before its end leaves no parts behind.
    static void on_upload_over(SoupServerMessage* msg, gpointer self) {
        auto upload = upload_of(msg);
        if (!upload) return;
        upload->finished = true;
        if (upload->done) return;
        upload->done = true;
        // Only the id is captured, because that is all the deletion needs and the message may be
        // gone when the job runs. Without a store the parts stay until the cleanup at the next
        // start.
        static_cast<Server*>(self)->pool_.post([id = upload->ticket.id](Store* store) {
            try {
                if (store) store->delete_backup_parts(id);
            } catch (const std::exception&) {
                // Removed when the service next starts.
            }
        });
    }

    void stream_download(SoupServerMessage* msg, const BackupStream& copy) {
        auto* headers = soup_server_message_get_response_headers(msg);
        // The reply is built from parts instead of through send, so the shared headers for origin
        // and caching are taken from an empty reply and copied over.
        for (const auto& [name, value] : reply_of(Response{200, "application/octet-stream", "", {}}).headers)
            soup_message_headers_replace(headers, name.c_str(), value.c_str());
        soup_message_headers_set_content_type(headers, "application/octet-stream", nullptr);
        // Announcing the full size up front lets the client notice a transfer that was broken off,
        // which read_next_part relies on when a part cannot be read.
        soup_message_headers_set_content_length(headers, copy.size);
        soup_server_message_set_status(msg, 200, nullptr);
        // Drops each part from the response body after it has been written; otherwise the whole
        // copy would pile up in memory.
        soup_message_body_set_accumulate(soup_server_message_get_response_body(msg), FALSE);
        auto download = std::make_shared<Download>();
        download->copy = copy;
        g_object_set_data_full(G_OBJECT(msg), "pos-cloud-download", new std::shared_ptr<Download>(download),
                               [](gpointer p) { delete static_cast<std::shared_ptr<Download>*>(p); });
        // Keeps the download going: a written part starts the next read, and its result is
        // appended and written in turn. The client's pace thus sets the pace of the reads.
        g_signal_connect(msg, "wrote-chunk", G_CALLBACK(+[](SoupServerMessage* m, gpointer self) {
                             static_cast<Server*>(self)->read_next_part(m);
                         }),
                         this);
        g_signal_connect(msg, "finished", G_CALLBACK(+[](SoupServerMessage* m, gpointer) {
                             if (auto d = download_of(m)) d->finished = true;
                         }),
                         nullptr);
        soup_server_message_unpause(msg);
        // The first read has to be started by hand, as no chunk has been written yet that could
        // trigger it.
        read_next_part(msg);
    }

    static std::shared_ptr<Download> download_of(SoupServerMessage* msg) {
        auto* holder = static_cast<std::shared_ptr<Download>*>(g_object_get_data(G_OBJECT(msg), "pos-cloud-download"));
        return holder ? *holder : nullptr;
    }

    void read_next_part(SoupServerMessage* msg) {
        auto d = download_of(msg);
        // Nothing is started while a read is under way, after the message has ended, or once all
        // parts have been read, so the signal may come at any of those times.
        if (!d || d->reading || d->finished || d->next >= d->copy.parts) return;
        d->reading = true;
        g_object_ref(msg);
        pool_.post([msg, d](Store* store) {
            std::optional<std::string> part;
            try {
                // If there is no store or the read throws, the part stays empty, and the callback
                // treats both cases as a failure.
                if (store) part = store->backup_part(d->copy.id, d->next);
            } catch (const std::exception& e) {
                std::cerr << "pos-cloud: a backup part could not be read: " << e.what() << "\n";
            }
            on_main([msg, d, part = std::move(part)] {
                d->reading = false;
                if (!d->finished) {
                    if (!part) {
                        // The status is sent already: the only way left to say so is to break off.
                        d->finished = true;
                        // Taking the connection from libsoup and dropping the reference closes it.
                        // The client then has fewer bytes than Content-Length promised and can
                        // tell that the copy is incomplete.
                        if (GIOStream* stream = soup_server_message_steal_connection(msg)) g_object_unref(stream);
                    } else {
                        SoupMessageBody* body = soup_server_message_get_response_body(msg);
                        // The data is copied because the string belongs to this callback and is
                        // destroyed before libsoup has finished writing.
                        soup_message_body_append(body, SOUP_MEMORY_COPY, part->data(), part->size());
                        // With 3 parts, next goes from 0 to 1, 2 and 3, and at 3 the body is
                        // marked complete. The mark has to come before the unpause, so that
                        // libsoup knows no more is to follow.
                        if (++d->next == d->copy.parts) soup_message_body_complete(body);
                        soup_server_message_unpause(msg);
                    }
                }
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
        // The timer gets a raw pointer to the entry. That holds because on_socket_closed removes
        // the timer before it erases the entry.
        s->register_timer = g_timeout_add_seconds(kRegisterSeconds, &Server::on_register_timeout, s);
        g_signal_connect(conn, "message", G_CALLBACK(&Server::on_socket_message), server);
        g_signal_connect(conn, "closed", G_CALLBACK(&Server::on_socket_closed), server);
        server->sockets_.push_back(std::move(socket));
    }

    // Gives null when the connection has left the list already, so callers must check.
    Socket* find(SoupWebsocketConnection* conn) {
        for (auto& s : sockets_)
            if (s->conn.get() == conn) return s.get();
        return nullptr;
    }

    static gboolean on_register_timeout(gpointer p) {
        auto* s = static_cast<Socket*>(p);
        // Returning G_SOURCE_REMOVE ends this source, so its id is forgotten first;
        // on_socket_closed would otherwise try to remove it a second time.
        s->register_timer = 0;
        // Registration does not cancel the timer, so it also fires for registered sockets and
        // leaves those alone.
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
        // The object check comes first because value() throws on other JSON types. A missing type
        // reads as null, which does not equal "register", so the message is ignored.
        if (!m.is_object() || m.value("type", json()) != "register") return;
        const json key = m.value("license_key", json());
        // A page cannot give a socket headers: the device token comes in the register message.
        const json given = m.value("device_token", json());
        const std::optional<std::string> token =
            given.is_string() ? std::optional<std::string>(given.get<std::string>()) : std::nullopt;
        std::optional<std::int64_t> account;
        std::optional<std::string> refusal;
        try {
            // A key that is not a string or is longer than 200 bytes is not looked up at all. The
            // account stays empty, and the socket is closed as if the key were unknown.
            if (key.is_string() && key.get_ref<const std::string&>().size() <= 200)
                account = server->notices_->active_account(key.get<std::string>());
            if (account) refusal = device_token_refusal(*server->notices_, *account, token);
        } catch (const std::exception& e) {
            std::cerr << "pos-cloud: socket register: " << e.what() << "\n";
            // A storage error says nothing about the key, so the close code is a server error and
            // not a policy violation, and the client is asked to try again.
            soup_websocket_connection_close(conn, SOUP_WEBSOCKET_CLOSE_SERVER_ERROR, "try again later");
            return;
        }
        if (!account || refusal) {
            soup_websocket_connection_close(conn, SOUP_WEBSOCKET_CLOSE_POLICY_VIOLATION,
                                            account ? refusal->c_str() : "unknown or disabled account key");
            return;
        }
        // From here on the socket receives the account's notices. A further register message that
        // is accepted replaces both values. The token is kept because recheck needs it when access
        // changes.
        s->account = account;
        s->token = token;
        soup_websocket_connection_send_text(conn, json{{"type", "registered"}}.dump().c_str());
    }

    static void on_socket_closed(SoupWebsocketConnection* conn, gpointer self) {
        auto* server = static_cast<Server*>(self);
        auto& all = server->sockets_;
        auto it = std::find_if(all.begin(), all.end(), [conn](auto& s) { return s->conn.get() == conn; });
        if (it == all.end()) return;
        // The timeout holds a pointer to this entry and would use it after the erase below.
        if ((*it)->register_timer) g_source_remove((*it)->register_timer);
        // Done while the entry still holds its reference, since erasing it may release the last
        // one.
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
            // Empties what the connection has received, as its socket would otherwise stay
            // readable and wake the loop without end. The notifications are only a wake-up; the
            // notices themselves are read from the store by id.
            notices_->db().take_notifications();
            for (const Notice& n : notices_->notices_after(last_notice_)) {
                // Moved on before sending, so a notice is not repeated if something fails after
                // it. Starting at 41 with notices 42 and 43, it ends at 43; if the loop breaks off
                // after 42, the next poll starts again with 43.
                last_notice_ = n.id;
                // Gathered first: a socket that is closed leaves the list.
                std::vector<Socket*> reached;
                for (auto& s : sockets_)
                    if (s->account == n.account_id &&
                        soup_websocket_connection_get_state(s->conn.get()) == SOUP_WEBSOCKET_STATE_OPEN)
                        reached.push_back(s.get());
                for (Socket* s : reached) {
                    // This message is for the service itself and is not forwarded: it has the
                    // sockets of that account checked again.
                    if (n.message == kAccessChangedNotice) recheck(*s);
                    else soup_websocket_connection_send_text(s->conn.get(), n.message.c_str());
                }
            }
        } catch (const std::exception& e) {
            std::cerr << "pos-cloud: notices: " << e.what() << "\n";
        }
    }

    // A registered socket whose account was disabled, or whose device token no longer serves (the
    // token withdrawn, or the first token issued to an account it registered without one), is closed;
    // so is one that cannot be checked (it registers again once the storage answers).
    void recheck(Socket& s) {
        std::optional<std::string> refusal;
        try {
            // Reads the account without a test, which holds because deliver_notices only passes
            // sockets whose account matched the notice.
            if (!notices_->account_enabled(*s.account)) refusal = "unknown or disabled account key";
            else refusal = device_token_refusal(*notices_, *s.account, s.token);
        } catch (const std::exception& e) {
            std::cerr << "pos-cloud: socket check: " << e.what() << "\n";
            soup_websocket_connection_close(s.conn.get(), SOUP_WEBSOCKET_CLOSE_SERVER_ERROR, "try again later");
            return;
        }
        if (refusal)
            soup_websocket_connection_close(s.conn.get(), SOUP_WEBSOCKET_CLOSE_POLICY_VIOLATION, refusal->c_str());
    }

    ServeOptions options_;
    // Declared after options_ and so destroyed before it: the workers are joined while the options
    // their jobs read still exist.
    WorkerPool pool_;
    std::unique_ptr<Store> notices_;  // the main loop's own connection: sockets and notices
    // The highest notice id handled so far; the next look asks only for later ones.
    std::int64_t last_notice_ = 0;
    std::string listen_url_;
    // Held by pointer so that an entry keeps its address when the vector grows or another is
    // erased; the register timers depend on that.
    std::vector<std::unique_ptr<Socket>> sockets_;
    GMainLoopPtr loop_;
    std::unique_ptr<http::Server> server_;
};

}  // namespace

// Errors from the constructor, such as a database that cannot be opened, are printed and give exit
// code 1. After that the result is that of run.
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
