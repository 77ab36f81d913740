#include "http_frontend.h"

#include <glib-unix.h>
#include <libsoup/soup.h>
#include <sodium.h>

#include <cstdio>
#include <iostream>
#include <limits>
#include <set>

#include "answer_stream.h"
#include "assets.h"
#include "backup_service.h"
#include "config.h"
#include "gobject_ptr.h"
#include "http_backup_routes.h"
#include "http_server.h"
#include "ipc_reply.h"
#include "json_text.h"
#include "secret_text.h"

namespace pos {
namespace {

constexpr const char* kTokenCookie = "pos_token";
constexpr const char* kTokenHeader = "X-POS-Token";

std::string cookie_value(const char* cookie_header, const std::string& name) {
    if (!cookie_header) return {};
    std::string all = cookie_header;
    size_t pos = 0;
    while (pos < all.size()) {
        size_t end = all.find(';', pos);
        if (end == std::string::npos) end = all.size();
        std::string part = all.substr(pos, end - pos);
        while (!part.empty() && part.front() == ' ') part.erase(part.begin());
        if (part.rfind(name + "=", 0) == 0) return part.substr(name.size() + 1);
        pos = end + 1;
    }
    return {};
}

// Pieces of a long answer handed over and not yet written to the client, at most: beyond them
// the answer's writer waits (about 1 MiB each).
constexpr std::size_t kUnsentPieces = 4;

// The kernel's buffer for a connection that sends a long answer (the most it allows by default):
// the answer goes out in a few large writes instead of many that each fill a small buffer.
constexpr int kLongAnswerSendBuffer = 4 << 20;

// Larger than anything the page can send (a script's text tops out near 512 MiB) and than the
// biggest backup or batch; a larger body is refused before it is read.
constexpr std::size_t kMaxIpcBody = 512u << 20;

http::Reply json_reply(unsigned status, const std::string& error) {
    return http::Reply{status, "application/json", dump_json(json{{"ok", false}, {"error", error}}),
                       {{"Cache-Control", "no-store"}}};
}

class HttpFrontend final : public EventSink {
public:
    HttpFrontend(const ServeOptions& options)
        : token_(options.token.empty() ? random_hex(24) : options.token), server_(server_options(options)) {
        FrontendHooks hooks;
        hooks.events = this;
        // No display, so no save dialog: the dialog service says so and the page downloads instead.
        hooks.message_box = [](const std::string& title, const std::string& message) {
            std::cerr << "[dialog] " << title << ": " << message << "\n";
        };
        hooks.quit = [this](int code) {
            exit_code_ = code;
            g_main_loop_quit(loop_.get());
        };
        hooks.restart_env = [this]() -> std::vector<std::pair<std::string, std::string>> {
            return {{"POS_SERVE_PORT", std::to_string(port_)}, {"POS_SERVE_TOKEN", token_}};
        };
        router_ = assemble_application(hooks);
        backup_ = dynamic_cast<BackupService*>(router_->service("backup"));
        loop_.reset(g_main_loop_new(nullptr, FALSE));
    }

    int run() {
        server_.set_header_check([this](SoupServerMessage* msg, const std::string& path) { return admit(msg, path); });
        server_.add_route("/ipc", [this](SoupServerMessage* msg, const std::string&, GHashTable*) { handle_ipc(msg); },
                          kMaxIpcBody);
        server_.add_route("/events", [this](SoupServerMessage* msg, const std::string&, GHashTable*) {
            open_event_stream(msg);
        }, 0);
        server_.add_route(http_backup::kDocumentPath, [this](SoupServerMessage* msg, const std::string&, GHashTable* query) {
            http_backup::serve_document(msg, query, *backup_);
        }, 0);
        // A restored document goes to a file as it arrives (its connection taken over in the header
        // check), so its size is bounded only by the disk.
        server_.add_route(http_backup::kRestorePath, [this](SoupServerMessage* msg, const std::string&, GHashTable* query) {
            http_backup::serve_restore(msg, query, *backup_);
        }, std::numeric_limits<std::size_t>::max());
        server_.add_route("/", [this](SoupServerMessage* msg, const std::string& path, GHashTable* query) {
            serve_file(msg, path, query);
        }, 0);
        try {
            port_ = server_.listen_loopback();
        } catch (const std::exception& e) {
            std::cerr << "pos-serve: " << e.what() << "\n";
            return 101;
        }
        allowed_hosts_ = {"127.0.0.1:" + std::to_string(port_), "localhost:" + std::to_string(port_)};
        allowed_origins_ = {"http://127.0.0.1:" + std::to_string(port_), "http://localhost:" + std::to_string(port_)};

        g_unix_signal_add(SIGINT, &HttpFrontend::on_signal, this);
        g_unix_signal_add(SIGTERM, &HttpFrontend::on_signal, this);
        std::cout << "POS_URL=http://127.0.0.1:" << port_ << "/?token=" << token_ << std::endl;
        g_main_loop_run(loop_.get());
        return exit_code_;
    }

