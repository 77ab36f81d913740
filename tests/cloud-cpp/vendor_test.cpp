// pos-cloud as a vendor runs it and as clients meet it: the administration command line with its
// storage options anywhere, connections kept open and requests sent without waiting answered in
// order, a WebSocket upgrade a standard client accepts, a slow request head cut off, backups
// streamed to storage and refused from their headers, and a full disk that refuses writes whole
// while reads go on and writes come back as soon as space does.
#include <sodium.h>

#include <fcntl.h>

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
    RawClient slow(cloud.port());
    const std::string head = "GET /api/health HTTP/1.1\r\nHost: localhost\r\nX-Pad: " + std::string(300, 'a') + "\r\n\r\n";
    std::size_t sent = 0;
    // A byte every half second would take minutes; the service closes the connection long before.
    const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(90);
    while (!slow.closed() && sent < head.size() && std::chrono::steady_clock::now() < give_up) {
        slow.send_text(head.substr(sent++, 1));
        slow.read_until_closed(500);
    }
    EXPECT_TRUE(slow.closed());
    EXPECT_LT(sent, head.size());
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

    // An upload broken off half-way leaves nothing behind.
    {
        RawClient client(cloud.port());
        ASSERT_TRUE(client.send_text(head("X-License-Key: " + key + "\r\n", 4u << 20) + blob.substr(0, 2u << 20)));
        client.read_until_closed(500);
    }
    // A part is what arrived once a part's worth was in, so how many there are depends on how the
    // body came in: what counts is that no part outside a finished copy remains, and that the
    // finished copy's parts still hold all of it.
    auto store = Store::open(database);
    const std::string orphans = "SELECT COUNT(*) FROM backup_parts WHERE backup_id NOT IN (SELECT id FROM backups)";
    for (int i = 0; i < 100 && store->db().query(orphans).at(0).at(0) != "0"; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_EQ(store->db().query(orphans).at(0).at(0), "0") << "only the finished copy's parts remain";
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
    if (run({"unshare", "-Urm", "sh", "-c", "mount -t tmpfs tmpfs \"$0\"", dir_.path().string()}).status != 0)
        GTEST_SKIP() << "this machine cannot mount a private file system (unshare -Urm)";
    const std::string key = "DISK-FULL-SHOP";
    SmallDisk disk(dir_.path(), 8, key);
    const std::string url = disk.cloud().url();
    ASSERT_EQ(http("POST", url + "/api/sync/push", push_body(key, "till-1", "before", 5)).status, 200);
    ASSERT_EQ(http("POST", url + "/api/backup/upload", random_bytes(300 * 1024), upload_headers(key)).status, 201);

    disk.fill();
    const HttpAnswer push = http("POST", url + "/api/sync/push", push_body(key, "till-1", "full", 200));
    EXPECT_GE(push.status, 500) << push.body;
    const HttpAnswer upload = http("POST", url + "/api/backup/upload", random_bytes(2u << 20), upload_headers(key));
    EXPECT_GE(upload.status, 500) << upload.body;
    // What only reads is answered, and shows that the refused writes stored nothing.
    const HttpAnswer pulled = http("GET", pull_url(url, key, "till-2"));
    EXPECT_EQ(pulled.status, 200) << pulled.body;
    EXPECT_EQ(pulled.json_body()["events"].size(), 5u);
    EXPECT_EQ(pulled.json_body()["latestVersion"], 5);
    const HttpAnswer listed = http("GET", url + "/api/backup?licenseKey=" + encode(key));
    EXPECT_EQ(listed.status, 200) << listed.body;
    EXPECT_EQ(listed.json_body()["backups"].size(), 1u);
    EXPECT_EQ(http("GET", url + "/api/sync/devices?licenseKey=" + encode(key)).status, 200);
    EXPECT_EQ(http("GET", url + "/api/health").status, 200);

    // A mebibyte freed, and the same push is stored whole.
    disk.free_bytes(1u << 20);
    const HttpAnswer again = http("POST", url + "/api/sync/push", push_body(key, "till-1", "full", 200));
    EXPECT_EQ(again.status, 200) << again.body;
    EXPECT_EQ(again.json_body()["stored"], 200);
    EXPECT_EQ(again.json_body()["latestVersion"], 205);
    EXPECT_EQ(http("POST", url + "/api/backup/upload", random_bytes(300 * 1024), upload_headers(key)).status, 201);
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
