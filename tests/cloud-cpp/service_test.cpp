// pos-cloud started as a vendor would, on SQLite and on PostgreSQL, with two instances sharing
// one database: sync across instances, live messages to sockets held by the other instance,
// device tokens (a withdrawn one refused, and sockets that no longer hold a valid one closed),
// backups byte for byte, the update feed, and refusals that leave it serving.
#include <sodium.h>

#include "cloud_test_support.h"

namespace pos::cloud_test {
namespace {

// Runs the service as real processes and checks it from outside, over HTTP, over sockets and
// through the admin command line. SetUp gives a test its own database with two accounts, X and Y;
// the test body then starts one or two CloudProcess instances on that database and drives them.
// The helpers build the requests that several tests share, so one list of paths can be replayed
// with different Authorization headers. What connects the instances and the admin commands is the
// database alone, so a change made in one place and seen in another must have travelled through
// it.
class ServiceTest : public ::testing::TestWithParam<std::string> {
protected:
    void SetUp() override {
        // sodium_init returns 0 the first time, 1 when the library is already initialised and -1
        // on failure. SetUp runs again for the next test in the same process, so 1 has to pass as
        // well.
        ASSERT_GE(sodium_init(), 0);
        // Only the exact text "sqlite" selects a file in the temporary directory; any other
        // parameter value takes a new database from the cluster.
        database_ = GetParam() == "sqlite" ? (dir_.path() / "cloud.db").string() : cluster().new_database();
        key_x_ = new_account(database_, "Shop X");
        key_y_ = new_account(database_, "Shop Y");
    }
    // The event id is built from device and uid, so till-1 with p1 gives "ev-till-1-p1", and the
    // same pair gives the same id again. The outer "data" repeats table and action and carries the
    // uid, while the changed fields sit in a second "data" inside it. The pull test reads the uid
    // from the outer one.
    std::string push_body(const std::string& key, const std::string& device, const std::vector<std::string>& uids) {
        json events = json::array();
        for (auto& uid : uids)
            events.push_back({{"eventId", "ev-" + device + "-" + uid},
                              {"tableName", "products"},
                              {"action", "update"},
                              {"rowId", 0},
                              {"data", {{"table", "products"}, {"action", "update"}, {"uid", uid}, {"data", {{"name_ar", "شاي"}}}}}});
        return json{{"licenseKey", key}, {"deviceId", device}, {"events", events}}.dump();
    }
    // sinceVersion stays the last parameter because the bad-request test appends "x" to the
    // finished URL to get "sinceVersion=0x", a cursor that is not a number.
    std::string pull_url(const std::string& base, const std::string& key, const std::string& device, int since) {
        return base + "/api/sync/pull?licenseKey=" + encode(key) + "&deviceId=" + encode(device) +
               "&sinceVersion=" + std::to_string(since);
    }

    // A request on a path that names an account, and its status when the account lets it through.
    struct Path {
        std::string method, url, body;
        // Holds what the path needs besides the token; send adds Authorization, so one Path serves
        // for right, wrong and absent tokens.
        std::map<std::string, std::string> headers;
        long status;
    };
    // Every such path for the account of `key`; `backup` is one of its copies, deleted by the last.
    std::vector<Path> account_paths(const std::string& base, const std::string& key, const std::string& backup) {
        // The encoded key is for query strings only; JSON bodies and the X-License-Key header take
        // the key as it is.
        const std::string k = encode(key);
        // Order matters here. The download of `backup` comes before its deletion, and a test picks
        // the device list by its index, 2. The full list succeeds only once for a given backup,
        // since the last entry removes it; refused rounds may go before that. The upload stores a
        // further copy and answers 201, where the others answer 200. The PIN check answers 200
        // even for a code that does not match, because the verdict is in its body.
        return {
            {"POST", base + "/api/sync/push", push_body(key, "till-1", {"t1"}), {}, 200},
            {"GET", pull_url(base, key, "till-1", 0), "", {}, 200},
            {"GET", base + "/api/sync/devices?licenseKey=" + k, "", {}, 200},
            {"POST", base + "/api/sync/heartbeat", json{{"licenseKey", key}, {"deviceId", "till-1"}}.dump(), {}, 200},
            {"POST", base + "/api/sync/register",
             json{{"licenseKey", key}, {"deviceId", "till-1"}, {"deviceName", "x"}, {"role", "primary"}}.dump(), {}, 200},
            {"POST", base + "/api/messaging/send", json{{"licenseKey", key}, {"to", "+20100"}, {"message", "hi"}}.dump(), {}, 200},
            {"POST", base + "/api/validate-pin", json{{"license_key", key}, {"pin", "123456"}}.dump(), {}, 200},
            {"POST", base + "/api/cloud/sync", json{{"licenseKey", key}, {"products", json::array()}}.dump(),
             {{"X-License-Key", key}}, 200},
            {"GET", base + "/api/backup?licenseKey=" + k, "", {}, 200},
            {"GET", base + "/api/backup/" + backup + "?licenseKey=" + k, "", {}, 200},
            {"POST", base + "/api/backup/upload", "bytes", {{"Content-Type", "application/octet-stream"}, {"X-License-Key", key}}, 201},
            {"DELETE", base + "/api/backup/" + backup, json{{"licenseKey", key}}.dump(), {}, 200},
        };
    }
    // `p` sent with the header Authorization `auth` (none when empty).
    static HttpAnswer send(const Path& p, const std::string& auth) {
        // A copy, because the Path is const and is sent again with other tokens.
        auto headers = p.headers;
        // An empty `auth` leaves the header out altogether instead of sending it empty; the
        // service words its refusal differently for a missing token and a wrong one.
        if (!auth.empty()) headers["Authorization"] = auth;
        return http(p.method, p.url, p.body, headers);
    }
    // A copy stored for the account of `key`, sent with `token`.
    static std::string stored_backup(const std::string& base, const std::string& key, const std::string& token) {
        HttpAnswer stored = http("POST", base + "/api/backup/upload", "some encrypted bytes",
                                 {{"Content-Type", "application/octet-stream"}, {"X-License-Key", key},
                                  {"Authorization", "Bearer " + token}});
        // EXPECT and not ASSERT: a fatal assertion returns without a value, which a function
        // returning a string does not allow. If the answer has no id, the caller gets an empty
        // one.
        EXPECT_EQ(stored.status, 201) << stored.body;
        return stored.json_body().value("id", "");
    }

