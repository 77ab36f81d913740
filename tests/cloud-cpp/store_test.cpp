// The cloud store on both databases: versions of the event log, accounts kept apart, one-time
// codes, backups byte for byte, and the order of published versions.
#include <sodium.h>

#include <set>

#include "cloud_test_support.h"
#include "store.h"

namespace pos::cloud {
namespace {

using cloud_test::TempDir;
using cloud_test::cluster;

// Runs each TEST_P case twice, once per storage name given at the end of the file, against a
// database of the test's own. SetUp works out the address and opens store_ on it; another() opens
// further connections to that same address, so a test can act as several service instances or look
// at what was really stored. The cases write through Store and read back through it, and events()
// supplies predictable ids so that a repeat can be sent on purpose. The last test stands outside
// the fixture because it races the opening itself and needs a new SQLite file each round.
class StoreTest : public ::testing::TestWithParam<std::string> {
protected:
    void SetUp() override {
        // sodium_init returns 0 the first time, 1 when the library is already initialised and -1
        // on failure, so later tests in the same process pass too.
        ASSERT_GE(sodium_init(), 0);
        // The address is kept because another() must reach the same database; any parameter other
        // than "sqlite" goes to the PostgreSQL cluster.
        address_ = GetParam() == "sqlite" ? (dir_.path() / "cloud.db").string() : cluster().new_database();
        store_ = Store::open(address_);
    }
    // Another connection to the same database, as a second instance of the service would have.
    std::unique_ptr<Store> another() { return Store::open(address_); }

    // Ids are the prefix and a running number, so equal arguments give equal ids: events("b", 1,
    // 3) makes b1, b2 and b3, of which b1 and b2 repeat those of events("b", 0, 3).
    static std::vector<SyncEvent> events(const std::string& prefix, int from, int count) {
        std::vector<SyncEvent> out;
        for (int i = from; i < from + count; ++i)
            out.push_back({prefix + std::to_string(i), "products", "update",
                           json{{"table", "products"}, {"uid", prefix + std::to_string(i)}}.dump()});
        return out;
    }

