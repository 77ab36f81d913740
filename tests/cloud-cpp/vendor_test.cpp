// pos-cloud as a vendor runs it and as clients meet it: the administration command line with its
// storage options anywhere, connections kept open and requests sent without waiting answered in
// order, a WebSocket upgrade a standard client accepts, a slow request head cut off at the deadline
// it ships with, the bodies it reads at once and how slowly each may come (a flood of slow ones never
// stops it answering), JSON requests refused from
// their heads, backups streamed to storage and refused from their headers (several of one account
// at once, the parts of a broken one removed at once or at the next start), and a full disk that
// refuses writes whole while reads go on and writes come back as soon as space does.
#include <sodium.h>

#include <fcntl.h>
#include <sys/resource.h>

#include <atomic>

#include "cloud_test_support.h"
#include "store.h"

namespace pos::cloud_test {
namespace {

using cloud::Store;

std::string push_body(const std::string& key, const std::string& device, const std::string& prefix, int count) {
    json events = json::array();
    for (int i = 0; i < count; ++i)
        events.push_back({{"eventId", prefix + "-" + std::to_string(i)},
                          {"tableName", "products"},
                          {"action", "update"},
                          {"data", {{"uid", prefix + std::to_string(i)}, {"data", {{"name_ar", "شاي"}}}}}});
    return json{{"licenseKey", key}, {"deviceId", device}, {"events", events}}.dump();
}

std::string pull_url(const std::string& base, const std::string& key, const std::string& device) {
    return base + "/api/sync/pull?licenseKey=" + encode(key) + "&deviceId=" + encode(device) + "&sinceVersion=0";
}

std::map<std::string, std::string> upload_headers(const std::string& key) {
    return {{"Content-Type", "application/octet-stream"}, {"X-License-Key", key}, {"X-Backup-Label", "test"},
            {"X-Backup-Tables", "28"}, {"X-Backup-Encryption", "aes-256-gcm"}};
}

std::string random_bytes(std::size_t size) {
    std::string bytes(size, '\0');
    randombytes_buf(bytes.data(), bytes.size());
    return bytes;
}

// Parts stored that belong to no listed copy.
std::int64_t orphan_parts(Store& store) {
    return std::stoll(*store.db().query("SELECT COUNT(*) FROM backup_parts WHERE backup_id NOT IN (SELECT id FROM backups)")
                           .at(0)
                           .at(0));
}

// Waits for `done` (up to a minute, for a busy machine); whether it came.
template <typename F>
bool wait_until(F done) {
    const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (!done()) {
        if (std::chrono::steady_clock::now() > give_up) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return true;
}

class VendorTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_GE(sodium_init(), 0); }
    TempDir dir_;
};

TEST_F(VendorTest, StorageOptionsStandBeforeOrAfterTheCommandAndUnknownOnesAreRefused) {
    const std::string data = (dir_.path() / "data").string();
    const std::string xdg = (dir_.path() / "xdg").string();
    const std::map<std::string, std::string> env{{"XDG_DATA_HOME", xdg}};
    // The form the README shows: the storage option after the command's own.
    const RunResult made = run({cloud_binary(), "admin", "create-account", "--name", "Shop 13", "--data-dir", data}, env);
    ASSERT_EQ(made.status, 0) << made.err;
    const std::string key = trimmed(made.out);
    const RunResult listed = run({cloud_binary(), "admin", "--data-dir", data, "list-accounts"}, env);
    ASSERT_EQ(listed.status, 0) << listed.err;
    EXPECT_EQ(json::parse(listed.out)[0]["name"], "Shop 13");

    // The service on that folder knows the key.
    CloudProcess cloud(CloudProcess::Command{{cloud_binary(), "serve", "--data-dir", data, "--port", "0"}});
    EXPECT_EQ(http("POST", cloud.url() + "/api/sync/push", push_body(key, "till-1", "e", 1)).status, 200);

    struct Case {
        std::vector<std::string> args;
        const char* says;
    } refused[] = {
        {{"create-account", "--name", "x", "--data-dirr", data}, "create-account has no option --data-dirr"},
        {{"create-account", "Shop 14", "--data-dir", data}, "create-account does not take \"Shop 14\""},
        {{"list-devices", key, "--port", "8787", "--data-dir", data}, "list-devices has no option --port"},
        {{"create-acount", "--data-dir", data}, "unknown command: create-acount"},
    };
    for (const auto& c : refused) {
        std::vector<std::string> argv = {cloud_binary(), "admin"};
        argv.insert(argv.end(), c.args.begin(), c.args.end());
        const RunResult r = run(argv, env);
        EXPECT_EQ(r.status, 2) << c.says;
        EXPECT_NE(r.err.find(c.says), std::string::npos) << r.err;
    }
    EXPECT_EQ(json::parse(run({cloud_binary(), "admin", "list-accounts", "--data-dir", data}, env).out).size(), 1u);
    // Nothing went to the default folder.
    EXPECT_FALSE(fs::exists(fs::path(xdg) / "talvorin-cloud" / "cloud.db"));
}

TEST_F(VendorTest, ConnectionsStayOpenAndRequestsSentWithoutWaitingAreAnsweredInOrder) {
    CloudProcess cloud((dir_.path() / "cloud.db").string());
    const std::string key = new_account((dir_.path() / "cloud.db").string());
    RawClient c(cloud.port());
    const std::string push = push_body(key, "till-1", "p", 2);
    ASSERT_TRUE(c.send_text("GET /api/health HTTP/1.1\r\nHost: localhost\r\n\r\n"
                            "POST /api/sync/push HTTP/1.1\r\nHost: localhost\r\nContent-Type: application/json\r\n"
                            "Content-Length: " + std::to_string(push.size()) + "\r\n\r\n" + push +
                            "GET /api/nothing HTTP/1.1\r\nHost: localhost\r\n\r\n"));
    const std::string health = c.read_reply(), pushed = c.read_reply(), missing = c.read_reply();
    EXPECT_EQ(status_of(health), 200) << health;
    EXPECT_NE(health.find("\"status\":\"ok\""), std::string::npos);
    EXPECT_EQ(status_of(pushed), 200) << pushed;
    EXPECT_NE(pushed.find("\"stored\":2"), std::string::npos) << pushed;
    EXPECT_EQ(status_of(missing), 404) << missing;
    for (const auto* reply : {&health, &pushed, &missing}) EXPECT_EQ(reply->find("Connection: close"), std::string::npos);
    // And the connection serves the next one too.
    ASSERT_TRUE(c.send_text("GET /api/health HTTP/1.1\r\nHost: localhost\r\n\r\n"));
    EXPECT_EQ(status_of(c.read_reply()), 200);
    EXPECT_FALSE(c.closed());

    // The upgrade to a shop socket says Connection: Upgrade, once, as a standard client requires.
    RawClient ws(cloud.port());
    ASSERT_TRUE(ws.send_text("GET /ws HTTP/1.1\r\nHost: localhost\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
                             "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\nSec-WebSocket-Version: 13\r\n\r\n"));
    const std::string upgrade = ws.read_reply();
    EXPECT_EQ(status_of(upgrade), 101) << upgrade;
    std::size_t connection_headers = 0;
    for (std::size_t at = 0; (at = upgrade.find("\r\nConnection: ", at)) != std::string::npos; ++at) ++connection_headers;
    EXPECT_EQ(connection_headers, 1u) << upgrade;
    EXPECT_NE(upgrade.find("\r\nConnection: Upgrade\r\n"), std::string::npos) << upgrade;

    // Node's own WebSocket client registers a shop.
    const std::string script = R"(
        const ws = new WebSocket(process.argv[1]);
        const fail = (why) => { console.error(String(why)); process.exit(1); };
        setTimeout(() => fail('no answer'), 10000);
        ws.onerror = (e) => fail(e.message || 'error');
        ws.onopen = () => ws.send(JSON.stringify({ type: 'register', license_key: process.argv[2] }));
        ws.onmessage = (m) => { if (JSON.parse(m.data).type === 'registered') { console.log('registered'); process.exit(0); } };
    )";
    const RunResult node = run({"node", "--no-warnings", "--experimental-websocket", "-e", script,
                                "ws://localhost:" + std::to_string(cloud.port()) + "/ws", key});
    EXPECT_EQ(node.status, 0) << node.err;
    EXPECT_EQ(trimmed(node.out), "registered") << node.err;
}