    void emit(const std::string& event, const json& payload) override {
        const std::string frame = "data: " + dump_json(json{{"event", event}, {"payload", payload}}) + "\n\n";
        for (SoupServerMessage* msg : listeners_) {
            soup_message_body_append(soup_server_message_get_response_body(msg), SOUP_MEMORY_COPY,
                                     frame.data(), frame.size());
            soup_server_message_unpause(msg);
        }
    }

private:
    static http::ServerOptions server_options(const ServeOptions& options) {
        http::ServerOptions o;
        o.port = options.port;
        o.error_reply = [](const std::string& error) { return json_reply(500, error); };
        return o;
    }

    static gboolean on_signal(gpointer self) {
        auto* front = static_cast<HttpFrontend*>(self);
        front->exit_code_ = 0;
        g_main_loop_quit(front->loop_.get());
        return G_SOURCE_CONTINUE;
    }

    static void respond(SoupServerMessage* msg, unsigned status, const std::string& type, const std::string& body) {
        http::respond(msg, http::Reply{status, type, body, {}});
    }

    bool host_ok(SoupServerMessage* msg) const {
        const char* host = soup_message_headers_get_one(soup_server_message_get_request_headers(msg), "Host");
        return host && allowed_hosts_.count(host);
    }

    bool token_ok(SoupServerMessage* msg) const {
        auto* headers = soup_server_message_get_request_headers(msg);
        if (const char* header = soup_message_headers_get_one(headers, kTokenHeader))
            return same_secret(header, token_);
        return same_secret(cookie_value(soup_message_headers_get_one(headers, "Cookie"), kTokenCookie), token_);
    }

    // A browser request must come from our own page; a request without Origin is a plain client.
    bool origin_ok(SoupServerMessage* msg) const {
        const char* origin = soup_message_headers_get_one(soup_server_message_get_request_headers(msg), "Origin");
        return !origin || allowed_origins_.count(origin);
    }

    // Everything that decides whether a request is served is in its headers, so a refusal costs
    // nothing of its body.
    std::optional<http::Reply> admit(SoupServerMessage* msg, const std::string& path) const {
        soup_message_headers_replace(soup_server_message_get_response_headers(msg), "X-Content-Type-Options", "nosniff");
        if (!host_ok(msg)) return json_reply(421, "Refused: unexpected Host header");
        const std::string method = soup_server_message_get_method(msg);
        if (path == "/ipc") {
            if (method != "POST") return json_reply(405, "Refused: IPC calls must be POST");
            if (!origin_ok(msg)) return json_reply(403, "Refused: call from a foreign origin");
            if (!token_ok(msg)) return json_reply(403, "Refused: missing or wrong IPC token");
            return std::nullopt;
        }
        if (path == "/events") {
            if (!origin_ok(msg) || !token_ok(msg)) return json_reply(403, "Refused: missing or wrong IPC token");
            return std::nullopt;
        }
        if (path == http_backup::kDocumentPath) {
            if (method != "GET") return json_reply(405, "Refused: a document is fetched with GET");
            if (!origin_ok(msg) || !token_ok(msg)) return json_reply(403, "Refused: missing or wrong IPC token");
            return std::nullopt;
        }
        if (path == http_backup::kRestorePath) {
            if (method != "POST") return json_reply(405, "Refused: a restore is sent with POST");
            if (!origin_ok(msg)) return json_reply(403, "Refused: call from a foreign origin");
            if (!token_ok(msg)) return json_reply(403, "Refused: missing or wrong IPC token");
            http_backup::begin_upload(msg, *backup_);
            return std::nullopt;
        }
        if (method != "GET" && method != "HEAD") return json_reply(405, "Refused: method not allowed");
        return std::nullopt;
    }

