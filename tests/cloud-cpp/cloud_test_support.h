// Helpers for the cloud service tests: temporary folders, a private PostgreSQL cluster, pos-cloud
// started as a process like a vendor would, its admin command line, HTTP and socket clients.
#pragma once

#include <gtest/gtest.h>

#include <curl/curl.h>
#include <libsoup/soup.h>
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "../support/http_reply.h"
#include "../support/temp_dir.h"
#include "gobject_ptr.h"

namespace pos::cloud_test {

using json = nlohmann::json;
namespace fs = std::filesystem;

using test_support::TempDir;

// `status` is the exit code, or -1 when the program could not be started or was ended by a signal.
struct RunResult {
    int status = -1;
    std::string out, err;
};

// Runs a program to its end and collects what it printed; `env` is added to the environment.
inline RunResult run(const std::vector<std::string>& argv, const std::map<std::string, std::string>& env = {}) {
    // The pointers borrow from `argv`, which outlives the call. GLib wants a null-terminated array
    // of non-const strings, hence the cast and the final null.
    std::vector<char*> args;
    for (auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    // This is a copy of the environment, so the additions do not leak into the test program.
    // g_environ_setenv may reallocate the array, so its result has to replace `envp`.
    gchar** envp = g_get_environ();
    for (const auto& [name, value] : env) envp = g_environ_setenv(envp, name.c_str(), value.c_str(), TRUE);
    RunResult r;
    gchar *out = nullptr, *err = nullptr;
    GError* error = nullptr;
    const gboolean spawned = g_spawn_sync(nullptr, args.data(), envp, G_SPAWN_SEARCH_PATH, nullptr, nullptr, &out,
                                          &err, &r.status, &error);
    g_strfreev(envp);
    if (!spawned) {
        r.err = error ? error->message : "spawn failed";
        if (error) g_error_free(error);
        return r;
    }
    r.out = out ? out : "";
    r.err = err ? err : "";
    g_free(out);
    g_free(err);
    // g_spawn_sync stores a raw wait status, which is decoded here: exit code 3 arrives as 768 and
    // becomes 3.
    r.status = WIFEXITED(r.status) ? WEXITSTATUS(r.status) : -1;
    return r;
}

// Strips newlines and spaces from the end only, so "abc \n" becomes "abc" while leading blanks
// stay.
inline std::string trimmed(std::string s) {
    while (!s.empty() && (s.back() == '\n' || s.back() == ' ')) s.pop_back();
    return s;
}

// A PostgreSQL cluster of its own in a temporary folder, reached over a Unix socket there.
// PostgreSQL refuses to run as root, so under root the cluster belongs to the `postgres` account.
class PgCluster {
public:
    PgCluster() {
        const char* bindirs[] = {"/usr/lib/postgresql/17/bin", "/usr/lib/postgresql/16/bin",
                                 "/usr/lib/postgresql/15/bin"};
        for (const char* d : bindirs)
            if (fs::exists(fs::path(d) / "initdb")) bin_ = d;
        if (bin_.empty()) throw std::runtime_error("PostgreSQL is not installed (initdb not found)");
        std::random_device rd;
        // Gives 20000 to 49999. With TCP turned off below, the number only forms part of the
        // socket's file name inside this cluster's own folder.
        port_ = 20000 + static_cast<int>(rd() % 30000);
        // The folder was made by root, so the `postgres` account needs access to it and ownership
        // before initdb can create `data` inside.
        if (::geteuid() == 0) {
            std::error_code ec;
            fs::permissions(dir_.path(), fs::perms::all, ec);
            std::string chown = "chown postgres " + dir_.path().string();
            if (std::system(chown.c_str()) != 0) throw std::runtime_error("cannot give the cluster folder to postgres");
        }
        const std::string data = (dir_.path() / "data").string();
        // Trust authentication lets tests connect without a password, and --no-sync skips flushing
        // files that are thrown away afterwards.
        RunResult init = as_owner({bin_ + "/initdb", "-D", data, "-A", "trust", "-U", "postgres", "--no-sync", "-E", "UTF8"});
        if (init.status != 0) throw std::runtime_error("initdb failed: " + init.err);
        // An empty listen_addresses turns TCP off, leaving the socket in the temporary folder as
        // the way in. fsync=off gives up crash durability for speed, which a throwaway cluster can
        // afford.
        const std::string options = "-c listen_addresses='' -c unix_socket_directories='" + dir_.path().string() +
                                    "' -p " + std::to_string(port_) + " -c fsync=off -c max_connections=200";
        // -w makes pg_ctl wait until the server is ready, so a constructed cluster can be used at
        // once.
        RunResult start = as_owner({bin_ + "/pg_ctl", "-D", data, "-o", options, "-l", (dir_.path() / "log").string(),
                              "-w", "start"});
        if (start.status != 0) throw std::runtime_error("pg_ctl start failed: " + start.err + start.out);
        started_ = true;
    }
    ~PgCluster() {
        // Immediate mode skips the orderly shutdown, as the data is not needed again. This body
        // runs before the member `dir_` is destroyed, so the server is stopped while its folder
        // still exists.
        if (started_) as_owner({bin_ + "/pg_ctl", "-D", (dir_.path() / "data").string(), "-m", "immediate", "stop"});
    }
    // A fresh database of the cluster, for one test.
    std::string new_database() {
        // The counter makes names unique within the cluster: cloud1, then cloud2.
        const std::string name = "cloud" + std::to_string(++databases_);
        RunResult r = as_owner({bin_ + "/createdb", "-h", dir_.path().string(), "-p", std::to_string(port_), "-U",
                          "postgres", name});
        if (r.status != 0) throw std::runtime_error("createdb failed: " + r.err);
        // The URL has no host part; the `host` parameter holds a folder, which PostgreSQL clients
        // take as the place of a Unix socket.
        return "postgresql:///" + name + "?host=" + dir_.path().string() + "&port=" + std::to_string(port_) +
               "&user=postgres";
    }

private:
    RunResult as_owner(std::vector<std::string> argv) {
        // Under root each command gets a `runuser` prefix; otherwise it runs as the current user,
        // who already owns the folder.
        if (::geteuid() == 0) argv.insert(argv.begin(), {"runuser", "-u", "postgres", "--"});
        return run(argv);
    }
    TempDir dir_;
    std::string bin_;
    int port_ = 0;
    int databases_ = 0;
    bool started_ = false;
};

// The one cluster of a test program, started on first use and stopped when the program ends.
inline PgCluster& cluster() {
    // A function-local static is built on the first call. If its constructor throws, the next call
    // tries again.
    static PgCluster c;
    return c;
}

inline std::string cloud_binary() { return std::string(POS_BINARY_DIR) + "/pos-cloud"; }

// One running pos-cloud; stopped with SIGTERM when the object goes.
class CloudProcess {
public:
    // Port 0 lets the system pick a free port, so several services can run side by side; `start`
    // learns the real one from the program's output.
    CloudProcess(const std::string& database, std::vector<std::string> extra = {}) {
        std::vector<std::string> argv = {cloud_binary(), "serve", "--database", database, "--port", "0"};
        argv.insert(argv.end(), extra.begin(), extra.end());
        start(argv);
    }
    // Started by the command line `argv` as given (which ends up running pos-cloud serve).
    struct Command {
        std::vector<std::string> argv;
    };
    // `pid()` and `peak_kb()` refer to the process started by this command, which is pos-cloud
    // itself when the command replaces itself by exec.
    explicit CloudProcess(const Command& command) { start(command.argv); }
    ~CloudProcess() {
        ::kill(pid_, SIGTERM);
        // The child was started with G_SPAWN_DO_NOT_REAP_CHILD, so it has to be waited for here or
        // it would stay a zombie. The destructor blocks until the process has ended.
        int status;
        ::waitpid(pid_, &status, 0);
    }
    const std::string& url() const { return url_; }
    // The last colon is the one before the port, not the one after the scheme, so a URL ending in
    // ":40123" gives 40123.
    unsigned port() const { return static_cast<unsigned>(std::stoul(url_.substr(url_.rfind(':') + 1))); }
    GPid pid() const { return pid_; }
    // The largest resident memory the process has had, in kB (VmHWM).
    long peak_kb() const {
        std::ifstream status("/proc/" + std::to_string(pid_) + "/status");
        // For "VmHWM:  5120 kB" the text after the six-character label goes to stol, which skips
        // the blanks and stops before the unit, giving 5120. Without such a line, as when the
        // process has ended, the result is -1.
        for (std::string line; std::getline(status, line);)
            if (line.rfind("VmHWM:", 0) == 0) return std::stol(line.substr(6));
        return -1;
    }

private:
    // Returns once the service has printed its URL, so a constructed object has an address to
    // connect to. It blocks until that line or the end of the output.
    void start(const std::vector<std::string>& argv) {
        std::vector<char*> args;
        for (auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
        args.push_back(nullptr);
        GError* error = nullptr;
        int out_fd = -1;
        if (!g_spawn_async_with_pipes(nullptr, args.data(), nullptr, GSpawnFlags(G_SPAWN_DO_NOT_REAP_CHILD | G_SPAWN_SEARCH_PATH), nullptr, nullptr,
                                      &pid_, nullptr, &out_fd, nullptr, &error))
            throw std::runtime_error(std::string("cannot start pos-cloud: ") + (error ? error->message : ""));
        std::string line;
        char c;
        // Builds lines byte by byte and discards those without the prefix. The loop ends at the
        // URL line or when read returns no byte, as it does once the child has closed its output.
        while (::read(out_fd, &c, 1) == 1) {
            if (c != '\n') {
                line += c;
                continue;
            }
            if (line.rfind("POS_CLOUD_URL=", 0) == 0) {
                // "POS_CLOUD_URL=" is 14 characters long, so the rest of the line is the URL.
                url_ = line.substr(14);
                break;
            }
            line.clear();
        }
        ::close(out_fd);
        if (url_.empty()) throw std::runtime_error("pos-cloud did not start");
    }

    GPid pid_ = 0;
    std::string url_;
};

// `pos-cloud admin --database D <args...>`
inline RunResult admin(const std::string& database, std::vector<std::string> args) {
    args.insert(args.begin(), {cloud_binary(), "admin", "--database", database});
    return run(args);
}

// Returns what the command prints on stdout, without the line end, and throws when the command
// fails.
inline std::string new_account(const std::string& database, const std::string& name = "shop") {
    RunResult r = admin(database, {"create-account", "--name", name});
    if (r.status != 0) throw std::runtime_error("create-account failed: " + r.err);
    return trimmed(r.out);
}

// A plain TCP client on 127.0.0.1, for what an HTTP library would not send: requests one after
// another on one connection, heads without their bodies, bytes one at a time.
class RawClient {
public:
    explicit RawClient(unsigned port) {
        fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_port = htons(static_cast<uint16_t>(port));
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (fd_ < 0 || ::connect(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0)
            throw std::runtime_error("cannot connect to 127.0.0.1:" + std::to_string(port));
    }
    ~RawClient() {
        if (fd_ >= 0) ::close(fd_);
    }
    bool send_text(const std::string& text) {
        // MSG_NOSIGNAL turns writing to a closed connection into a false result instead of a
        // SIGPIPE that would end the test program. A partial send counts as failure too.
        return ::send(fd_, text.data(), text.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(text.size());
    }
    // One whole answer (its head and a body of its Content-Length), or what came before a close
    // or the time limit.
    std::string read_reply(int ms = 10000) {
        wait([this] { return test_support::http_reply_whole(pending_); }, ms);
        // Only the first whole answer is cut off. With 300 bytes pending and a first answer of
        // 120, the other 180 stay for the next call. An incomplete answer is returned as far as it
        // came.
        const std::size_t size = test_support::http_reply_whole(pending_) ? test_support::http_reply_size(pending_) : pending_.size();
        std::string reply = pending_.substr(0, size);
        pending_.erase(0, size);
        return reply;
    }
    // Everything until the server closes the connection (or the time limit); closed() tells which.
    std::string read_until_closed(int ms = 10000) {
        // The condition is never met, so the wait ends only on a close or at the time limit.
        wait([] { return false; }, ms);
        std::string all = std::move(pending_);
        // A moved-from string has an unspecified value, so it is cleared before more data is
        // appended.
        pending_.clear();
        return all;
    }
    bool closed() const { return closed_; }
    int fd() const { return fd_; }

private:
    template <typename Done>
    void wait(Done done, int ms) {
        // A steady clock keeps the limit right even if the system time is changed while waiting.
        const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
        while (!closed_ && !done()) {
            // The remaining time is worked out anew each round, so data trickling in cannot extend
            // the limit.
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
            if (left.count() <= 0) return;
            pollfd p{fd_, POLLIN, 0};
            // A timeout or an interrupted poll goes back to the top, where the condition and the
            // time left are checked again.
            if (::poll(&p, 1, static_cast<int>(left.count())) <= 0) continue;
            char buffer[65536];
            // recv gives 0 when the peer has closed and -1 on an error; both mark the connection
            // as closed, while bytes received earlier stay in `pending_`.
            const ssize_t n = ::recv(fd_, buffer, sizeof buffer, 0);
            if (n > 0) pending_.append(buffer, static_cast<size_t>(n));
            else closed_ = true;
        }
    }
    int fd_ = -1;
    bool closed_ = false;
    std::string pending_;
};

using test_support::status_of;

// `status` stays 0 when the transfer itself failed, which tells that apart from any HTTP answer.
// `json_body` gives a discarded value for invalid JSON instead of throwing.
struct HttpAnswer {
    long status = 0;
    std::string body;
    json json_body() const { return json::parse(body, nullptr, false); }
};

inline HttpAnswer http(const std::string& method, const std::string& url, const std::string& body = {},
                       const std::map<std::string, std::string>& headers = {}) {
    // The initialiser of a local static runs once, even if several threads make their first
    // request together.
    static const bool once = (curl_global_init(CURL_GLOBAL_DEFAULT), true);
    (void)once;
    HttpAnswer a;
    CURL* curl = curl_easy_init();
    curl_slist* list = nullptr;
    for (auto& [k, v] : headers) list = curl_slist_append(list, (k + ": " + v).c_str());
    // JSON is the default type. The lookup is case-sensitive, so a caller's own header replaces it
    // only when spelled exactly "Content-Type".
    if (!headers.count("Content-Type")) list = curl_slist_append(list, "Content-Type: application/json");
    curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
    // This changes only the method word. For methods other than GET, POSTFIELDS below is what
    // makes libcurl send a body, even an empty one.
    curl_easy_setopt(curl, CURLOPT_CUSTOMREQUEST, method.c_str());
    curl_easy_setopt(curl, CURLOPT_HTTPHEADER, list);
    curl_easy_setopt(curl, CURLOPT_TIMEOUT, 30L);
    if (method != "GET") {
        // libcurl does not copy the body, which is why `body` must live until the transfer ends.
        // The explicit size lets it contain zero bytes.
        curl_easy_setopt(curl, CURLOPT_POSTFIELDS, body.data());
        curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.size()));
    }
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, &a.body);
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, +[](char* d, size_t s, size_t n, void* p) -> size_t {
        static_cast<std::string*>(p)->append(d, s * n);
        return s * n;
    });
    if (curl_easy_perform(curl) == CURLE_OK) curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &a.status);
    curl_slist_free_all(list);
    curl_easy_cleanup(curl);
    return a;
}