TEST_F(VendorTest, AHeadSentAByteAtATimeIsCutOff) {
    CloudProcess cloud((dir_.path() / "cloud.db").string());
    const auto started = std::chrono::steady_clock::now();
    RawClient slow(cloud.port());
    const std::string head = "GET /api/health HTTP/1.1\r\nHost: localhost\r\nX-Pad: " + std::string(300, 'a') + "\r\n\r\n";
    std::size_t sent = 0;
    // A byte every half second would take minutes; the service closes the connection long before.
    const auto give_up = started + std::chrono::seconds(90);
    while (!slow.closed() && sent < head.size() && std::chrono::steady_clock::now() < give_up) {
        slow.send_text(head.substr(sent++, 1));
        slow.read_until_closed(500);
    }
    EXPECT_TRUE(slow.closed());
    EXPECT_LT(sent, head.size());
    // The service ships with a head deadline of 10 s: the cut comes within about that.
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(15));
    EXPECT_EQ(http("GET", cloud.url() + "/api/health").status, 200);
}

TEST_F(VendorTest, BackupsAreRefusedFromTheirHeadersAndStoredAsTheyArrive) {
    const std::string database = (dir_.path() / "cloud.db").string();
    CloudProcess cloud(database, {"--max-backups", "2", "--max-backup-mb", "8"});
    const std::string key = new_account(database);
    auto head = [&](const std::string& key_header, std::size_t length) {
        return "POST /api/backup/upload HTTP/1.1\r\nHost: localhost\r\nContent-Type: application/octet-stream\r\n" +
               key_header + "Content-Length: " + std::to_string(length) + "\r\n\r\n";
    };
    // A wrong or missing key, and a body over the limit, are answered before a byte of the body is sent.
    struct Case {
        std::string head;
        int status;
        const char* says;
    } early[] = {
        {head("X-License-Key: WRONG-KEY\r\n", 7u << 20), 401, "unknown or disabled account key"},
        {head("", 7u << 20), 401, "the account key is missing"},
        {head("X-License-Key: " + key + "\r\n", 9u << 20), 413, "the backup is larger than 8 MB"},
    };
    for (const auto& c : early) {
        RawClient client(cloud.port());
        ASSERT_TRUE(client.send_text(c.head));
        const std::string reply = client.read_until_closed();
        EXPECT_TRUE(client.closed());
        EXPECT_EQ(status_of(reply), c.status) << reply;
        EXPECT_NE(reply.find(c.says), std::string::npos) << reply;
    }
    {
        RawClient client(cloud.port());
        ASSERT_TRUE(client.send_text(head("X-License-Key: " + key + "\r\n", 9u << 20)));
        EXPECT_NE(client.read_until_closed().find("\"maxSizeMB\":8"), std::string::npos);
    }

    // Several parts' worth comes back byte for byte.
    const std::string blob = random_bytes((3u << 20) + 12345);
    HttpAnswer up = http("POST", cloud.url() + "/api/backup/upload", blob, upload_headers(key));
    ASSERT_EQ(up.status, 201) << up.body;
    const std::string id = up.json_body()["id"];
    HttpAnswer down = http("GET", cloud.url() + "/api/backup/" + id + "?licenseKey=" + encode(key));
    EXPECT_EQ(down.status, 200);
    EXPECT_TRUE(down.body == blob) << "the bytes differ";

    // An upload broken off half-way leaves nothing behind: a part of it is seen stored, then gone.
    // A part is what arrived once a part's worth was in, so how many there are depends on how the
    // body came in: what counts is that no part outside a finished copy remains, and that the
    // finished copy's parts still hold all of it.
    auto store = Store::open(database);
    {
        RawClient client(cloud.port());
        ASSERT_TRUE(client.send_text(head("X-License-Key: " + key + "\r\n", 4u << 20) + blob.substr(0, 2u << 20)));
        ASSERT_TRUE(wait_until([&] { return orphan_parts(*store) > 0; })) << "no part of the upload was stored";
    }
    EXPECT_TRUE(wait_until([&] { return orphan_parts(*store) == 0; })) << "only the finished copy's parts remain";
    EXPECT_EQ(store->db().query("SELECT SUM(length(data)) FROM backup_parts").at(0).at(0), std::to_string(blob.size()));
    EXPECT_EQ(http("GET", cloud.url() + "/api/backup?licenseKey=" + encode(key)).json_body()["backups"].size(), 1u);

    // A full quota is told before the body is sent.
    ASSERT_EQ(http("POST", cloud.url() + "/api/backup/upload", "x", upload_headers(key)).status, 201);
    RawClient client(cloud.port());
    ASSERT_TRUE(client.send_text(head("X-License-Key: " + key + "\r\n", 1u << 20)));
    const std::string full = client.read_until_closed();
    EXPECT_EQ(status_of(full), 409) << full;
    EXPECT_NE(full.find("already keeps 2 backups"), std::string::npos) << full;
}

