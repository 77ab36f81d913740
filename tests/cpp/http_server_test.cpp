// The shared loopback server against raw sockets: requests refused from their headers before any
// body arrives, a handler's exception, accepting again after running out of descriptors, idle
// connections closed, the cap on open connections, connections kept open between requests
// (pipelined ones answered in order, one that arrives as the idle limit runs out served), a slow
// request head closed, an over-long one answered, a body
// that comes too slowly cut, the readers of bodies held to their cap, and answers written before a
// close arriving whole whatever the client sends after it.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "../support/http_reply.h"
#include "http_server.h"

namespace pos {
namespace {

using namespace std::chrono_literals;

void pump(std::chrono::milliseconds duration) {
    const auto end = std::chrono::steady_clock::now() + duration;
    while (std::chrono::steady_clock::now() < end) {
        while (g_main_context_iteration(nullptr, FALSE)) {
        }
        std::this_thread::sleep_for(1ms);
    }
}

// A plain TCP client; the main context runs while it waits, since the server lives on this thread.
class Client {
public:
    // `receive_buffer`: the socket's receive buffer in bytes (0: the system's), so that a large
    // answer waits in the server's socket until it is read.
    explicit Client(unsigned port, int receive_buffer = 0) {
        fd_ = socket(AF_INET, SOCK_STREAM, 0);
        if (receive_buffer > 0) setsockopt(fd_, SOL_SOCKET, SO_RCVBUF, &receive_buffer, sizeof receive_buffer);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_port = htons(static_cast<uint16_t>(port));
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        connected_ = fd_ >= 0 && connect(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
    }
    ~Client() { close_now(); }
    bool connected() const { return connected_; }
    int fd() const { return fd_; }
    void send_text(const std::string& text) { ASSERT_EQ(::send(fd_, text.data(), text.size(), MSG_NOSIGNAL), (ssize_t)text.size()); }
    void close_now() {
        if (fd_ >= 0) ::close(fd_);
        fd_ = -1;
    }
    // Everything the server sends until it closes the connection (or the time is up).
    std::string read_until_closed(std::chrono::milliseconds limit = 5000ms) {
        std::string out;
        const auto end = std::chrono::steady_clock::now() + limit;
        while (std::chrono::steady_clock::now() < end) {
            while (g_main_context_iteration(nullptr, FALSE)) {
            }
            char buffer[4096];
            const ssize_t n = recv(fd_, buffer, sizeof buffer, MSG_DONTWAIT);
            if (n > 0) out.append(buffer, static_cast<size_t>(n));
            else if (n == 0 || (errno != EAGAIN && errno != EWOULDBLOCK)) {
                closed_ = true;
                break;
            } else std::this_thread::sleep_for(1ms);
        }
        return out;
    }
    // One whole answer (its head and a body of its Content-Length), or what came before a close.
    std::string read_reply(std::chrono::milliseconds limit = 5000ms) {
        const auto end = std::chrono::steady_clock::now() + limit;
        while (!closed_ && std::chrono::steady_clock::now() < end && !test_support::http_reply_whole(pending_)) {
            while (g_main_context_iteration(nullptr, FALSE)) {
            }
            char buffer[4096];
            const ssize_t n = recv(fd_, buffer, sizeof buffer, MSG_DONTWAIT);
            if (n > 0) pending_.append(buffer, static_cast<size_t>(n));
            else if (n == 0 || (errno != EAGAIN && errno != EWOULDBLOCK)) closed_ = true;
            else std::this_thread::sleep_for(1ms);
        }
        const std::size_t size = test_support::http_reply_whole(pending_) ? test_support::http_reply_size(pending_) : pending_.size();
        std::string reply = pending_.substr(0, size);
        pending_.erase(0, size);
        return reply;
    }
    bool closed() const { return closed_; }

private:
    int fd_ = -1;
    bool connected_ = false;
    bool closed_ = false;
    std::string pending_;
};

using test_support::status_of;

class HttpServerTest : public ::testing::Test {
protected:
    void start(http::ServerOptions options = {}) {
        server = std::make_unique<http::Server>(std::move(options));
        server->set_header_check([](SoupServerMessage* msg, const std::string&) -> std::optional<http::Reply> {
            const char* host = soup_message_headers_get_one(soup_server_message_get_request_headers(msg), "Host");
            if (!host || std::string(host) != "good") return http::Reply{421, "text/plain", "Refused: Host", {}};
            return std::nullopt;
        });
        server->add_route("/", [this](SoupServerMessage* msg, const std::string& path, GHashTable*) {
            ++handled;
            // Routes learn that their answer went out whole, or not, from its signals.
            g_signal_connect(msg, "wrote-body", G_CALLBACK(+[](SoupServerMessage* m, gpointer) {
                                 g_object_set_data(G_OBJECT(m), "wrote-body", GINT_TO_POINTER(1));
                             }),
                             nullptr);
            g_signal_connect(msg, "finished", G_CALLBACK(+[](SoupServerMessage* m, gpointer self) {
                                 auto* test = static_cast<HttpServerTest*>(self);
                                 ++(g_object_get_data(G_OBJECT(m), "wrote-body") ? test->finished_whole : test->finished_cut);
                             }),
                             this);
            if (path == "/throw") throw std::runtime_error("handler broke");
            if (path == "/big") return http::respond(msg, http::Reply{200, "text/plain", big_answer(), {}});
            SoupMessageBody* body = soup_server_message_get_request_body(msg);
            http::respond(msg, http::Reply{200, "text/plain", "got " + std::to_string(body->length), {}});
        });
        server->add_route("/small", [this](SoupServerMessage* msg, const std::string&, GHashTable*) {
            ++handled;
            http::respond(msg, http::Reply{200, "text/plain", "small", {}});
        }, 10);
        port = server->listen_loopback();
    }

