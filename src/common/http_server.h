// A libsoup HTTP server on the loopback interface that holds up under a hostile local client:
// it accepts its own connections (a backlog that takes bursts, accepting again after running out of
// descriptors, a cap on open connections, a timeout for idle ones, a deadline for a request's line
// and headers), checks each request from its headers before any of its body is read (one Host
// header, the caller's own checks, a body limit, then an optional slower admission), bounds how slowly
// a body may arrive and how many connections may be reading one at once, and turns an
// exception of any handler into an error answer instead of an end of the process. Connections stay
// open between requests, and requests sent one after another without waiting are answered in
// order. A request line and headers longer than libsoup reads are answered (431), not dropped.
// Routes and WebSocket handlers are added through `add_route` or through libsoup's own API on
// `soup()`.
#pragma once

#include <libsoup/soup.h>

#include <chrono>
#include <cstddef>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace pos::http {

// A whole answer: status, type, body and extra headers.
struct Reply {
    unsigned status = 200;
    std::string content_type = "text/plain; charset=utf-8";
    std::string body;
    std::vector<std::pair<std::string, std::string>> headers;
};

struct ServerOptions {
    unsigned port = 0;                         // 0: any free port
    int backlog = 1024;                        // the kernel caps it at net.core.somaxconn
    unsigned max_connections = 1024;           // further bounded by half the descriptor limit
    std::chrono::seconds idle_timeout{30};     // a connection that sends or takes nothing this long is closed
    // A request's line and headers must be complete this long after the request started (for the
    // first request of a connection: after it was accepted); otherwise the connection is closed.
    std::chrono::milliseconds head_timeout{10000};
    std::size_t max_body = 1u << 20;           // body limit of paths that no route with its own limit covers
    // A request's body must come at this many bytes a second or more, over each window of
    // `body_window` (or end within it); otherwise it is answered 408 and its connection closed.
    std::size_t min_body_rate = 1024;
    std::chrono::seconds body_window{20};
    // Connections reading a body at once; 0: half the connection cap. A request beyond it makes
    // room by dropping (408) the reader furthest behind the minimum rate, or is refused (503).
    std::size_t max_body_readers = 0;
    std::string server_header;                 // the Server header; empty: none
    // The answer to a handler's exception (its text); by default a 500 with the text.
    std::function<Reply(const std::string& error)> error_reply;
};

class Server {
public:
    // Decides from the request line and headers alone, before any of the body is read; a reply
    // refuses the request (it is sent and the connection closed without reading the body).
    using HeaderCheck = std::function<std::optional<Reply>(SoupServerMessage* msg, const std::string& path)>;
    using Handler = std::function<void(SoupServerMessage* msg, const std::string& path, GHashTable* query)>;
    // The decision of an admission: nothing to read the body and serve the request, or a refusal.
    using Decide = std::function<void(std::optional<Reply> refusal)>;
    // Runs after every header check has passed, for a decision that takes longer (a lookup off the
    // main loop). Returning true holds the request, its body unread, until `decide` is called once,
    // later, on the main loop; returning false serves it at once.
    using Admission = std::function<bool(SoupServerMessage* msg, const std::string& path, Decide decide)>;

    explicit Server(ServerOptions options = {});
    ~Server();
    Server(const Server&) = delete;
    Server& operator=(const Server&) = delete;

    void set_header_check(HeaderCheck check);
    void set_admission(Admission admission);
    // Serves `path` and the paths below it (libsoup's matching); bodies above `max_body` are
    // refused unread (the server's default when not given).
    void add_route(const std::string& path, Handler handler, std::optional<std::size_t> max_body = {});
    // The libsoup server, for what a caller adds with libsoup's own API (for example a WebSocket handler).
    SoupServer* soup() const;

    // Listens on 127.0.0.1 and starts accepting on the thread-default main context; returns the port.
    // Throws std::runtime_error when it cannot listen.
    unsigned listen_loopback();
    unsigned port() const;
    // Connections accepted and not yet closed, and the most that may be open at once.
    std::size_t open_connections() const;
    std::size_t connection_cap() const;

    struct State;

private:
    std::shared_ptr<State> state_;
};

// Sets the answer of `msg` to `reply`.
void respond(SoupServerMessage* msg, const Reply& reply);

// Answers `msg` with `reply` at once, whatever of its body is unread, and closes its connection
// once the answer has had time to arrive. For a request the caller has stopped reading.
void refuse_unread(SoupServerMessage* msg, const Reply& reply);

// Ends `msg`'s connection at once with its answer unfinished, for an answer that failed after part
// of it was sent: the client sees the request fail (a chunked answer without its end), never a
// shorter answer that looks whole.
void abandon_answer(SoupServerMessage* msg);

// Lets the kernel hold up to `bytes` of `msg`'s answer not yet taken by the client, for a long
// answer: fewer, larger writes.
void widen_send_buffer(SoupServerMessage* msg, int bytes);

// Raises the soft limit of open descriptors towards the hard one; returns the soft limit now in force.
std::size_t raise_descriptor_limit();

}  // namespace pos::http