TEST_F(VendorTest, JsonRequestsAreRefusedFromTheirHeadsBeforeAnyBodyIsSent) {
    const std::string database = (dir_.path() / "cloud.db").string();
    CloudProcess cloud(database);
    const std::string key = new_account(database);
    auto head = [](const std::string& path, const std::string& key_header, std::size_t length) {
        return "POST " + path + " HTTP/1.1\r\nHost: localhost\r\nContent-Type: application/json\r\n" + key_header +
               "Content-Length: " + std::to_string(length) + "\r\n\r\n";
    };
    struct Case {
        std::string head;
        int status;
        const char* says;
    } early[] = {
        {head("/api/cloud/sync", "X-License-Key: WRONG-KEY\r\n", 40u << 20), 401, "unknown or disabled account key"},
        {head("/api/cloud/sync", "X-License-Key: " + key + "\r\n", 49u << 20), 413, "larger than 48 MB"},
        {head("/api/sync/push", "", 5u << 20), 413, "larger than 4 MB"},
        {head("/api/sync/heartbeat", "", 1u << 20), 413, "larger than 65536 bytes"},
    };
    for (const auto& c : early) {
        RawClient client(cloud.port());
        ASSERT_TRUE(client.send_text(c.head));
        const std::string reply = client.read_until_closed();
        EXPECT_TRUE(client.closed()) << c.head;
        EXPECT_EQ(status_of(reply), c.status) << reply;
        EXPECT_NE(reply.find(c.says), std::string::npos) << reply;
    }
}