    void serve_file(SoupServerMessage* msg, const std::string& path, GHashTable* query) {
        auto* out_headers = soup_server_message_get_response_headers(msg);
        // The address printed at start carries the token once; keep it in a cookie for the page.
        if (query) {
            if (const char* given = static_cast<const char*>(g_hash_table_lookup(query, "token"))) {
                if (!same_secret(given, token_)) return http::respond(msg, json_reply(403, "Refused: wrong token"));
                const std::string cookie = std::string(kTokenCookie) + "=" + token_ +
                                           "; Path=/; HttpOnly; SameSite=Strict";
                soup_message_headers_append(out_headers, "Set-Cookie", cookie.c_str());
                soup_message_headers_replace(out_headers, "Location", path.c_str());
                soup_message_headers_replace(out_headers, "Cache-Control", "no-store");
                soup_server_message_set_status(msg, 302, nullptr);
                return;
            }
        }
        const assets::EmbeddedFile* file = assets::resolve(path);
        if (!file) return respond(msg, 404, "text/plain", "Not found");
        const std::string body = assets::contents(*file);
        soup_message_headers_replace(out_headers, "Content-Security-Policy",
                                     config::content_security_policy().c_str());
        soup_message_headers_replace(out_headers, "Cache-Control",
                                     file->path.rfind("/assets/", 0) == 0 ? "max-age=31536000, immutable" : "no-cache");
        respond(msg, 200, std::string(file->mime), body);
    }

    void handle_ipc(SoupServerMessage* msg) {
        SoupMessageBody* body = soup_server_message_get_request_body(msg);
        json request;
        try {
            request = parse_json(std::string_view(body->data ? body->data : "", body->data ? body->length : 0));
        } catch (const JsonTextError& e) {
            return http::respond(msg, json_reply(400, std::string("Invalid IPC request: ") + e.what()));
        }
        if (!request.is_object() || !request.contains("cmd") || !request["cmd"].is_string())
            return http::respond(msg, json_reply(400, "Invalid IPC request: expected {\"cmd\": string, \"args\": object}"));
        const std::string cmd = request["cmd"].get<std::string>();
        json args = request.contains("args") ? std::move(request["args"]) : json::object();
        if (args.is_null()) args = json::object();

        // Keep the message alive while the call runs; it may be answered later (on the main loop),
        // and is paused only then. A call answered at once (a short read) is sent as it is. A long
        // answer may be sent in pieces as it is written (see `send_pieces`).
        g_object_ref(msg);
        auto call = std::make_shared<Call>();
        call->msg = msg;
        call->stream = std::make_shared<AnswerStream>(kUnsentPieces, [weak = std::weak_ptr<Call>(call)] {
            run_on_main([weak] {
                if (auto c = weak.lock()) send_pieces(*c, c->stream->take());
            });
        });
        // A client that goes away stops the writing of its answer.
        g_signal_connect_data(msg, "finished", G_CALLBACK(+[](SoupServerMessage*, gpointer data) {
                                  auto* weak = static_cast<std::weak_ptr<Call>*>(data);
                                  if (auto c = weak->lock()) {
                                      c->finished = true;
                                      c->stream->cancel();
                                  }
                              }),
                              new std::weak_ptr<Call>(call),
                              [](gpointer data, GClosure*) { delete static_cast<std::weak_ptr<Call>*>(data); },
                              GConnectFlags(0));
        CallOrigin origin{std::string(config::kWindowLabel), true, call->stream};
        router_->invoke(cmd, std::move(args), origin, [call](Answer answer) {
            SoupServerMessage* m = call->msg;
            try {
                finish_answer(*call, std::move(answer));
            } catch (const std::exception& e) {
                if (call->finished) {
                } else if (call->streaming) {
                    call->finished = true;
                    http::abandon_answer(m);
                } else {
                    http::respond(m, json_reply(500, e.what()));
                }
            }
            call->answered = true;
            if (call->paused && !call->finished) soup_server_message_unpause(m);
            call->stream->cancel();
            g_object_unref(m);
        });
        if (!call->answered) {
            call->paused = true;
            soup_server_message_pause(msg);
        }
    }

    // One IPC call on its way. The message is held until its answer comes.
    struct Call {
        SoupServerMessage* msg = nullptr;
        std::shared_ptr<AnswerStream> stream;
        bool paused = false;     // held by the handler until the answer
        bool streaming = false;  // part of the answer is on its way: its head is written
        bool answered = false;
        bool finished = false;   // libsoup is done with the message (the client went away)
    };