    // Declared before store_, so it is destroyed after it and the connection is closed while the
    // folder still exists.
    TempDir dir_;
    std::string address_;
    std::unique_ptr<Store> store_;
};

TEST_P(StoreTest, VersionsStayGapFreeWhenInstancesPushAtOnce) {
    const auto account = store_->create_account("SHOP-ONE-KEY", "one");
    // 4 writers with 15 batches of 4 make 240 distinct events; the repeats added below must not
    // raise that number.
    constexpr int kWriters = 4, kBatches = 15, kPerBatch = 4;
    std::vector<std::thread> writers;
    for (int w = 0; w < kWriters; ++w) {
        // w is captured by value because the loop changes it while threads run; the references
        // stay valid because the threads are joined within this test.
        writers.emplace_back([&, w] {
            auto own = another();
            for (int b = 0; b < kBatches; ++b) {
                // Batch b holds numbers b * 4 to b * 4 + 3, so batch 2 of writer 1 is w1-8 to
                // w1-11.
                auto batch = events("w" + std::to_string(w) + "-", b * kPerBatch, kPerBatch);
                // A cycle that overlaps the previous one sends an event again.
                if (b > 0) batch.push_back(events("w" + std::to_string(w) + "-", 0, 1)[0]);
                own->push_events(account, "device-" + std::to_string(w), batch);
            }
        });
    }
    for (auto& t : writers) t.join();

    // "reader" has pushed nothing, so no event is held back as its own, and the limit is far above
    // 240, so one page holds them all.
    const json pulled = store_->pull_events(account, "reader", 0, 100000);
    const int total = kWriters * kBatches * kPerBatch;
    ASSERT_EQ(pulled["events"].size(), static_cast<size_t>(total));
    std::set<std::string> ids;
    for (size_t i = 0; i < pulled["events"].size(); ++i) {
        // Events must come in version order from 1, so a gap or a version given twice shows at the
        // first index it shifts.
        EXPECT_EQ(pulled["events"][i]["version"], static_cast<int>(i + 1));
        ids.insert(pulled["events"][i]["event_id"].get<std::string>());
    }
    // The size check alone would miss one event stored twice while another was lost; the set drops
    // repeats and so reveals it.
    EXPECT_EQ(ids.size(), static_cast<size_t>(total)) << "every event once";
    EXPECT_EQ(pulled["latestVersion"], total);
}

TEST_P(StoreTest, PullLeavesOutTheCallersOwnEventsAndPagesByVersion) {
    const auto account = store_->create_account("SHOP-ONE-KEY", "one");
    // A's five events take versions 1 to 5, which is why B's first push below gets 6, 7 and 8.
    EXPECT_EQ(store_->push_events(account, "A", events("a", 0, 5)).stored, 5);
    const PushResult b = store_->push_events(account, "B", events("b", 0, 3));
    EXPECT_EQ(b.stored, 3);
    EXPECT_EQ(b.latest_version, 8);
    EXPECT_EQ(b.versions, (std::vector<std::int64_t>{6, 7, 8}));
    EXPECT_EQ(store_->push_events(account, "B", events("b", 0, 3)).stored, 0) << "a repeated push stores nothing";

    json forA = store_->pull_events(account, "A", 0, 1000);
    ASSERT_EQ(forA["events"].size(), 3u);
    EXPECT_EQ(forA["events"][0]["version"], 6);
    EXPECT_EQ(forA["events"][0]["data"]["uid"], "b0");
    EXPECT_EQ(forA["latestVersion"], 8) << "the cursor passes the caller's own events too";

    // A page that is full ends at its last event; the next pull goes on from there.
    json page = store_->pull_events(account, "C", 0, 3);
    EXPECT_EQ(page["events"].size(), 3u);
    EXPECT_EQ(page["latestVersion"], 3);
    // The starting version is exclusive: a pull since 3 begins at 4, so a client passes back the
    // latestVersion it was given unchanged.
    page = store_->pull_events(account, "C", 3, 3);
    EXPECT_EQ(page["events"][0]["version"], 4);
    EXPECT_EQ(store_->pull_events(account, "C", 8, 3)["events"].size(), 0u);

    // A push whose first events were stored before (their answer was lost) tells their first versions.
    const PushResult again = store_->push_events(account, "B", events("b", 1, 3));
    // b1 and b2 keep versions 7 and 8 and only b3 is new, so stored is 1 while versions still has
    // one entry per event sent, in the order sent.
    EXPECT_EQ(again.stored, 1);
    EXPECT_EQ(again.versions, (std::vector<std::int64_t>{7, 8, 9}));
}

TEST_P(StoreTest, AccountsNeverSeeEachOther) {
    const auto x = store_->create_account("SHOP-X-KEY-1", "x");
    const auto y = store_->create_account("SHOP-Y-KEY-1", "y");
    // Account x gets one of each kind of record, so that every empty answer to y below means
    // separation and not an empty table.
    store_->push_events(x, "dx", events("x", 0, 2));
    store_->register_device(x, "dx", "till", "primary");
    ASSERT_EQ(store_->add_backup(x, "copy-x", "label", 24, "aes-256-gcm", "secret", {}), "");
    store_->set_otp(x, "123456", {});
    store_->add_outbox_message(x, json{{"to", "+201000"}, {"message", "hello"}});

    EXPECT_EQ(store_->pull_events(y, "dy", 0, 1000)["events"].size(), 0u);
    EXPECT_EQ(store_->list_devices(y, 600).size(), 0u);
    EXPECT_EQ(store_->list_backups(y, {})["backups"].size(), 0u);
    EXPECT_FALSE(store_->delete_backup(y, "copy-x"));
    // The lookup takes only the copy's id and returns its owner beside the bytes; finding it here
    // also proves that y's delete removed nothing.
    EXPECT_EQ(store_->backup("copy-x")->first, x);
    EXPECT_FALSE(store_->use_otp(y, "123456", {}));
    EXPECT_EQ(store_->list_outbox(y).size(), 0u);
    // Y's own version count starts at 1.
    EXPECT_EQ(store_->push_events(y, "dy", events("y", 0, 1)).latest_version, 1);
    EXPECT_EQ(store_->active_account("SHOP-X-KEY-1"), x);
    // Keys are matched with their case, and a key that matches no account gives nullopt.
    EXPECT_EQ(store_->active_account("shop-x-key-1"), std::nullopt);
}

TEST_P(StoreTest, OneTimeCodeWorksOnceBeforeItExpiresAndDiesAfterTooManyGuesses) {
    const auto account = store_->create_account("SHOP-ONE-KEY", "one");
    // The first value is the code's lifetime and the second the number of wrong guesses allowed;
    // the single wrong guess below therefore leaves the code usable.
    const OtpPolicy policy{900, 3};
    store_->set_otp(account, "482913", policy);
    EXPECT_FALSE(store_->use_otp(account, "000000", policy));
    EXPECT_TRUE(store_->use_otp(account, "482913", policy));
    EXPECT_FALSE(store_->use_otp(account, "482913", policy)) << "used once";

    store_->set_otp(account, "111111", policy);
    for (int i = 0; i < 3; ++i) EXPECT_FALSE(store_->use_otp(account, "999999", policy));
    EXPECT_FALSE(store_->use_otp(account, "111111", policy)) << "too many wrong guesses";

    // The negative lifetime goes to set_otp while use_otp gets the ordinary policy, so the refusal
    // must come from the expiry fixed when the code was set.
    store_->set_otp(account, "222222", OtpPolicy{-1, 3});
    EXPECT_FALSE(store_->use_otp(account, "222222", policy)) << "expired";
}

TEST_P(StoreTest, TokensOfADatabaseMadeBeforeWithdrawalsStayValidAndCanBeWithdrawn) {
    const auto account = store_->create_account("SHOP-ONE-KEY", "one");
    const auto other = store_->create_account("SHOP-TWO-KEY", "two");
    // The table as it was before a token could be withdrawn, with a token issued then.
    store_->db().execute("ALTER TABLE device_tokens DROP COLUMN withdrawn_at");
    // Only the token's SHA-256 in hex is stored, so the row is written with the hash while the
    // checks below pass the token itself.
    store_->db().execute("INSERT INTO device_tokens (token_hash, account_id, label, created_at) "
                         "VALUES ($1, $2, 'old till', '2025-01-01T00:00:00.000Z')",
                         {sha256_hex("token-of-old"), account});
    // The old connection is closed first, and opening again must bring the dropped column back,
    // since the listing and the withdrawal use it. store_ is null from here on.
    store_.reset();
    auto opened = another();
    EXPECT_TRUE(opened->device_token_valid(account, "token-of-old"));
    const json listed = opened->list_device_tokens(account);
    ASSERT_EQ(listed.size(), 1u);
    ASSERT_GE(listed[0]["id"].get<std::string>().size(), 8u);
    // The public id is the beginning of the token's hash; its length is taken from the listing, so
    // the test demands at least 8 characters but no exact number.
    const std::string id = sha256_hex("token-of-old").substr(0, listed[0]["id"].get<std::string>().size());
    EXPECT_EQ(listed[0], (json{{"id", id}, {"label", "old till"}, {"issued_at", "2025-01-01T00:00:00.000Z"},
                               {"withdrawn_at", nullptr}}));

    EXPECT_EQ(opened->withdraw_device_token(other, id), TokenWithdrawal::NoSuchToken);
    // A fresh connection reads what is in the database, showing that the attempt by the other
    // account changed nothing.
    EXPECT_TRUE(another()->device_token_valid(account, "token-of-old"));
    EXPECT_EQ(opened->withdraw_device_token(account, id), TokenWithdrawal::Withdrawn);
    EXPECT_EQ(opened->withdraw_device_token(account, id), TokenWithdrawal::AlreadyWithdrawn);
    auto again = another();
    EXPECT_FALSE(again->device_token_valid(account, "token-of-old"));
    // The withdrawn row stays and still counts; if it were deleted, the account would look like
    // one that never had tokens.
    EXPECT_TRUE(again->has_device_tokens(account)) << "the account still requires a token";
    EXPECT_TRUE(again->list_device_tokens(account)[0]["withdrawn_at"].is_string());
}

TEST_P(StoreTest, BackupsComeBackByteForByteWithinTheQuota) {
    const auto account = store_->create_account("SHOP-ONE-KEY", "one");
    std::string bytes(1 << 20, '\0');
    randombytes_buf(bytes.data(), bytes.size());
    // Two copies at most, 10 MiB each, kept 30 days; the quota below reports the size as 10
    // because it is given in megabytes.
    const BackupLimits limits{2, 10 << 20, 30};
    // add_backup returns an empty string on success and a reason otherwise, so the third copy is
    // checked for any non-empty text.
    ASSERT_EQ(store_->add_backup(account, "b1", "قبل التحديث", 24, "aes-256-gcm", bytes, limits), "");
    EXPECT_EQ(store_->backup("b1")->second, bytes);
    ASSERT_EQ(store_->add_backup(account, "b2", "", std::nullopt, "", "x", limits), "");
    EXPECT_NE(store_->add_backup(account, "b3", "", std::nullopt, "", "y", limits), "") << "over the quota";
    EXPECT_FALSE(store_->backup("b3"));

    const json list = store_->list_backups(account, limits);
    ASSERT_EQ(list["backups"].size(), 2u);
    EXPECT_EQ(list["quota"], (json{{"used", 2}, {"max", 2}, {"maxSizeMB", 10}, {"retentionDays", 30}}));
    // The order of the two copies is not assumed, so b1 is looked for in both places.
    const json& first = list["backups"][0]["id"] == "b1" ? list["backups"][0] : list["backups"][1];
    EXPECT_EQ(first["label"], "قبل التحديث");
    EXPECT_EQ(first["file_size"], 1 << 20);
    EXPECT_TRUE(store_->delete_backup(account, "b1"));
    EXPECT_EQ(store_->list_backups(account, limits)["backups"].size(), 1u);
}

TEST_P(StoreTest, AnUploadIsWholeByItsPartsNumbersAndSizeWhateverTheirLength) {
    // Parts hold what had arrived once a part's worth was in: on a slow machine fewer, larger ones.
    const auto account = store_->create_account("SHOP-PARTS-KEY", "parts");
    const BackupLimits limits{5, 10 << 20, 30};
    // Each part is one and a half times the nominal size, so two parts hold three parts' worth: a
    // count worked out from the size would expect 3 and reject a whole upload.
    const std::string big(kBackupPartBytes + kBackupPartBytes / 2, 'a');
    store_->add_backup_part("whole", 0, big);
    store_->add_backup_part("whole", 1, big);
    EXPECT_EQ(store_->finish_backup(account, "whole", "", std::nullopt, "", static_cast<std::int64_t>(2 * big.size()), limits), "");
    EXPECT_EQ(store_->backup("whole")->second, big + big);
    // A part gone (removed as one of an unfinished upload) leaves the copy unlisted.
    store_->add_backup_part("gap", 0, big);
    store_->add_backup_part("gap", 2, big);
    // Parts 0 and 2 add up to exactly the size declared, so only the missing number 1 can give the
    // gap away. This failure throws, unlike a refusal by quota.
    EXPECT_THROW(store_->finish_backup(account, "gap", "", std::nullopt, "", static_cast<std::int64_t>(2 * big.size()), limits), DbError);
    EXPECT_FALSE(store_->backup("gap"));
}

TEST_P(StoreTest, TheNewestVersionIsTheHighestNotTheLastPublished) {
    store_->publish_package("1.10.0", "linux-x86_64", "ten", false, 0, "pkg10", "sig10");
    // As text "1.9.0" sorts after "1.10.0", so this passes only when the parts of a version are
    // compared as numbers.
    store_->publish_package("1.9.0", "linux-x86_64", "nine", false, 0, "pkg9", "sig9");
    store_->publish_package("1.10.0", "windows-x86_64", "ten", true, 24, "win10", "wsig10");
    auto latest = store_->latest_release();
    ASSERT_TRUE(latest);
    EXPECT_EQ((*latest)["version"], "1.10.0");
    // Only the Windows package was published with force, yet the flag is reported for the release
    // as a whole, beside the signatures of both platforms.
    EXPECT_EQ((*latest)["force"], true);
    EXPECT_EQ((*latest)["platforms"], (json{{"linux-x86_64", "sig10"}, {"windows-x86_64", "wsig10"}}));
    EXPECT_EQ(store_->package("1.9.0", "linux-x86_64"), "pkg9");
}

// The service's main loop and its workers open the database at the same moment when it starts;
// on a data folder that has no database yet every one of them must get it.
TEST(StoreOpen, ConnectionsOpeningAFreshFileTogetherAllOpenIt) {
    ASSERT_GE(sodium_init(), 0);
    constexpr int kRounds = 30, kOpeners = 6;
    for (int round = 0; round < kRounds; ++round) {
        TempDir dir;
        const std::string address = (dir.path() / "cloud.db").string();
        // Sized before the threads start, so each writes to its own element and no lock is needed;
        // they are read only after the joins.
        std::vector<std::string> failures(kOpeners);
        std::vector<std::thread> openers;
        for (int i = 0; i < kOpeners; ++i)
            openers.emplace_back([&, i] {
                // An exception that left the thread's function would end the whole test program,
                // so its text is kept and checked on the main thread.
                try {
                    Store::open(address)->ping();
                } catch (const std::exception& e) {
                    failures[i] = e.what();
                }
            });
        for (auto& t : openers) t.join();
        for (const auto& failure : failures) ASSERT_EQ(failure, "") << "round " << round;
    }
}

// The value doubles as the suffix of the test's name, so it must hold only characters GoogleTest
// accepts there, such as letters and digits.
INSTANTIATE_TEST_SUITE_P(Storage, StoreTest, ::testing::Values("sqlite", "postgresql"),
                         [](const auto& info) { return info.param; });

}  // namespace
}  // namespace pos::cloud