    // As a fixture member it outlives the processes and sockets, which are locals of the test
    // bodies, so the SQLite file's directory is there for as long as they run.
    TempDir dir_;
    std::string database_, key_x_, key_y_;
};

// Three events go in through one instance and a fourth through the other, then a third device
// reads the whole log. Versions 1 to 4 without a gap show that the numbering belongs to the
// account's log in the database and not to a process.
TEST_P(ServiceTest, APushThroughOneInstanceIsPulledThroughTheOtherWithTheSameVersions) {
    CloudProcess a(database_), b(database_);
    HttpAnswer pushed = http("POST", a.url() + "/api/sync/push", push_body(key_x_, "till-1", {"p1", "p2", "p3"}));
    ASSERT_EQ(pushed.status, 200) << pushed.body;
    EXPECT_EQ(pushed.json_body()["stored"], 3);
    EXPECT_EQ(pushed.json_body()["latestVersion"], 3);
    // The fourth event goes to the instance that has seen no push so far; it must still get
    // version 4, not 1.
    ASSERT_EQ(http("POST", b.url() + "/api/sync/push", push_body(key_x_, "till-2", {"p4"})).status, 200);

    // Cursor 0 asks for the log from its start, and till-3 has pushed nothing itself, so the four
    // events all come from other devices.
    const json pulled = http("GET", pull_url(b.url(), key_x_, "till-3", 0)).json_body();
    // Fatal on purpose: the loop below indexes a const array, where reading past the end is
    // undefined.
    ASSERT_EQ(pulled["events"].size(), 4u) << pulled.dump();
    for (int i = 0; i < 4; ++i) EXPECT_EQ(pulled["events"][i]["version"], i + 1);
    EXPECT_EQ(pulled["events"][0]["data"]["uid"], "p1");
    EXPECT_EQ(pulled["events"][0]["data"]["table"], "products");
    EXPECT_EQ(pulled["latestVersion"], 4);
    // The other account's log is its own.
    EXPECT_EQ(http("GET", pull_url(a.url(), key_y_, "till-9", 0)).json_body()["events"].size(), 0u);

    // Registered devices are listed for their account only.
    ASSERT_EQ(http("POST", a.url() + "/api/sync/register",
                   json{{"licenseKey", key_x_}, {"deviceId", "till-1"}, {"deviceName", "الكاشير"}, {"role", "primary"}}.dump())
                  .json_body()["success"],
              true);
    // Asked of the instance that did not take the registration, so both the device and its online
    // state have to come from shared data.
    const json devices = http("GET", b.url() + "/api/sync/devices?licenseKey=" + encode(key_x_)).json_body();
    ASSERT_TRUE(devices.is_array());
    // Without this flag an empty list would pass, since the checks in the loop would never run.
    bool found = false;
    for (auto& d : devices)
        if (d["device_id"] == "till-1") {
            found = true;
            EXPECT_EQ(d["device_name"], "الكاشير");
            EXPECT_EQ(d["role"], "primary");
            EXPECT_EQ(d["isOnline"], true);
        }
    EXPECT_TRUE(found) << devices.dump();
    for (auto& d : http("GET", a.url() + "/api/sync/devices?licenseKey=" + encode(key_y_)).json_body())
        EXPECT_NE(d["device_id"], "till-1") << "another account's device";
}

// Both sockets hang on one instance while the admin command runs as a program of its own, so what
// it writes must reach an instance that had no part in sending it. The second account's socket is
// there to prove that delivery goes by account.
TEST_P(ServiceTest, CommandsAndCodesSentThroughAdminReachTheShopsSocketOnAnotherInstance) {
    CloudProcess a(database_), b(database_);
    ShopSocket x(b.url(), key_x_);
    ShopSocket y(b.url(), key_y_);
    // Both must be registered before anything is sent; otherwise silence on the second socket
    // could just mean that it was not yet known to the service.
    ASSERT_TRUE(x.wait_for("registered"));
    ASSERT_TRUE(y.wait_for("registered"));

    RunResult sent = admin(database_, {"send-command", key_x_, "open_shift", R"({"opening_balance":250})"});
    ASSERT_EQ(sent.status, 0) << sent.err;
    ASSERT_TRUE(x.wait_for("remote_command"));
    EXPECT_EQ(x.find("remote_command")->at("command_type"), "open_shift");
    // Compared as parsed JSON, so spacing in the delivered text does not matter. The outer
    // parentheses keep the preprocessor from splitting the macro argument at the comma inside the
    // braces.
    EXPECT_EQ(x.find("remote_command")->at("payload"), (json{{"opening_balance", 250}}));

    RunResult otp = admin(database_, {"issue-otp", key_x_});
    ASSERT_EQ(otp.status, 0) << otp.err;
    const std::string code = trimmed(otp.out);
    ASSERT_EQ(code.size(), 6u);
    ASSERT_TRUE(x.wait_for("otp_generated"));

    // By now the first socket has received both messages. Reading on here gives a misdirected
    // message the chance to show up, so the two checks below do not pass merely because nothing
    // was read.
    y.pump(1500);
    EXPECT_FALSE(y.find("remote_command")) << "another account's socket hears nothing";
    EXPECT_FALSE(y.find("otp_generated"));

    // The code is checked through the other instance, works for its account only, and once.
    auto validate = [&](const std::string& key) {
        return http("POST", a.url() + "/api/validate-pin", json{{"license_key", key}, {"pin", code}}.dump()).json_body();
    };
    // The order of the three calls carries the test. The wrong account goes first and fails
    // without using the code up, the owner then succeeds, and the owner's second try fails because
    // the first one spent it.
    EXPECT_EQ(validate(key_y_), (json{{"valid", false}, {"otp_used", false}}));
    EXPECT_EQ(validate(key_x_), (json{{"valid", true}, {"otp_used", true}}));
    EXPECT_EQ(validate(key_x_), (json{{"valid", false}, {"otp_used", false}}));
}

// Covers a key that never existed and one disabled while its socket is open. A second account's
// socket stays connected throughout, to show that only the disabled account is cut off.
TEST_P(ServiceTest, ASocketWithAnUnknownOrDisabledKeyIsClosed) {
    CloudProcess a(database_);
    // Creating an account under a key already in use must fail with exit status 1 and say why.
    RunResult again = admin(database_, {"create-account", "--key", key_y_});
    EXPECT_EQ(again.status, 1);
    EXPECT_NE(again.err.find("exists already"), std::string::npos) << again.err;
    ShopSocket stranger(a.url(), "NOT-A-KEY");
    EXPECT_TRUE(stranger.wait_closed());
    // Disabling an account ends its open sockets, and any that tries again.
    ShopSocket open(a.url(), key_y_), other(a.url(), key_x_);
    // Registration is awaited first, so that the close seen later is the effect of disabling the
    // account and not of a failed registration.
    ASSERT_TRUE(open.wait_for("registered"));
    ASSERT_TRUE(other.wait_for("registered"));
    ASSERT_EQ(admin(database_, {"disable-account", key_y_}).status, 0);
    EXPECT_TRUE(open.wait_closed());
    ShopSocket disabled(a.url(), key_y_);
    EXPECT_TRUE(disabled.wait_closed());
    // HTTP turns the disabled key away with 401, the status an unknown key gets in the bad-request
    // test.
    EXPECT_EQ(http("GET", pull_url(a.url(), key_y_, "d", 0)).status, 401);
    // Checked last, after the closures above have been seen, so a close that hit the wrong account
    // has had time to arrive.
    EXPECT_FALSE(other.closed());
}

TEST_P(ServiceTest, OnceAnAccountHasADeviceTokenEveryPathRefusesARequestWithoutOneOfItsTokens) {
    CloudProcess a(database_);
    // Before any token is issued the account is served without one.
    EXPECT_EQ(http("GET", a.url() + "/api/sync/devices?licenseKey=" + encode(key_x_)).status, 200);
    // Both accounts get a token, so the other account's one can serve as a genuine token presented
    // for the wrong account.
    const std::string token_x = trimmed(admin(database_, {"issue-device-token", key_x_}).out);
    const std::string token_y = trimmed(admin(database_, {"issue-device-token", key_y_}).out);
    ASSERT_EQ(token_x.size(), 32u);
    // One invoice and no products, which is why the accepted sync must report exactly 1 under
    // synced.invoices.
    const std::string snapshot = json{{"licenseKey", key_x_}, {"invoices", json::array({{{"local_id", 1}}})}, {"products", json::array()}}.dump();
    auto sync = [&](const std::string& auth) {
        std::map<std::string, std::string> h{{"X-License-Key", key_x_}};
        if (!auth.empty()) h["Authorization"] = auth;
        return http("POST", a.url() + "/api/cloud/sync", snapshot, h);
    };
    // The last case sends the right token under the Basic scheme, so the service has to check the
    // scheme as well as the token.
    struct Case {
        std::string auth;
        long status;
    } cases[] = {{"Bearer " + token_x, 200}, {"", 401}, {"Bearer wrong", 401}, {"Bearer " + token_y, 401},
                 {"Basic " + token_x, 401}};
    for (const auto& c : cases) {
        HttpAnswer answer = sync(c.auth);
        EXPECT_EQ(answer.status, c.status) << c.auth << ": " << answer.body;
        if (c.status == 200) {
            EXPECT_EQ(answer.json_body()["success"], true);
            EXPECT_EQ(answer.json_body()["synced"]["invoices"], 1);
        } else {
            EXPECT_EQ(answer.json_body()["success"], false);
            EXPECT_TRUE(answer.json_body()["error"].is_string());
        }
    }

    // Every path that names the account checks the token the same way.
    const auto paths = account_paths(a.url(), key_x_, stored_backup(a.url(), key_x_, token_x));
    // The refused round covers the delete too. That the same delete answers 200 further down shows
    // that the copy was still there.
    for (const auto& p : paths) {
        for (const std::string& wrong : {std::string("Bearer ") + token_y, std::string("Bearer not-a-token"), std::string()}) {
            const HttpAnswer refused = send(p, wrong);
            EXPECT_EQ(refused.status, 401) << p.method << " " << p.url << ": " << refused.body;
            // The two messages tell a till that sent no token from one whose token does not fit;
            // another account's token and an invented one get the same answer.
            EXPECT_EQ(refused.json_body()["error"], wrong.empty() ? "this account requires a device token"
                                                                  : "the device token is not valid for this account")
                << refused.body;
        }
    }
    // Nothing the refused requests carried was kept; with the right token each is served.
    EXPECT_EQ(http("GET", pull_url(a.url(), key_x_, "other", 0), "", {{"Authorization", "Bearer " + token_x}})
                  .json_body()["latestVersion"],
              0);
    // Has to come after the version check above, because the first path pushes an event and would
    // move latestVersion from 0.
    for (const auto& p : paths) EXPECT_EQ(send(p, "Bearer " + token_x).status, p.status) << p.method << " " << p.url;

    // The socket: a page gives it no headers, so the token travels in the register message.
    ShopSocket without(a.url(), key_x_);
    EXPECT_TRUE(without.wait_closed());
    // Being closed is not enough: the socket must not have been told "registered" before it was
    // closed.
    EXPECT_FALSE(without.find("registered"));
    ShopSocket wrong(a.url(), key_x_, token_y);
    EXPECT_TRUE(wrong.wait_closed());
    ShopSocket with(a.url(), key_x_, token_x);
    EXPECT_TRUE(with.wait_for("registered"));

    // An account without a token is served as before.
    const std::string key_z = new_account(database_, "Shop Z");
    // A third account is needed here because X and Y have both been issued tokens above.
    EXPECT_EQ(http("GET", a.url() + "/api/sync/devices?licenseKey=" + encode(key_z)).status, 200);
    ShopSocket plain(a.url(), key_z);
    EXPECT_TRUE(plain.wait_for("registered"));
}

// Follows one account through the life of its tokens: none, two, one withdrawn, both withdrawn,
// then a new one. At the changes, sockets on both instances are checked as well as HTTP requests.
// A socket of the other account stays open from start to end, as the control that must not be
// touched.
TEST_P(ServiceTest, AWithdrawnTokenIsRefusedEverywhereAndTheSocketsThatNoLongerHoldAValidTokenAreClosed) {
    CloudProcess a(database_), b(database_);
    auto issue = [&](const std::string& key, const std::string& label) {
        RunResult r = admin(database_, {"issue-device-token", key, "--label", label});
        EXPECT_EQ(r.status, 0) << r.err;
        return trimmed(r.out);
    };
    auto tokens = [&](const std::string& key) {
        RunResult r = admin(database_, {"list-device-tokens", key});
        EXPECT_EQ(r.status, 0) << r.err;
        // With exceptions turned off, output that is not JSON gives a discarded value, so the
        // comparisons after it fail as ordinary test failures instead of a throw.
        return json::parse(r.out, nullptr, false);
    };
    // Returns the whole result, as the callers check the exit status and also the text for a first
    // and a repeated withdrawal.
    auto withdraw = [&](const std::string& key, const std::string& id) {
        return admin(database_, {"withdraw-device-token", key, id});
    };

    // Tills that registered while the account had no token, and one of an account that never has one.
    ShopSocket early_a(a.url(), key_x_), early_b(b.url(), key_x_), untouched(b.url(), key_y_);
    // These sockets are accepted without a token because none exists yet. Waiting for that makes
    // the closures below the result of issuing the first one.
    for (ShopSocket* s : {&early_a, &early_b, &untouched}) ASSERT_TRUE(s->wait_for("registered"));
    const std::string kept = issue(key_x_, "till 1");
    const std::string stolen = issue(key_x_, "الكاشير 2");
    EXPECT_TRUE(early_a.wait_closed()) << "a socket without a token outlived the account's first token";
    EXPECT_TRUE(early_b.wait_closed()) << "on the other instance too";

    // The tokens are listed by id, label and time, never the tokens themselves.
    const json listed = tokens(key_x_);
    ASSERT_EQ(listed.size(), 2u) << listed.dump();
    std::string stolen_id, kept_id;
    // The listing gives no token text, so the label is what ties an id to its token: "till 1" is
    // the kept one and anything else is taken as the stolen one. The checks after the loop catch a
    // label that came back changed.
    for (const auto& t : listed) {
        EXPECT_TRUE(t["withdrawn_at"].is_null()) << t.dump();
        EXPECT_FALSE(t["issued_at"].get<std::string>().empty());
        (t["label"] == "till 1" ? kept_id : stolen_id) = t["id"].get<std::string>();
    }
    ASSERT_FALSE(kept_id.empty());
    ASSERT_FALSE(stolen_id.empty());
    EXPECT_NE(kept_id, stolen_id);
    // Searches the whole listing as text, so a token would be found under whatever member it
    // appeared.
    EXPECT_EQ(listed.dump().find(kept), std::string::npos);
    EXPECT_EQ(listed.dump().find(stolen), std::string::npos);
    // An account with no tokens lists as an empty array, not as an error.
    EXPECT_EQ(tokens(key_y_), json::array());

    ShopSocket keeper(b.url(), key_x_, kept), thief_a(a.url(), key_x_, stolen), thief_b(b.url(), key_x_, stolen);
    for (ShopSocket* s : {&keeper, &thief_a, &thief_b}) ASSERT_TRUE(s->wait_for("registered"));
    // The copy is stored with the token about to be withdrawn, so this must happen while that
    // token is still valid. The copy belongs to the account and not to the token, which lets the
    // kept token fetch and delete it later.
    const auto paths = account_paths(a.url(), key_x_, stored_backup(a.url(), key_x_, stolen));

    // Another account cannot name the token; then it is withdrawn, once.
    EXPECT_EQ(withdraw(key_y_, stolen_id).status, 1);
    // The first withdrawal reports success. Repeating it exits with 1 and a message of its own, so
    // it is not silently accepted twice.
    RunResult withdrawn = withdraw(key_x_, stolen_id);
    ASSERT_EQ(withdrawn.status, 0) << withdrawn.err;
    EXPECT_EQ(trimmed(withdrawn.out), "withdrawn");
    RunResult again = withdraw(key_x_, stolen_id);
    EXPECT_EQ(again.status, 1);
    EXPECT_NE(again.err.find("withdrawn already"), std::string::npos) << again.err;
    EXPECT_EQ(withdraw(key_x_, "0123456789ab").status, 1);
    EXPECT_TRUE(thief_a.wait_closed()) << "the withdrawn token's socket stays open";
    EXPECT_TRUE(thief_b.wait_closed()) << "on the other instance too";

    // The till that kept its token stays, and hears what is sent after; the others hear nothing.
    ASSERT_EQ(admin(database_, {"send-command", key_x_, "force_sync"}).status, 0);
    // Once the keeper has the command it has been delivered, so the check of the closed sockets
    // below is not made too early.
    ASSERT_TRUE(keeper.wait_for("remote_command"));
    EXPECT_FALSE(keeper.closed());
    EXPECT_FALSE(untouched.closed());
    for (ShopSocket* s : {&early_a, &early_b, &thief_a, &thief_b}) EXPECT_FALSE(s->find("remote_command"));

    // Every path refuses the withdrawn token as it refuses a wrong one; the kept one is served.
    for (const auto& p : paths) {
        const HttpAnswer refused = send(p, "Bearer " + stolen);
        EXPECT_EQ(refused.status, 401) << p.method << " " << p.url << ": " << refused.body;
        EXPECT_EQ(refused.json_body()["error"], "the device token is not valid for this account") << refused.body;
    }
    // Runs after the refused round because its last request deletes the stored copy, and the 200
    // expected there also shows that the refused delete left it alone.
    for (const auto& p : paths) EXPECT_EQ(send(p, "Bearer " + kept).status, p.status) << p.method << " " << p.url;
    ShopSocket returning(b.url(), key_x_, stolen);
    EXPECT_TRUE(returning.wait_closed());
    EXPECT_FALSE(returning.find("registered"));

    // Withdrawing the last token leaves the account requiring one.
    ASSERT_EQ(withdraw(key_x_, kept_id).status, 0);
    EXPECT_TRUE(keeper.wait_closed());
    // Withdrawn tokens stay in the listing with a time in withdrawn_at, which was null before. The
    // account can thus have entries listed and yet no token that works.
    for (const auto& t : tokens(key_x_)) EXPECT_TRUE(t["withdrawn_at"].is_string()) << t.dump();
    // Index 2 is the device list, a GET that can be repeated, unlike the delete at the end.
    // Putting a new entry ahead of it in account_paths would change what is tested here.
    const auto& devices = paths[2];
    EXPECT_EQ(send(devices, "").json_body()["error"], "this account requires a device token");
    EXPECT_EQ(send(devices, "Bearer " + kept).status, 401);
    ShopSocket bare(a.url(), key_x_);
    EXPECT_TRUE(bare.wait_closed());
    EXPECT_FALSE(bare.find("registered"));

    // A new token serves again.
    const std::string fresh = issue(key_x_, "till 1");
    // The label "till 1" is used a second time, after the token that first had it was withdrawn,
    // so labels need not be unique.
    EXPECT_EQ(send(devices, "Bearer " + fresh).status, 200);
    ShopSocket renewed(a.url(), key_x_, fresh);
    EXPECT_TRUE(renewed.wait_for("registered"));
    EXPECT_FALSE(untouched.closed());
}

TEST_P(ServiceTest, ABackupOfRandomBytesComesBackIdenticalAndOnlyToItsAccount) {
    CloudProcess a(database_), b(database_);
    // Several of the parts the service keeps a copy in, the last one short.
    std::string blob((2u << 20) + 300 * 1024, '\0');
    // The size comes to 2,097,152 + 307,200 = 2,404,352 bytes. Random content is bound to hold
    // bytes that are not valid text, so storage or transfer that treated the copy as a string
    // would change it.
    randombytes_buf(blob.data(), blob.size());
    // An Arabic label is passed through encode for the header and must come back from the list in
    // its plain form.
    const std::string label = "نسخة قبل التحديث";
    HttpAnswer up = http("POST", a.url() + "/api/backup/upload", blob,
                         {{"Content-Type", "application/octet-stream"}, {"X-License-Key", key_x_},
                          {"X-Backup-Label", encode(label)}, {"X-Backup-Tables", "28"},
                          {"X-Backup-Encryption", "aes-256-gcm"}});
    ASSERT_EQ(up.status, 201) << up.body;
    const std::string id = up.json_body()["id"];

    const json list = http("GET", b.url() + "/api/backup?licenseKey=" + encode(key_x_)).json_body();
    ASSERT_EQ(list["backups"].size(), 1u) << list.dump();
    EXPECT_EQ(list["backups"][0]["id"], id);
    EXPECT_EQ(list["backups"][0]["label"], label);
    EXPECT_EQ(list["backups"][0]["file_size"], blob.size());
    // Counts copies and not megabytes: the one stored here is over 2 MB and still uses 1.
    EXPECT_EQ(list["quota"]["used"], 1);
    EXPECT_EQ(list["quota"]["maxSizeMB"], 1024);

    HttpAnswer down = http("GET", b.url() + "/api/backup/" + id + "?licenseKey=" + encode(key_x_));
    EXPECT_EQ(down.status, 200);
    // Compared inside EXPECT_TRUE so that a mismatch does not print both bodies of over 2 MB.
    EXPECT_TRUE(down.body == blob) << "the bytes differ";

    // The other account neither sees, fetches nor deletes it.
    EXPECT_EQ(http("GET", a.url() + "/api/backup?licenseKey=" + encode(key_y_)).json_body()["backups"], json::array());
    EXPECT_EQ(http("GET", a.url() + "/api/backup/" + id + "?licenseKey=" + encode(key_y_)).status, 404);
    // The other account's delete answers 404, as if the copy did not exist. The owner's delete
    // succeeding right after proves that it was not removed, and the last fetch, through the other
    // instance, that it now is.
    EXPECT_EQ(http("DELETE", a.url() + "/api/backup/" + id, json{{"licenseKey", key_y_}}.dump()).status, 404);
    EXPECT_EQ(http("DELETE", a.url() + "/api/backup/" + id, json{{"licenseKey", key_x_}}.dump()).status, 200);
    EXPECT_EQ(http("GET", b.url() + "/api/backup/" + id + "?licenseKey=" + encode(key_x_)).status, 404);
}

TEST_P(ServiceTest, BadRequestsGetAClearErrorAndTheServiceKeepsServing) {
    // A limit of 1 MB lets a body of 2 MB stand for a backup that is too large.
    CloudProcess a(database_, {"--max-backup-mb", "1"});
    // 5000 opening brackets that are never closed; the parser must give up with an error and not
    // exhaust the stack.
    std::string deep;
    for (int i = 0; i < 5000; ++i) deep += "[";
    const std::string push = a.url() + "/api/sync/push";
    // Statuses show which check comes first. An unknown key gives 401 even when the rest of the
    // body is broken, while broken JSON alone gives 400. Size gives 413, and the limit depends on
    // the path: 100 KB of padding is too much for a heartbeat, while the push case uses 5 MB. 1001
    // events are refused by count with 400. The number 1e999 is valid JSON but lies beyond the
    // largest double, about 1.8e308.
    struct Case {
        // Printed when a case fails, since the URL and status alone would not tell the cases
        // apart.
        const char* what;
        std::string method, url, body;
        std::map<std::string, std::string> headers;
        long status;
    } cases[] = {
        {"not JSON", "POST", push, "{\"licenseKey\":", {}, 400},
        {"nested without end", "POST", push, "{\"a\":" + deep, {}, 400},
        {"a list, not an object", "POST", push, "[1,2]", {}, 400},
        {"no account key", "POST", push, R"({"deviceId":"d","events":[]})", {}, 400},
        {"unknown account key", "POST", push, R"({"licenseKey":"NOPE","deviceId":"d","events":[]})", {}, 401},
        {"events not a list", "POST", push, json{{"licenseKey", key_x_}, {"deviceId", "d"}, {"events", 5}}.dump(), {}, 400},
        {"table name with SQL in it", "POST", push,
         json{{"licenseKey", key_x_}, {"deviceId", "d"},
              {"events", {{{"eventId", "e"}, {"tableName", "x; DROP TABLE events"}, {"action", "insert"}, {"data", json::object()}}}}}
             .dump(),
         {}, 400},
        {"cursor not a number", "GET", pull_url(a.url(), key_x_, "d", 0) + "x", "", {}, 400},
        {"a number beyond a double", "POST", push, R"({"licenseKey":")" + key_x_ + R"(","deviceId":"d","events":[],"n":1e999})", {}, 400},
        {"a snapshot with a number beyond a double", "POST", a.url() + "/api/cloud/sync",
         R"({"licenseKey":")" + key_x_ + R"(","products":[{"price":-1e999}]})", {}, 400},
        {"a snapshot member that is not a list", "POST", a.url() + "/api/cloud/sync",
         R"({"licenseKey":")" + key_x_ + R"(","products":{"price":1}})", {}, 400},
        {"JSON body over the limit", "POST", push, "{\"pad\":\"" + std::string(5 * 1024 * 1024, 'a') + "\"}", {}, 413},
        {"a request of a few fields over its limit", "POST", a.url() + "/api/sync/heartbeat",
         json{{"licenseKey", key_x_}, {"deviceId", "d"}, {"pad", std::string(100 * 1024, 'a')}}.dump(), {}, 413},
        // A wrong key is refused as soon as it is read, before the rest of the body is parsed.
        {"a wrong key before a push's broken rest", "POST", push,
         R"({"licenseKey":"NOPE","deviceId":"d","events":[{"eventId":)" + std::string(1000, '['), {}, 401},
        {"a wrong key in a snapshot's body before its broken rest", "POST", a.url() + "/api/cloud/sync",
         R"({"licenseKey":"NOPE","products":[{"n":)" + std::string(1000, '['), {}, 401},
        {"more events than a push carries", "POST", push,
         json{{"licenseKey", key_x_}, {"deviceId", "d"}, {"events", json(std::vector<json>(1001, json::object()))}}.dump(), {}, 400},
        {"backup over the limit", "POST", a.url() + "/api/backup/upload", std::string(2 * 1024 * 1024, 'b'),
         {{"X-License-Key", key_x_}, {"Content-Type", "application/octet-stream"}}, 413},
        {"empty backup", "POST", a.url() + "/api/backup/upload", "", {{"X-License-Key", key_x_}}, 400},
        {"message without recipient", "POST", a.url() + "/api/messaging/send",
         json{{"licenseKey", key_x_}, {"message", "hi"}}.dump(), {}, 400},
        {"unknown path", "GET", a.url() + "/api/nothing", "", {}, 404},
    };
    // One process takes all the cases in turn, so a request that brought it down would also fail
    // those after it.
    for (const auto& c : cases) {
        HttpAnswer answer = http(c.method, c.url, c.body, c.headers);
        EXPECT_EQ(answer.status, c.status) << c.what << ": " << answer.body;
        const json body = answer.json_body();
        // is_object is tested first because looking up a member by name fails on a body that is
        // not an object.
        EXPECT_TRUE(body.is_object() && body["error"].is_string() && !body["error"].get<std::string>().empty())
            << c.what << ": " << answer.body;
    }
    // Nothing was stored by the refused pushes, and the service still answers.
    EXPECT_EQ(http("GET", pull_url(a.url(), key_x_, "other", 0)).json_body()["latestVersion"], 0);
    // The health path is asked without any account key.
    HttpAnswer health = http("GET", a.url() + "/api/health");
    EXPECT_EQ(health.status, 200);
    EXPECT_EQ(health.json_body()["status"], "ok");
}

TEST_P(ServiceTest, MessagesGoToTheOutboxThatTheCommandLineLists) {
    CloudProcess a(database_);
    HttpAnswer sent = http("POST", a.url() + "/api/messaging/send",
                           json{{"licenseKey", key_x_}, {"to", "+201001234567"}, {"message", "فاتورة #INV-1"},
                                {"channel", "whatsapp"}, {"messageType", "invoice"}}
                               .dump());
    ASSERT_EQ(sent.status, 200) << sent.body;
    EXPECT_EQ(sent.json_body()["success"], true);
    // The outbox is read by the admin command from the database, so the message must have been
    // stored by the time the service answered 200.
    const json outbox = json::parse(admin(database_, {"list-outbox", key_x_}).out);
    ASSERT_EQ(outbox.size(), 1u);
    EXPECT_EQ(outbox[0]["to"], "+201001234567");
    EXPECT_EQ(outbox[0]["message"], "فاتورة #INV-1");
    EXPECT_EQ(outbox[0]["messageType"], "invoice");
    // The same command for the other account must give an empty array, so the outbox is kept per
    // account.
    EXPECT_EQ(json::parse(admin(database_, {"list-outbox", key_y_}).out), json::array());
}

TEST_P(ServiceTest, GoldPriceAndTheUpdateFeedServeWhatTheCommandLineSet) {
    CloudProcess a(database_);
    EXPECT_EQ(http("GET", a.url() + "/api/gold-price").status, 404) << "no price yet";
    // A negative price must be refused with an exit status other than 0.
    EXPECT_NE(admin(database_, {"set-gold-price", "-5"}).status, 0);
    ASSERT_EQ(admin(database_, {"set-gold-price", "4250.5", "--source", "البورصة"}).status, 0);
    // The price was set after this process had started and had already answered 404, so the
    // service must look it up again and not keep its first answer.
    const json price = http("GET", a.url() + "/api/gold-price").json_body();
    // 4250.5 has an exact binary form, so a plain comparison of doubles holds.
    EXPECT_EQ(price["price_per_gram_egp"], 4250.5);
    EXPECT_EQ(price["source"], "البورصة");

    // The path ends in platform, architecture and the version the asking program runs, here 1.3.0.
    // The answer is 204 when there is nothing newer for it.
    const std::string feed = a.url() + "/api/update/linux/x86_64/1.3.0";
    EXPECT_EQ(http("GET", feed).status, 204);

    const fs::path d = dir_.path();
    // -W creates the key pair without a password, so that minisign does not stop to prompt for one
    // here or when signing.
    ASSERT_EQ(run({"minisign", "-G", "-W", "-p", (d / "k.pub").string(), "-s", (d / "k.sec").string()}).status, 0);
    ASSERT_EQ(run({"minisign", "-G", "-W", "-p", (d / "other.pub").string(), "-s", (d / "other.sec").string()}).status, 0);
    // The unnamed stream is destroyed at the end of this statement, which flushes and closes the
    // file before minisign reads it.
    std::ofstream(d / "pkg.bin") << "new program";
    // With no output name given, minisign writes the signature beside the file as pkg.bin.minisig,
    // the name that publish passes on.
    ASSERT_EQ(run({"minisign", "-S", "-s", (d / "k.sec").string(), "-m", (d / "pkg.bin").string()}).status, 0);
    // Package and signature are the same for each call; only version, public key and platform
    // vary. A refusal or a changed feed can therefore be traced to one of those three.
    auto publish = [&](const std::string& version, const fs::path& key, const std::string& platform = "linux-x86_64") {
        return admin(database_, {"publish-update", "--version", version, "--platform", platform, "--file",
                                 (d / "pkg.bin").string(), "--signature", (d / "pkg.bin.minisig").string(),
                                 "--public-key", key.string(), "--notes", "إصلاحات", "--force", "--grace-hours", "24"});
    };
    // The signature was made with the first key pair, so checking it against the other public key
    // must fail, and must do so before anything is stored: the feed still answers 204 afterwards.
    RunResult refused = publish("1.4.0", d / "other.pub");
    EXPECT_NE(refused.status, 0);
    EXPECT_NE(refused.err.find("signed with a different key"), std::string::npos) << refused.err;
    EXPECT_EQ(http("GET", feed).status, 204) << "nothing was published";

    ASSERT_EQ(publish("1.4.0", d / "k.pub").status, 0);
    const json manifest = http("GET", feed).json_body();
    EXPECT_EQ(manifest["version"], "1.4.0");
    EXPECT_EQ(manifest["notes"], "إصلاحات");
    EXPECT_EQ(manifest["force"], true);
    EXPECT_EQ(manifest["grace_hours"], 24);
    // The address in the manifest is fetched exactly as given, so it has to be complete and lead
    // to the bytes that were published.
    const std::string url = manifest["platforms"]["linux-x86_64"]["url"];
    EXPECT_EQ(http("GET", url).body, "new program");
    EXPECT_FALSE(manifest["platforms"]["linux-x86_64"]["signature"].get<std::string>().empty());
    EXPECT_EQ(http("GET", a.url() + "/api/update/windows-x86_64/x86_64/1.4.0").status, 204) << "already current";
    EXPECT_EQ(http("GET", a.url() + "/api/update/windows/x86_64/1.3.0").status, 204) << "nothing published for windows";

    // A newer version with a package for another platform only is not announced to this one.
    ASSERT_EQ(publish("1.5.0", d / "k.pub", "windows-x86_64").status, 0);
    // The feed offers the newest version that has a package for the asking platform, not the
    // newest overall: 1.5.0 exists, yet linux at 1.3.0 is offered 1.4.0, and linux at 1.4.0 gets
    // 204.
    EXPECT_EQ(http("GET", feed).json_body()["version"], "1.4.0");
    EXPECT_EQ(http("GET", a.url() + "/api/update/linux/x86_64/1.4.0").status, 204);
    const json windows = http("GET", a.url() + "/api/update/windows/x86_64/1.3.0").json_body();
    EXPECT_EQ(windows["version"], "1.5.0");
    EXPECT_TRUE(windows["platforms"].contains("windows-x86_64"));
}

// Runs the tests above once for each storage and names the runs by the parameter. googletest
// allows only letters, digits and underscores in such names, so a new value must keep to these,
// and SetUp would need a branch for it.
INSTANTIATE_TEST_SUITE_P(Storage, ServiceTest, ::testing::Values("sqlite", "postgresql"),
                         [](const auto& info) { return info.param; });

}  // namespace
}  // namespace pos::cloud_test