    // The answer of "/big": 300 KB, each line numbered, so a piece lost or repeated shows.
    static const std::string& big_answer() {
        static const std::string text = [] {
            std::string t;
            for (int line = 0; t.size() < 300 * 1024; ++line) t += "line " + std::to_string(line) + " of the large answer\n";
            return t;
        }();
        return text;
    }

    // One request on a connection of its own; its answer.
    std::string request(const std::string& text) {
        Client c(port);
        EXPECT_TRUE(c.connected());
        c.send_text(text);
        return c.read_reply();
    }

    std::unique_ptr<http::Server> server;
    unsigned port = 0;
    int handled = 0;
    int finished_whole = 0, finished_cut = 0;  // messages of "/" finished after their body was written, or before
};

TEST_F(HttpServerTest, RequestsAreRefusedFromTheirHeadersWithoutWaitingForTheBody) {
    start();
    struct Case {
        const char* head;  // no body is ever sent
        int status;
    };
    const Case cases[] = {
        {"POST / HTTP/1.1\r\nHost: evil\r\nContent-Length: 1000000000\r\n\r\n", 421},
        {"POST / HTTP/1.1\r\nHost: good\r\nContent-Length: 1048577\r\n\r\n", 413},   // default limit 1 MiB
        {"POST /small HTTP/1.1\r\nHost: good\r\nContent-Length: 11\r\n\r\n", 413},   // the route's own limit
        {"POST / HTTP/1.1\r\nHost: good\r\nTransfer-Encoding: chunked\r\n\r\n", 411},
        {"GET / HTTP/1.1\r\nHost: good\r\nHost: evil\r\n\r\n", 400},
        {"GET / HTTP/1.1\r\nHost: evil\r\nHost: good\r\n\r\n", 400},
    };
    // A refusal writes its answer on a connection libsoup has given up; nothing may complain of it.
    int complaints = 0;
    std::vector<guint> handlers;
    for (const char* domain : {"GLib", "GLib-GObject", "GLib-GIO", "libsoup"})
        handlers.push_back(g_log_set_handler(domain, GLogLevelFlags(G_LOG_LEVEL_CRITICAL | G_LOG_LEVEL_WARNING),
                                             [](const gchar*, GLogLevelFlags, const gchar*, gpointer n) { ++*static_cast<int*>(n); },
                                             &complaints));
    for (const auto& c : cases) {
        Client client(port);
        client.send_text(c.head);
        const std::string reply = client.read_until_closed();
        EXPECT_TRUE(client.closed()) << c.head;
        EXPECT_EQ(status_of(reply), c.status) << c.head << "\n" << reply;
        EXPECT_NE(reply.find("Connection: close"), std::string::npos);
    }
    pump(600ms);  // the refused connections' delayed closes
    const char* domains[] = {"GLib", "GLib-GObject", "GLib-GIO", "libsoup"};
    for (std::size_t i = 0; i < handlers.size(); ++i) g_log_remove_handler(domains[i], handlers[i]);
    EXPECT_EQ(complaints, 0) << "GLib complained while refusing";
    EXPECT_EQ(handled, 0);

    // Within the limits the handler gets the whole body.
    EXPECT_NE(request("POST / HTTP/1.1\r\nHost: good\r\nContent-Length: 5\r\n\r\nhello").find("got 5"), std::string::npos);
    EXPECT_EQ(status_of(request("POST /small HTTP/1.1\r\nHost: good\r\nContent-Length: 10\r\n\r\n0123456789")), 200);
    EXPECT_EQ(handled, 2);
}

TEST_F(HttpServerTest, AHandlersExceptionBecomesAnErrorAnswerAndTheServerGoesOn) {
    http::ServerOptions options;
    options.error_reply = [](const std::string& error) { return http::Reply{500, "application/json", "{\"error\":\"" + error + "\"}", {}}; };
    start(options);
    const std::string reply = request("GET /throw HTTP/1.1\r\nHost: good\r\n\r\n");
    EXPECT_EQ(status_of(reply), 500);
    EXPECT_NE(reply.find("{\"error\":\"handler broke\"}"), std::string::npos);
    EXPECT_EQ(status_of(request("GET / HTTP/1.1\r\nHost: good\r\n\r\n")), 200);
}

TEST_F(HttpServerTest, AcceptingResumesOnceDescriptorsAreFreeAgain) {
    start();
    // Leave the process a handful of descriptors, then take all but one: the client's socket gets
    // that one and the server's accept finds none.
    rlimit saved{};
    getrlimit(RLIMIT_NOFILE, &saved);
    std::size_t in_use = 0;
    for (auto it = std::filesystem::directory_iterator("/proc/self/fd"); it != std::filesystem::directory_iterator(); ++it) ++in_use;
    rlimit low = saved;
    low.rlim_cur = in_use + 16;
    ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &low), 0);
    std::vector<int> hogs;
    for (int fd; (fd = open("/dev/null", O_RDONLY)) >= 0;) hogs.push_back(fd);
    ASSERT_EQ(errno, EMFILE);
    close(hogs.back());
    hogs.pop_back();