// Percent-encodes a value for use in a URL: "a b&c" becomes "a%20b%26c". The buffer belongs to
// libcurl and has to go back through curl_free.
inline std::string encode(const std::string& s) {
    char* e = curl_easy_escape(nullptr, s.c_str(), static_cast<int>(s.size()));
    std::string out(e);
    curl_free(e);
    return out;
}

// A shop's socket on /ws: registers with its key and collects what the service sends. All sockets
// of a test run on the default main context, which waiting iterates.
class ShopSocket {
public:
    ShopSocket(const std::string& base_url, const std::string& key, const std::string& token = {})
        : context_(g_main_context_default()) {
        session_.reset(soup_session_new());
        // Dropping four characters swaps "http" for "ws"; an https base keeps its "s" and becomes
        // "wss".
        std::string url = "ws" + base_url.substr(4) + "/ws";
        GObjectPtr<SoupMessage> msg(soup_message_new("GET", url.c_str()));
        // The callback runs only while the main context is iterated, which the wait below does. It
        // stores the connection and ends that wait whether or not the handshake succeeded.
        soup_session_websocket_connect_async(
            session_.get(), msg.get(), nullptr, nullptr, G_PRIORITY_DEFAULT, nullptr,
            +[](GObject* source, GAsyncResult* result, gpointer self) {
                auto* s = static_cast<ShopSocket*>(self);
                s->conn_ = soup_session_websocket_connect_finish(SOUP_SESSION(source), result, nullptr);
                s->connecting_ = false;
            },
            this);
        wait_until([this] { return !connecting_; }, 10000);
        // `conn_` is null both after a refused handshake and after ten seconds without an answer.
        if (!conn_) throw std::runtime_error("cannot open the socket");
        // The handlers are connected before the registration is sent and before the loop runs
        // again, so the first reply cannot slip past them.
        g_signal_connect(conn_, "message", G_CALLBACK(+[](SoupWebsocketConnection*, gint, GBytes* m, gpointer self) {
                             gsize n;
                             auto* d = static_cast<const char*>(g_bytes_get_data(m, &n));
                             // A message that is not JSON is kept as a discarded value, which
                             // `find` passes over because it is not an object.
                             static_cast<ShopSocket*>(self)->received_.push_back(json::parse(std::string(d, n), nullptr, false));
                         }),
                         this);
        g_signal_connect(conn_, "closed", G_CALLBACK(+[](SoupWebsocketConnection*, gpointer self) {
                             static_cast<ShopSocket*>(self)->closed_ = true;
                         }),
                         this);
        json hello{{"type", "register"}, {"license_key", key}};
        if (!token.empty()) hello["device_token"] = token;
        soup_websocket_connection_send_text(conn_, hello.dump().c_str());
    }
    ~ShopSocket() {
        if (conn_) {
            // A close is sent only while the connection is still open, since the server may have
            // ended it already.
            if (soup_websocket_connection_get_state(conn_) == SOUP_WEBSOCKET_STATE_OPEN)
                soup_websocket_connection_close(conn_, SOUP_WEBSOCKET_CLOSE_NORMAL, nullptr);
            // The handlers hold a pointer to this object, so they must go before it does; the
            // connection may outlive the reference dropped next.
            g_signal_handlers_disconnect_by_data(conn_, this);
            g_object_unref(conn_);
        }
        session_.reset();
    }
    // Waits for a message of `type` (true when one came within `ms`).
    bool wait_for(const std::string& type, int ms = 10000) {
        // Messages are never removed from `received_`, so one that arrived earlier satisfies the
        // wait at once, and so does a second wait for the same type.
        return wait_until([&] { return find(type).has_value(); }, ms);
    }
    // Returns a copy of the earliest match, so it stays valid when later messages make the vector
    // grow.
    std::optional<json> find(const std::string& type) const {
        for (auto& m : received_)
            if (m.is_object() && m.value("type", "") == type) return m;
        return std::nullopt;
    }
    // Lets the loop run for `ms` (to show that nothing arrives).
    void pump(int ms) { wait_until([] { return false; }, ms); }
    bool closed() const { return closed_; }
    bool wait_closed(int ms = 10000) { return wait_until([this] { return closed_; }, ms); }

private:
    template <typename F>
    bool wait_until(F done, int ms) {
        const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
        // The condition is tested before the deadline, so it is checked at least once even with a
        // limit of 0.
        while (!done()) {
            if (std::chrono::steady_clock::now() > end) return false;
            // FALSE makes the iteration return at once when nothing is ready, so the deadline is
            // still checked; the 5 ms sleep keeps the loop from spinning.
            g_main_context_iteration(context_, FALSE);
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        return true;
    }
    GMainContext* context_;
    GObjectPtr<SoupSession> session_;
    SoupWebsocketConnection* conn_ = nullptr;
    bool connecting_ = true;
    bool closed_ = false;
    std::vector<json> received_;
};

}  // namespace pos::cloud_test
