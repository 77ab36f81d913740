// What the cloud service keeps, behind one interface over either database: accounts and their
// device tokens, devices, the per-account event log, snapshots, one-time codes, notices for live
// sockets, the messaging outbox, the gold price, published updates and backups.
// Account keys, device tokens and one-time codes are stored only as SHA-256 digests.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "database.h"

namespace pos::cloud {

using json = nlohmann::json;

std::string sha256_hex(std::string_view text);
std::string now_utc();  // "2026-01-31T12:00:00.000Z"
std::string utc_after_seconds(std::int64_t seconds);
std::string random_key();         // an account key: five groups of four upper-case letters and digits
std::string random_token();       // a device token or backup id: 32 hex digits
std::string random_code();        // a one-time code: 6 digits

struct SyncEvent {
    std::string event_id, table_name, action, data;  // data: the row snapshot as JSON text
};

struct PushResult {
    std::int64_t stored = 0;
    std::int64_t latest_version = 0;
    std::vector<std::int64_t> versions;  // each event's version, in the order given (a repeated one keeps its first)
};

struct Notice {
    std::int64_t id = 0;
    std::int64_t account_id = 0;
    std::string message;
};

// A notice for the service itself rather than the shop's sockets: the account's access changed (a
// device token issued or withdrawn, the account disabled), so its open sockets are checked again.
inline constexpr std::string_view kAccessChangedNotice = R"({"type":"access_changed"})";

enum class TokenWithdrawal { Withdrawn, AlreadyWithdrawn, NoSuchToken };

struct BackupLimits {
    std::int64_t max_copies = 10;
    std::int64_t max_bytes = 1024LL * 1024 * 1024;  // a year of a big shop is about 300 MB
    std::int64_t retention_days = 90;
};

// The bytes of a backup are kept in parts of this size.
inline constexpr std::size_t kBackupPartBytes = 1024 * 1024;

// Where a stored backup's bytes are: in `parts` parts, or (a copy stored before parts) whole.
struct BackupCopy {
    std::int64_t account = 0;
    std::int64_t size = 0;
    std::int64_t parts = 0;
    std::string whole;
};

struct OtpPolicy {
    std::int64_t lifetime_seconds = 15 * 60;
    std::int64_t max_attempts = 5;
};

class Store {
public:
    explicit Store(std::unique_ptr<Connection> db);
    static std::unique_ptr<Store> open(const std::string& address);  // creates the tables when missing

    Connection& db() { return *db_; }
    bool is_postgres() const { return db_->is_postgres(); }

    // Accounts (the key is given once, at creation; only its digest is kept). Disabling one leaves a
    // notice (kAccessChangedNotice) for its open sockets.
    std::int64_t create_account(const std::string& key, const std::string& name);
    bool set_account_disabled(const std::string& key, bool disabled);
    std::optional<std::int64_t> active_account(const std::string& key);  // nullopt: unknown or disabled
    bool account_enabled(std::int64_t account);
    json list_accounts();

    // Device tokens: issued to an account; once it has had one, each of its requests must carry one
    // of its own that is not withdrawn (withdrawing the last leaves the account requiring a token).
    // A token is named by an id, the start of its digest. Issuing or withdrawing one leaves a
    // notice (kAccessChangedNotice) for the account's open sockets.
    void add_device_token(std::int64_t account, const std::string& token, const std::string& label);
    json list_device_tokens(std::int64_t account);  // [{id, label, issued_at, withdrawn_at}], oldest first
    TokenWithdrawal withdraw_device_token(std::int64_t account, const std::string& id);
    bool device_token_valid(std::int64_t account, const std::string& token);
    bool has_device_tokens(std::int64_t account);  // withdrawn ones too

    // Devices.
    void register_device(std::int64_t account, const std::string& device_id, const std::string& name,
                         const std::string& role);
    void touch_device(std::int64_t account, const std::string& device_id);
    json list_devices(std::int64_t account, std::int64_t online_seconds);

    // The event log: versions per account run 1, 2, 3, ... without gaps, in the order stored. An
    // event id already stored for the account is not stored again.
    PushResult push_events(std::int64_t account, const std::string& device_id, const std::vector<SyncEvent>& events);
    // Events of other devices after `since`, at most `limit`, in version order, and the version
    // the caller has seen up to.
    json pull_events(std::int64_t account, const std::string& device_id, std::int64_t since, std::int64_t limit);

    void save_snapshot(std::int64_t account, std::string body);

    // One-time codes: a new code replaces the account's previous one.
    void set_otp(std::int64_t account, const std::string& code, const OtpPolicy& policy);
    bool use_otp(std::int64_t account, const std::string& code, const OtpPolicy& policy);

    // Notices for the live sockets of an account, seen by every instance on the same database.
    std::int64_t add_notice(std::int64_t account, const json& message);
    std::vector<Notice> notices_after(std::int64_t id);
    std::int64_t last_notice_id();

    // Messaging outbox.
    std::int64_t add_outbox_message(std::int64_t account, const json& message);
    json list_outbox(std::optional<std::int64_t> account);

    // Gold price per gram.
    void set_gold_price(double price, const std::string& source);
    std::optional<json> gold_price();

    // Published updates: one release per version, one signed package per platform.
    void publish_package(const std::string& version, const std::string& platform, const std::string& notes,
                         bool force, double grace_hours, const std::string& package, const std::string& signature);
    // {version, notes, pub_date, force, grace_hours, platforms: [..]}; with a platform, the newest
    // release that has a package for it.
    std::optional<json> latest_release(const std::string& platform = "");
    std::optional<std::string> package(const std::string& version, const std::string& platform);

    // Backups, stored byte for byte. An upload writes its parts as they arrive (numbered from 0),
    // then finishes the copy, which lists it; a refused or broken upload's parts are deleted.
    // `finish_backup` and `add_backup` answer an empty text on success, else why it was refused.
    std::int64_t backup_count(std::int64_t account);
    void add_backup_part(const std::string& id, std::int64_t part, const std::string& data);
    std::string finish_backup(std::int64_t account, const std::string& id, const std::string& label,
                              std::optional<std::int64_t> tables, const std::string& encryption, std::int64_t size,
                              const BackupLimits& limits);
    void delete_backup_parts(const std::string& id);  // of a copy not finished
    // Removes the parts of every upload not finished (a client gone, a service stopped), when a
    // service starts; returns how many. An upload under way meanwhile, by another service on the
    // same database, then fails whole when it finishes, and is sent again.
    std::int64_t delete_unfinished_uploads();
    std::string add_backup(std::int64_t account, const std::string& id, const std::string& label,
                           std::optional<std::int64_t> tables, const std::string& encryption, const std::string& data,
                           const BackupLimits& limits);
    json list_backups(std::int64_t account, const BackupLimits& limits);
    std::optional<BackupCopy> backup_copy(const std::string& id);
    std::optional<std::string> backup_part(const std::string& id, std::int64_t part);
    // The owner and whole bytes of a copy.
    std::optional<std::pair<std::int64_t, std::string>> backup(const std::string& id);
    bool delete_backup(std::int64_t account, const std::string& id);

    void ping();

private:
    void create_schema();
    std::int64_t add_notice_text(std::int64_t account, const std::string& message);
    void drop_expired_backups(std::int64_t account, const BackupLimits& limits);
    std::unique_ptr<Connection> db_;
};

}  // namespace pos::cloud