TEST_F(VendorTest, AFloodOfSlowBodiesNeverStopsTheServiceAnswering) {
    const std::string database = (dir_.path() / "cloud.db").string();
    CloudProcess cloud(database);
    const std::string key = new_account(database);
    rlimit limit{};
    ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &limit), 0);
    limit.rlim_cur = std::min<rlim_t>(limit.rlim_max, 4096);
    ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &limit), 0);
    ASSERT_GE(limit.rlim_cur, 1200u) << "this machine does not allow enough open files";
    // More connections than the service keeps open at once (1,024), each sending a push's head and
    // then its body a byte at a time.
    std::vector<std::unique_ptr<RawClient>> slow;
    const std::string head = "POST /api/sync/push HTTP/1.1\r\nHost: localhost\r\nContent-Type: application/json\r\n"
                             "Content-Length: 100000\r\n\r\n{";
    for (int i = 0; i < 1100; ++i) {
        slow.push_back(std::make_unique<RawClient>(cloud.port()));
        ASSERT_TRUE(slow.back()->send_text(head));
    }
    std::atomic<bool> flooding{true};
    std::thread trickle([&] {
        while (flooding) {
            for (auto& c : slow) c->send_text(" ");
            for (int i = 0; i < 20 && flooding; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
    });
    // Meanwhile the shops are answered: health, and a push with its body.
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(http("GET", cloud.url() + "/api/health").status, 200);
        const HttpAnswer pushed = http("POST", cloud.url() + "/api/sync/push", push_body(key, "till-1", "f" + std::to_string(i), 3));
        EXPECT_TRUE(pushed.status == 200 || pushed.status == 503) << pushed.body;
    }
    // A push refused while the readers were full is taken once a reader falls behind.
    EXPECT_TRUE(wait_until([&] {
        return http("POST", cloud.url() + "/api/sync/push", push_body(key, "till-1", "g", 3)).status == 200;
    }));
    flooding = false;
    trickle.join();
    slow.clear();
    EXPECT_EQ(http("GET", cloud.url() + "/api/health").status, 200);
}