    // Pieces of an answer handed over while the service writes the rest: the answer is sent
    // chunked, beginning with these. Nothing once the message is done.
    static void send_pieces(Call& call, std::vector<std::string> pieces) {
        if (pieces.empty() || call.answered || call.finished) return;
        SoupMessageBody* out = soup_server_message_get_response_body(call.msg);
        if (!call.streaming) {
            call.streaming = true;
            auto* headers = soup_server_message_get_response_headers(call.msg);
            soup_message_headers_set_encoding(headers, SOUP_ENCODING_CHUNKED);
            soup_message_headers_replace(headers, "Content-Type", "application/json");
            soup_message_headers_replace(headers, "Cache-Control", "no-store");
            soup_server_message_set_status(call.msg, 200, nullptr);
            // Each piece is let go once written, its buffer returned for the next.
            soup_message_body_set_accumulate(out, FALSE);
            http::widen_send_buffer(call.msg, kLongAnswerSendBuffer);
            // The head travels with the first piece, as one write.
            pieces.front().insert(0, kReplyValueHead);
        }
        for (std::string& piece : pieces) {
            GBytes* bytes = call.stream->bytes(std::move(piece));
            soup_message_body_append_bytes(out, bytes);
            g_bytes_unref(bytes);
        }
        soup_server_message_unpause(call.msg);
    }

    // The answer: whole (small, or it failed before any of it went out), or the end of one sent in
    // pieces. A failure after pieces went out cannot be told in the answer: the connection ends
    // without the answer's end, and the client sees a failed request.
    static void finish_answer(Call& call, Answer&& answer) {
        std::vector<std::string> queued = call.stream->take();
        if (call.finished) return;
        if (!call.streaming && (!answer.ok || queued.empty())) return send_answer(call.msg, std::move(answer));
        if (!answer.ok) {
            std::cerr << "pos-serve: an answer failed part-way: "
                      << (answer.value.is_string() ? answer.value.get<std::string>() : answer.value.dump()) << "\n";
            call.finished = true;
            return http::abandon_answer(call.msg);
        }
        if (answer.value_json.empty()) answer.value_json.push_back(dump_json(answer.value));
        answer.value_json.back() += kReplyValueTail;
        for (std::string& piece : answer.value_json) queued.push_back(std::move(piece));
        send_pieces(call, std::move(queued));
        soup_message_body_complete(soup_server_message_get_response_body(call.msg));
    }

    static void send_answer(SoupServerMessage* msg, Answer&& answer) {
        const IpcReplyBytes reply = ipc_reply(std::move(answer));
        auto* headers = soup_server_message_get_response_headers(msg);
        soup_message_headers_replace(headers, "Content-Type", "application/json");
        soup_message_headers_replace(headers, "Cache-Control", "no-store");
        SoupMessageBody* out = soup_server_message_get_response_body(msg);
        for (GBytes* part : reply.parts) soup_message_body_append_bytes(out, part);
        soup_server_message_set_status(msg, 200, nullptr);
    }

    void open_event_stream(SoupServerMessage* msg) {
        auto* headers = soup_server_message_get_response_headers(msg);
        soup_message_headers_set_encoding(headers, SOUP_ENCODING_CHUNKED);
        soup_message_headers_replace(headers, "Content-Type", "text/event-stream");
        soup_message_headers_replace(headers, "Cache-Control", "no-store");
        soup_server_message_set_status(msg, 200, nullptr);
        soup_message_body_set_accumulate(soup_server_message_get_response_body(msg), FALSE);
        const std::string hello = ": connected\n\n";
        soup_message_body_append(soup_server_message_get_response_body(msg), SOUP_MEMORY_COPY, hello.data(),
                                 hello.size());
        listeners_.insert(msg);
        g_signal_connect(msg, "finished", G_CALLBACK(+[](SoupServerMessage* m, gpointer self) {
                             static_cast<HttpFrontend*>(self)->listeners_.erase(m);
                         }),
                         this);
    }

    std::string token_;
    unsigned port_ = 0;
    int exit_code_ = 0;
    std::set<std::string> allowed_hosts_, allowed_origins_;
    std::set<SoupServerMessage*> listeners_;
    std::unique_ptr<Router> router_;
    BackupService* backup_ = nullptr;  // owned by the router
    GMainLoopPtr loop_;
    http::Server server_;
};

}  // namespace

int run_http_frontend(const ServeOptions& options) {
    if (sodium_init() < 0) {
        std::cerr << "pos-serve: libsodium failed to start\n";
        return 101;
    }
    HttpFrontend front(options);
    return front.run();
}

}  // namespace pos