    Client c(port);
    ASSERT_TRUE(c.connected());
    c.send_text("GET / HTTP/1.1\r\nHost: good\r\n\r\n");
    const std::string during = c.read_reply(400ms);
    EXPECT_EQ(during, "");  // still waiting in the backlog
    EXPECT_EQ(handled, 0);

    for (int fd : hogs) close(fd);
    setrlimit(RLIMIT_NOFILE, &saved);
    EXPECT_EQ(status_of(c.read_reply()), 200);
    EXPECT_EQ(status_of(request("GET / HTTP/1.1\r\nHost: good\r\n\r\n")), 200);
}

TEST_F(HttpServerTest, IdleConnectionsAreClosedAndTheCapHoldsTheRestInTheBacklog) {
    http::ServerOptions options;
    options.idle_timeout = 1s;
    options.max_connections = 2;
    start(options);
    ASSERT_EQ(server->connection_cap(), 2u);

    Client a(port), b(port), c(port);
    pump(200ms);
    EXPECT_EQ(server->open_connections(), 2u);  // the third waits in the backlog

    // The two idle ones are closed after the timeout; the third is then accepted and served.
    EXPECT_EQ(a.read_until_closed(3000ms), "");
    EXPECT_TRUE(a.closed());
    EXPECT_EQ(b.read_until_closed(3000ms), "");
    EXPECT_TRUE(b.closed());
    c.send_text("GET / HTTP/1.1\r\nHost: good\r\n\r\n");
    EXPECT_EQ(status_of(c.read_reply()), 200);
    // Kept open for a next request, then closed once idle for the timeout.
    EXPECT_EQ(c.read_until_closed(3000ms), "");
    EXPECT_TRUE(c.closed());
    pump(100ms);
    EXPECT_EQ(server->open_connections(), 0u);
}

TEST_F(HttpServerTest, ARequestThatArrivesAsTheIdleLimitRunsOutIsServed) {
    http::ServerOptions options;
    options.idle_timeout = 1s;
    start(options);
    // Kept connections whose next request was sent while the idle limit ran out and the server was
    // busy elsewhere: it gets to them, limit and request together, only afterwards.
    for (int round = 0; round < 3; ++round) {
        Client c(port);
        c.send_text("GET /first HTTP/1.1\r\nHost: good\r\n\r\n");
        ASSERT_EQ(status_of(c.read_reply()), 200);
        std::this_thread::sleep_for(1100ms);  // the server's loop does not run meanwhile
        c.send_text("POST /next HTTP/1.1\r\nHost: good\r\nContent-Length: 3\r\n\r\nabc");
        const std::string next = c.read_reply();
        EXPECT_EQ(status_of(next), 200) << next;
        EXPECT_NE(next.find("got 3"), std::string::npos) << next;
    }
}

TEST_F(HttpServerTest, AConnectionServesRequestsOneAfterAnotherAndPipelinedOnesInOrder) {
    start();
    Client c(port);
    // Two sent together before any answer, then a third once they are answered.
    c.send_text("GET /first HTTP/1.1\r\nHost: good\r\n\r\n"
                "POST /second HTTP/1.1\r\nHost: good\r\nContent-Length: 3\r\n\r\nabc");
    const std::string first = c.read_reply(), second = c.read_reply();
    EXPECT_EQ(status_of(first), 200) << first;
    EXPECT_NE(first.find("got 0"), std::string::npos) << first;
    EXPECT_EQ(first.find("Connection: close"), std::string::npos) << first;
    EXPECT_EQ(status_of(second), 200) << second;
    EXPECT_NE(second.find("got 3"), std::string::npos) << second;
    c.send_text("GET /third HTTP/1.1\r\nHost: good\r\n\r\n");
    EXPECT_EQ(status_of(c.read_reply()), 200);
    EXPECT_FALSE(c.closed());
    EXPECT_EQ(handled, 3);
    EXPECT_EQ(server->open_connections(), 1u);
    // Each answer on the kept connection is finished once, after its body.
    EXPECT_EQ(finished_whole, 3);
    EXPECT_EQ(finished_cut, 0);

    // A long run sent without waiting is answered in order, until the connection closes after an
    // answer that says so (the client sends the rest again); nothing else gives way.
    Client burst(port);
    std::string run;
    for (int i = 0; i < 300; ++i)
        run += "POST / HTTP/1.1\r\nHost: good\r\nContent-Length: " + std::to_string(i) + "\r\n\r\n" + std::string(i, 'x');
    burst.send_text(run);
    int answered = 0;
    bool said_close = false;
    while (answered < 300 && !said_close) {
        const std::string reply = burst.read_reply();
        if (status_of(reply) != 200) break;
        EXPECT_NE(reply.find("got " + std::to_string(answered)), std::string::npos) << reply;
        said_close = reply.find("Connection: close") != std::string::npos;
        ++answered;
    }
    EXPECT_GE(answered, 30);
    EXPECT_TRUE(answered == 300 || said_close) << answered;
    EXPECT_EQ(status_of(request("GET / HTTP/1.1\r\nHost: good\r\n\r\n")), 200);

    // A client that goes away between requests takes its connection with it, long before the idle timeout.
    c.close_now();
    for (int i = 0; i < 200 && server->open_connections() > 0; ++i) pump(10ms);
    EXPECT_EQ(server->open_connections(), 0u);
    EXPECT_EQ(finished_whole, handled);
    EXPECT_EQ(finished_cut, 0);
}

// Sends `body` to "/" a piece every `every`, until sent or the server closes; the answer.
std::string trickle_body(Client& c, const std::string& body, std::size_t piece, std::chrono::milliseconds every) {
    c.send_text("POST / HTTP/1.1\r\nHost: good\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n");
    std::string reply;
    const auto give_up = std::chrono::steady_clock::now() + 60s;
    for (std::size_t sent = 0; !c.closed() && sent < body.size() && std::chrono::steady_clock::now() < give_up;
         sent += piece) {
        ::send(c.fd(), body.data() + sent, std::min(piece, body.size() - sent), MSG_NOSIGNAL);
        reply += c.read_until_closed(every);
    }
    return reply + c.read_reply();
}

TEST_F(HttpServerTest, ABodyThatComesTooSlowlyIsCutAndOneThatKeepsPaceIsServed) {
    http::ServerOptions options;
    options.min_body_rate = 100;  // bytes a second, over windows of a second
    options.body_window = 1s;
    start(options);
    // Three bytes a second: answered 408 and closed before the body is whole.
    Client slow(port);
    const std::string cut = trickle_body(slow, std::string(200, 'x'), 1, 300ms);
    EXPECT_EQ(status_of(cut), 408) << cut;
    EXPECT_NE(cut.find("too slowly"), std::string::npos);
    EXPECT_TRUE(slow.closed() || slow.read_until_closed().empty());
    EXPECT_EQ(handled, 0);
    // Five hundred bytes a second, over several windows: served.
    Client steady(port);
    const std::string served = trickle_body(steady, std::string(1500, 'y'), 50, 100ms);
    EXPECT_EQ(status_of(served), 200) << served;
    EXPECT_NE(served.find("got 1500"), std::string::npos) << served;
}

TEST_F(HttpServerTest, ReadersOfBodiesAreCappedAndTheOneFurthestBehindMakesRoom) {
    http::ServerOptions options;
    options.min_body_rate = 1;  // a byte a second: a reader that sent 50 is ahead for most of a minute
    options.max_body_readers = 2;
    start(options);
    const std::string head = "POST / HTTP/1.1\r\nHost: good\r\nContent-Length: 100\r\n\r\n";
    Client ahead(port), other(port);
    ahead.send_text(head + std::string(50, 'a'));
    other.send_text(head + std::string(50, 'b'));
    pump(200ms);
    // Both readers are ahead of the rate: a third body is refused from its head.
    const std::string refused = request(head + std::string(100, 'c'));
    EXPECT_EQ(status_of(refused), 503) << refused;
    EXPECT_NE(refused.find("Retry-After: 5"), std::string::npos) << refused;
    // Requests without a body are served meanwhile.
    EXPECT_EQ(status_of(request("GET / HTTP/1.1\r\nHost: good\r\n\r\n")), 200);

    // One reader goes; one that sends nothing of its body falls behind once its grace is over.
    const std::size_t open = server->open_connections();
    other.close_now();
    for (const auto give_up = std::chrono::steady_clock::now() + 30s;
         server->open_connections() >= open && std::chrono::steady_clock::now() < give_up;)
        pump(10ms);
    ASSERT_LT(server->open_connections(), open) << "the server never saw the reader go";
    Client late(port);
    late.send_text(head);
    pump(3500ms);
    const std::string served = request(head + std::string(100, 'd'));
    EXPECT_EQ(status_of(served), 200) << served;
    const std::string dropped = late.read_until_closed();
    EXPECT_EQ(status_of(dropped), 408) << dropped;
    EXPECT_TRUE(late.closed());
    // The reader ahead was left alone and finishes its body.
    ahead.send_text(std::string(50, 'a'));
    const std::string finished = ahead.read_reply();
    EXPECT_EQ(status_of(finished), 200) << finished;
    EXPECT_NE(finished.find("got 100"), std::string::npos) << finished;
}

TEST_F(HttpServerTest, AHeadThatTricklesInIsCutOffAndAnOverlongOneIsAnswered) {
    http::ServerOptions options;
    options.head_timeout = 1500ms;
    start(options);
    // A byte at a time, each well within the idle timeout: the head would take far longer than
    // the head timeout, and the connection is closed before it is complete.
    Client slow(port);
    const std::string head = "GET / HTTP/1.1\r\nHost: good\r\nX-Pad: " + std::string(200, 'a') + "\r\n\r\n";
    std::size_t sent = 0;
    const auto give_up = std::chrono::steady_clock::now() + 60s;
    while (!slow.closed() && sent < head.size() && std::chrono::steady_clock::now() < give_up) {
        ::send(slow.fd(), head.data() + sent, 1, MSG_NOSIGNAL);
        ++sent;
        slow.read_until_closed(100ms);
    }
    EXPECT_TRUE(slow.closed()) << "still open after " << sent << " of " << head.size() << " bytes";
    EXPECT_LT(sent, head.size());
    EXPECT_EQ(handled, 0);

    // A request line longer than libsoup reads is answered, not dropped.
    const std::string reply = request("GET /?q=" + std::string(100 * 1024, 'a') + " HTTP/1.1\r\nHost: good\r\n\r\n");
    EXPECT_EQ(status_of(reply), 431) << reply.substr(0, 200);
    EXPECT_NE(reply.find("too long"), std::string::npos);
    EXPECT_EQ(status_of(request("GET / HTTP/1.1\r\nHost: good\r\n\r\n")), 200);
}

TEST_F(HttpServerTest, AnswersWrittenBeforeAConnectionCloseArriveWholeWhateverTheClientSendsAfter) {
    start();
    const std::string keep_alive = "GET / HTTP/1.1\r\nHost: good\r\n\r\n";
    const std::string closing = "GET /big HTTP/1.1\r\nHost: good\r\nConnection: close\r\n\r\n";
    for (int trial = 0; trial < 100; ++trial) {
        SCOPED_TRACE("trial " + std::to_string(trial));
        // A client that reads slowly: the large answer is still in the server's socket when the
        // server is done with the connection, and the client sends more then.
        Client c(port, 8192);
        ASSERT_TRUE(c.connected());
        const int finished_before = finished_whole;
        c.send_text(keep_alive + closing + keep_alive);
        std::string received;
        bool sent_after = false;
        const auto give_up = std::chrono::steady_clock::now() + 60s;
        bool closed = false;
        while (!closed && std::chrono::steady_clock::now() < give_up) {
            pump(1ms);
            if (!sent_after && finished_whole == finished_before + 2) {
                ::send(c.fd(), keep_alive.data(), keep_alive.size(), MSG_NOSIGNAL);
                sent_after = true;
            }
            char buffer[4096];
            const ssize_t n = recv(c.fd(), buffer, sizeof buffer, MSG_DONTWAIT);
            if (n > 0) received.append(buffer, static_cast<size_t>(n));
            else closed = n == 0 || (errno != EAGAIN && errno != EWOULDBLOCK);
        }
        EXPECT_TRUE(sent_after);
        const std::string first = received.substr(0, std::min(received.size(), test_support::http_reply_size(received)));
        ASSERT_TRUE(test_support::http_reply_whole(received)) << received.substr(0, 300);
        EXPECT_EQ(status_of(first), 200) << first;
        received.erase(0, first.size());
        ASSERT_TRUE(test_support::http_reply_whole(received)) << "the large answer came cut at " << received.size() << " bytes";
        const std::string second = received.substr(0, test_support::http_reply_size(received));
        EXPECT_EQ(status_of(second), 200) << second.substr(0, 300);
        EXPECT_EQ(second.substr(second.find("\r\n\r\n") + 4), big_answer());
        EXPECT_EQ(received.size(), second.size()) << "nothing is answered after the close";
        if (HasFailure()) break;
    }
    for (int i = 0; i < 1000 && server->open_connections() > 0; ++i) pump(10ms);
    EXPECT_EQ(server->open_connections(), 0u);
}

}  // namespace
}  // namespace pos