TEST_F(VendorTest, HalfOfTheConnectionsItKeepsOpenMaySendABodyAtOnce) {
    rlimit limit{};
    ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &limit), 0);
    // The service keeps 1,024 connections open when it may open twice as many files.
    ASSERT_GE(limit.rlim_max, 2048u) << "this machine does not allow enough open files";
    limit.rlim_cur = std::min<rlim_t>(limit.rlim_max, 4096);
    ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &limit), 0);
    const std::string database = (dir_.path() / "cloud.db").string();
    CloudProcess cloud(database);
    // Pushes of an unknown account, each sending half its body at once: ahead of the least rate for
    // most of a minute, so none of them is the one furthest behind that would make room.
    const std::string body = R"({"licenseKey":"NOT-A-KEY","deviceId":"d","events":[],"pad":")" +
                             std::string(80 * 1024, 'x') + R"("})";
    const std::string head = "POST /api/sync/push HTTP/1.1\r\nHost: localhost\r\nContent-Type: application/json\r\n"
                             "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n";
    const std::size_t half = body.size() / 2;
    constexpr int kReaders = 512;
    std::vector<std::unique_ptr<RawClient>> pushes;
    for (int i = 0; i <= kReaders; ++i) {
        pushes.push_back(std::make_unique<RawClient>(cloud.port()));
        ASSERT_TRUE(pushes.back()->send_text(head + body.substr(0, half)));
    }
    // One more than the readers it takes: whichever it saw last is refused from its head.
    std::vector<pollfd> watched;
    for (auto& p : pushes) watched.push_back({p->fd(), POLLIN, 0});
    const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (::poll(watched.data(), watched.size(), 100) <= 0 && std::chrono::steady_clock::now() < give_up) {
    }
    // Requests without a body are served meanwhile.
    EXPECT_EQ(http("GET", cloud.url() + "/api/health").status, 200);
    // Then every other body is read to its end and answered by the path itself.
    int refused = 0;
    for (std::size_t i = 0; i < pushes.size(); ++i) {
        if (watched[i].revents) {
            const std::string reply = pushes[i]->read_reply();
            EXPECT_EQ(status_of(reply), 503) << reply;
            EXPECT_NE(reply.find("Retry-After"), std::string::npos) << reply;
            ++refused;
        } else {
            ASSERT_TRUE(pushes[i]->send_text(body.substr(half)));
        }
    }
    EXPECT_EQ(refused, 1) << "of " << kReaders + 1 << " bodies sent at once";
    int answered = 0;
    for (std::size_t i = 0; i < pushes.size(); ++i) {
        if (watched[i].revents) continue;
        const std::string reply = pushes[i]->read_reply();
        EXPECT_EQ(status_of(reply), 401) << reply;
        answered += reply.find("unknown or disabled account key") != std::string::npos;
    }
    EXPECT_EQ(answered, kReaders);
}

TEST_F(VendorTest, ABodyThatCameQuicklyAndThenStallsIsCutWhenAWindowBringsTooLittle) {
    const std::string database = (dir_.path() / "cloud.db").string();
    CloudProcess cloud(database);
    // Half of a push at once, then nothing: the least rate (1 KiB/s) holds over each 20 s, so the
    // first window passes and the second, which brings nothing, ends the request; averaged over the
    // whole body the half would have lasted a quarter of an hour.
    const std::size_t length = 2u << 20;
    RawClient stalled(cloud.port());
    const auto started = std::chrono::steady_clock::now();
    ASSERT_TRUE(stalled.send_text("POST /api/sync/push HTTP/1.1\r\nHost: localhost\r\nContent-Type: application/json\r\n"
                                  "Content-Length: " + std::to_string(length) + "\r\n\r\n" +
                                  R"({"licenseKey":"NOT-A-KEY","pad":")" + std::string(length / 2, 'x')));
    // The service's idle timeout (90 s) would close it without an answer.
    const std::string reply = stalled.read_until_closed(150000);
    EXPECT_TRUE(stalled.closed());
    EXPECT_EQ(status_of(reply), 408) << reply;
    EXPECT_NE(reply.find("too slowly"), std::string::npos) << reply;
    EXPECT_GE(std::chrono::steady_clock::now() - started, std::chrono::seconds(30)) << "cut in its first window";
    EXPECT_EQ(http("GET", cloud.url() + "/api/health").status, 200);
}

TEST_F(VendorTest, SeveralBackupsOfOneAccountAtOnceAreAllStored) {
    const std::string database = (dir_.path() / "cloud.db").string();
    CloudProcess cloud(database, {"--max-backup-mb", "64", "--max-backups", "20", "--workers", "8"});
    const std::string key = new_account(database);
    const std::string blob = random_bytes(48u << 20);
    for (int round = 0; round < 2; ++round) {
        std::vector<HttpAnswer> answers(6);
        std::vector<std::thread> clients;
        for (auto& answer : answers)
            clients.emplace_back([&] { answer = http("POST", cloud.url() + "/api/backup/upload", blob, upload_headers(key)); });
        for (auto& c : clients) c.join();
        for (const auto& answer : answers) EXPECT_EQ(answer.status, 201) << answer.body;
    }
    auto store = Store::open(database);
    EXPECT_EQ(orphan_parts(*store), 0);
    const json listed = http("GET", cloud.url() + "/api/backup?licenseKey=" + encode(key)).json_body();
    ASSERT_EQ(listed["backups"].size(), 12u) << listed.dump();
    const HttpAnswer down = http("GET", cloud.url() + "/api/backup/" + listed["backups"][0]["id"].get<std::string>() +
                                            "?licenseKey=" + encode(key));
    EXPECT_TRUE(down.body == blob) << "the bytes differ";
}

TEST_F(VendorTest, PartsOfAnUploadCutOffByAStopAreRemovedAtTheNextStart) {
    const std::string database = (dir_.path() / "cloud.db").string();
    const std::string key = new_account(database);
    auto store = Store::open(database);
    {
        CloudProcess cloud(database);
        RawClient client(cloud.port());
        ASSERT_TRUE(client.send_text("POST /api/backup/upload HTTP/1.1\r\nHost: localhost\r\nX-License-Key: " + key +
                                     "\r\nContent-Type: application/octet-stream\r\nContent-Length: " +
                                     std::to_string(8u << 20) + "\r\n\r\n" + random_bytes(3u << 20)));
        ASSERT_TRUE(wait_until([&] { return orphan_parts(*store) > 0; })) << "no part of the upload was stored";
        ::kill(cloud.pid(), SIGKILL);  // stopped half-way, with no chance to clean up
    }
    ASSERT_GT(orphan_parts(*store), 0);
    CloudProcess again(database);
    EXPECT_EQ(orphan_parts(*store), 0);
    EXPECT_EQ(http("GET", again.url() + "/api/backup?licenseKey=" + encode(key)).json_body()["backups"].size(), 0u);
}

// pos-cloud keeping its SQLite file on a small file system of its own: a tmpfs mounted in a mount
// namespace of its own, with the account `key`, which the test fills and frees through /proc/PID/root.
class SmallDisk {
public:
    SmallDisk(const fs::path& dir, int megabytes, const std::string& key) : disk_(dir / "disk") {
        fs::create_directories(disk_);
        cloud_ = std::make_unique<CloudProcess>(CloudProcess::Command{
            {"unshare", "-Urm", "sh", "-c",
             "mount -t tmpfs -o size=" + std::to_string(megabytes) + "m tmpfs \"$0\" && "
             "\"$1\" admin --data-dir \"$0\" create-account --key \"$2\" >/dev/null && "
             "exec \"$1\" serve --data-dir \"$0\" --port 0",
             disk_.string(), cloud_binary(), key}});
        seen_ = "/proc/" + std::to_string(cloud_->pid()) + "/root" + disk_.string();
    }
    // Whether this machine lets a process mount a file system of its own.
    static bool possible(const fs::path& dir) {
        return run({"unshare", "-Urm", "sh", "-c", "mount -t tmpfs tmpfs \"$0\"", dir.string()}).status == 0;
    }
    const CloudProcess& cloud() const { return *cloud_; }
    // Fills the file system to its last byte.
    void fill() {
        const int fd = ::open((seen_ + "/filler").c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
        const std::string block(64 * 1024, 'f');
        for (std::size_t n = block.size(); n > 0;) {
            const ssize_t wrote = ::write(fd, block.data(), n);
            if (wrote < 0) n /= 2;  // the last bytes go in smaller writes
        }
        ::close(fd);
    }
    void free_bytes(std::uintmax_t bytes) {
        const fs::path filler = seen_ + "/filler";
        fs::resize_file(filler, fs::file_size(filler) - bytes);
    }

private:
    fs::path disk_;
    std::string seen_;
    std::unique_ptr<CloudProcess> cloud_;
};

TEST_F(VendorTest, OnAFullDiskWritesAreRefusedWholeReadsGoOnAndWritesReturnWithTheSpace) {
    if (!SmallDisk::possible(dir_.path())) GTEST_SKIP() << "this machine cannot mount a private file system (unshare -Urm)";
    const std::string key = "DISK-FULL-SHOP";
    SmallDisk disk(dir_.path(), 8, key);
    const std::string url = disk.cloud().url();
    ASSERT_EQ(http("POST", url + "/api/sync/push", push_body(key, "till-1", "before", 5)).status, 200);
    ASSERT_EQ(http("POST", url + "/api/backup/upload", random_bytes(300 * 1024), upload_headers(key)).status, 201);

    disk.fill();
    // Pushes go on into the space the log keeps for itself, until one does not fit.
    std::int64_t stored = 5;
    std::string refused;
    for (int i = 0; i < 200 && refused.empty(); ++i) {
        const std::string prefix = "full" + std::to_string(i);
        const HttpAnswer push = http("POST", url + "/api/sync/push", push_body(key, "till-1", prefix, 200));
        if (push.status >= 500) refused = prefix;
        else ASSERT_EQ(push.status, 200) << push.body;
        if (push.status == 200) stored += 200;
    }
    ASSERT_FALSE(refused.empty()) << "the disk never filled";
    const HttpAnswer upload = http("POST", url + "/api/backup/upload", random_bytes(2u << 20), upload_headers(key));
    EXPECT_GE(upload.status, 500) << upload.body;
    // What only reads is answered, and shows that the refused writes stored nothing.
    const HttpAnswer pulled = http("GET", pull_url(url, key, "till-2"));
    EXPECT_EQ(pulled.status, 200) << pulled.body;
    EXPECT_EQ(pulled.json_body()["latestVersion"], stored);
    const HttpAnswer listed = http("GET", url + "/api/backup?licenseKey=" + encode(key));
    EXPECT_EQ(listed.status, 200) << listed.body;
    EXPECT_EQ(listed.json_body()["backups"].size(), 1u);
    EXPECT_EQ(http("GET", url + "/api/sync/devices?licenseKey=" + encode(key)).status, 200);
    EXPECT_EQ(http("GET", url + "/api/health").status, 200);

    // A mebibyte freed, and the same push is stored whole.
    disk.free_bytes(1u << 20);
    const HttpAnswer again = http("POST", url + "/api/sync/push", push_body(key, "till-1", refused, 200));
    EXPECT_EQ(again.status, 200) << again.body;
    EXPECT_EQ(again.json_body()["stored"], 200);
    EXPECT_EQ(again.json_body()["latestVersion"], stored + 200);
    EXPECT_EQ(http("POST", url + "/api/backup/upload", random_bytes(300 * 1024), upload_headers(key)).status, 201);
}

TEST_F(VendorTest, AfterAFullDiskPushesResumeAsSoonAsTheyFit) {
    if (!SmallDisk::possible(dir_.path())) GTEST_SKIP() << "this machine cannot mount a private file system (unshare -Urm)";
    const std::string key = "DISK-FULL-SHOP";
    SmallDisk disk(dir_.path(), 8, key);
    const std::string url = disk.cloud().url();
    // A history of pushes first: some megabytes of events, written to the log and from there to
    // the database.
    for (int i = 0; i < 60; ++i)
        ASSERT_EQ(http("POST", url + "/api/sync/push", push_body(key, "till-1", "old" + std::to_string(i), 200)).status, 200);
    disk.fill();
    // Pushes go on into what the log already holds on the disk, until one does not fit.
    int refused = 0;
    for (int i = 0; i < 2000 && !refused; ++i)
        if (http("POST", url + "/api/sync/push", push_body(key, "till-1", "full" + std::to_string(i), 10)).status >= 500)
            ++refused;
    ASSERT_EQ(refused, 1) << "the disk never filled";
    // Room for a few small pushes: each is stored, not only the first.
    disk.free_bytes(256 * 1024);
    for (int i = 0; i < 8; ++i) {
        const HttpAnswer pushed = http("POST", url + "/api/sync/push", push_body(key, "till-1", "after" + std::to_string(i), 10));
        EXPECT_EQ(pushed.status, 200) << "push " << i << ": " << pushed.body;
    }
}

TEST_F(VendorTest, APushWhoseDeviceCannotBeWrittenStoresNoneOfItsEvents) {
    // The write of the device's last-seen time fails (as on a disk that fills during the push).
    const std::string database = (dir_.path() / "cloud.db").string();
    const std::string key = new_account(database);
    {
        auto store = Store::open(database);
        for (const char* when : {"INSERT", "UPDATE"})
            store->db().execute(std::string("CREATE TRIGGER broken_") + when + " BEFORE " + when +
                                " ON devices WHEN NEW.device_id = 'till-broken' BEGIN SELECT RAISE(ABORT, 'disk full'); END");
    }
    CloudProcess cloud(database);
    const HttpAnswer push = http("POST", cloud.url() + "/api/sync/push", push_body(key, "till-broken", "lost", 20));
    EXPECT_EQ(push.status, 503) << push.body;
    const json pulled = http("GET", pull_url(cloud.url(), key, "till-2")).json_body();
    EXPECT_EQ(pulled["events"].size(), 0u) << pulled.dump();
    EXPECT_EQ(pulled["latestVersion"], 0);
}

}  // namespace
}  // namespace pos::cloud_test
