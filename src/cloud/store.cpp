/*
 * Keeps the service's state in one SQL database, SQLite or PostgreSQL: accounts and their tokens,
 * devices, the event log, notices, outbox, gold price, releases and backups. Store::open connects
 * and brings the schema up to date before it hands out a Store, and the methods then run over that
 * one connection. Steps that must succeed or fail together share a WriteTransaction, which has to
 * be committed explicitly, so an early return or an exception before the commit keeps nothing.
 * Account keys, device tokens and one-time codes are stored only as SHA-256 digests, so lookups
 * hash what the caller gives and compare digests. Times are stored as UTC text and compared as
 * text, both in SQL and here.
 */
#include "store.h"

#include <sodium.h>

#include <chrono>
#include <ctime>

#include "json_text.h"
#include "secret_text.h"
#include "update_signature.h"
#include "utc_time.h"

namespace pos::cloud {
namespace {

// One schema for both databases; the few words that differ are filled in per dialect.
constexpr const char* kSchema[] = {
    R"(CREATE TABLE IF NOT EXISTS accounts (
        id {SERIAL},
        key_hash TEXT NOT NULL UNIQUE,
        name TEXT NOT NULL DEFAULT '',
        disabled INTEGER NOT NULL DEFAULT 0,
        last_version BIGINT NOT NULL DEFAULT 0,
        created_at TEXT NOT NULL))",
    // A withdrawn token stays listed (withdrawn_at set): its account keeps requiring a token.
    R"(CREATE TABLE IF NOT EXISTS device_tokens (
        token_hash TEXT PRIMARY KEY,
        account_id BIGINT NOT NULL REFERENCES accounts(id),
        label TEXT NOT NULL DEFAULT '',
        created_at TEXT NOT NULL,
        withdrawn_at TEXT))",
    R"(CREATE TABLE IF NOT EXISTS devices (
        account_id BIGINT NOT NULL REFERENCES accounts(id),
        device_id TEXT NOT NULL,
        device_name TEXT NOT NULL DEFAULT '',
        role TEXT NOT NULL DEFAULT '',
        registered_at TEXT NOT NULL,
        last_seen_at TEXT NOT NULL,
        PRIMARY KEY (account_id, device_id)))",
    R"(CREATE TABLE IF NOT EXISTS events (
        account_id BIGINT NOT NULL REFERENCES accounts(id),
        version BIGINT NOT NULL,
        device_id TEXT NOT NULL,
        event_id TEXT NOT NULL,
        table_name TEXT NOT NULL,
        action TEXT NOT NULL,
        data TEXT NOT NULL,
        created_at TEXT NOT NULL,
        PRIMARY KEY (account_id, version),
        UNIQUE (account_id, event_id)))",
    R"(CREATE TABLE IF NOT EXISTS snapshots (
        account_id BIGINT PRIMARY KEY REFERENCES accounts(id),
        body TEXT NOT NULL,
        received_at TEXT NOT NULL))",
    R"(CREATE TABLE IF NOT EXISTS one_time_codes (
        account_id BIGINT PRIMARY KEY REFERENCES accounts(id),
        code_hash TEXT NOT NULL,
        expires_at TEXT NOT NULL,
        attempts INTEGER NOT NULL DEFAULT 0,
        used INTEGER NOT NULL DEFAULT 0))",
    R"(CREATE TABLE IF NOT EXISTS notices (
        id {SERIAL},
        account_id BIGINT NOT NULL REFERENCES accounts(id),
        message TEXT NOT NULL,
        created_at TEXT NOT NULL))",
    R"(CREATE TABLE IF NOT EXISTS outbox (
        id {SERIAL},
        account_id BIGINT NOT NULL REFERENCES accounts(id),
        recipient TEXT NOT NULL,
        message TEXT NOT NULL,
        channel TEXT NOT NULL,
        message_type TEXT NOT NULL,
        image TEXT NOT NULL DEFAULT '',
        created_at TEXT NOT NULL))",
    R"(CREATE TABLE IF NOT EXISTS gold_price (
        id INTEGER PRIMARY KEY CHECK (id = 1),
        price {REAL} NOT NULL,
        source TEXT NOT NULL,
        updated_at TEXT NOT NULL))",
    R"(CREATE TABLE IF NOT EXISTS releases (
        version TEXT PRIMARY KEY,
        notes TEXT NOT NULL DEFAULT '',
        pub_date TEXT NOT NULL,
        force INTEGER NOT NULL DEFAULT 0,
        grace_hours {REAL} NOT NULL DEFAULT 0))",
    R"(CREATE TABLE IF NOT EXISTS packages (
        version TEXT NOT NULL REFERENCES releases(version),
        platform TEXT NOT NULL,
        signature TEXT NOT NULL,
        data {BLOB} NOT NULL,
        PRIMARY KEY (version, platform)))",
    R"(CREATE TABLE IF NOT EXISTS backups (
        id TEXT PRIMARY KEY,
        account_id BIGINT NOT NULL REFERENCES accounts(id),
        label TEXT NOT NULL,
        tables_count BIGINT,
        encryption TEXT NOT NULL DEFAULT '',
        file_size BIGINT NOT NULL,
        data {BLOB} NOT NULL,
        created_at TEXT NOT NULL))",
    // A backup's bytes, in parts written as the upload arrives; the backups row comes last, so a
    // copy is listed only once it is whole. (Copies stored before parts were kept in backups.data.)
    R"(CREATE TABLE IF NOT EXISTS backup_parts (
        backup_id TEXT NOT NULL,
        part BIGINT NOT NULL,
        data {BLOB} NOT NULL,
        created_at TEXT NOT NULL,
        PRIMARY KEY (backup_id, part)))",
    "CREATE INDEX IF NOT EXISTS backups_by_account ON backups (account_id, created_at)",
    "CREATE INDEX IF NOT EXISTS outbox_by_account ON outbox (account_id, id)",
};

// Columns added to a table after it was first made, given to a database made before them.
struct AddedColumn {
    // The type goes into ALTER TABLE as it stands, without passing through fill, so it must be a
    // word both databases accept and not a {…} placeholder.
    const char *table, *column, *type;
};
// A new column has to be named both in kSchema, for new databases, and here, because CREATE TABLE
// IF NOT EXISTS leaves an existing table as it is. Rows already there get NULL in withdrawn_at,
// which the queries read as a token still in force.
constexpr AddedColumn kAddedColumns[] = {
    {"device_tokens", "withdrawn_at", "TEXT"},
};

// A token is named by the start of its digest: stable, and no use to anyone who reads it.
constexpr std::size_t kTokenIdLength = 12;

// Turns a schema statement into the dialect of the connected database. The key clause is part of
// {SERIAL}, because SQLite wants PRIMARY KEY before AUTOINCREMENT while PostgreSQL takes it after
// the type.
std::string fill(std::string sql, bool pg) {
    auto put = [&](const std::string& word, const char* value) {
        // Searches from the start again after each replacement, so a replacement text must never
        // contain its own placeholder, or the loop would not end.
        for (size_t at; (at = sql.find(word)) != std::string::npos;) sql.replace(at, word.size(), value);
    };
    put("{SERIAL}", pg ? "BIGSERIAL PRIMARY KEY" : "INTEGER PRIMARY KEY AUTOINCREMENT");
    put("{REAL}", pg ? "DOUBLE PRECISION" : "REAL");
    put("{BLOB}", pg ? "BYTEA" : "BLOB");
    return sql;
}

// A NULL column reads as 0, so a caller for whom NULL differs from 0 has to test the optional
// first, as list_backups does for tables_count. Text that does not start with a number makes
// std::stoll throw.
std::int64_t as_int(const std::optional<std::string>& v) { return v ? std::stoll(*v) : 0; }
double as_real(const std::optional<std::string>& v) { return v ? std::stod(*v) : 0; }
std::string as_text(const std::optional<std::string>& v) { return v.value_or(""); }

// The size is the number of characters to choose from, without the literal's closing zero byte;
// passing sizeof would let that byte into the result.
std::string random_from(const char* alphabet, size_t alphabet_size, size_t length) {
    std::string out;
    for (size_t i = 0; i < length; ++i)
        out += alphabet[randombytes_uniform(static_cast<uint32_t>(alphabet_size))];
    return out;
}

}  // namespace

// Gives 64 lower-case hex digits. Stored digests are compared with this exact form, so a change of
// case or length would make existing keys, tokens and codes unrecognisable.
std::string sha256_hex(std::string_view text) {
    unsigned char digest[crypto_hash_sha256_BYTES];
    crypto_hash_sha256(digest, reinterpret_cast<const unsigned char*>(text.data()), text.size());
    // Two digits for each of the 32 digest bytes, plus the closing zero that sodium_bin2hex
    // writes: 65 characters.
    char hex[sizeof digest * 2 + 1];
    sodium_bin2hex(hex, sizeof hex, digest, sizeof digest);
    return hex;
}

std::string now_utc() { return utc_text(std::chrono::system_clock::now()); }
// A negative count gives a moment in the past; the expiry and online checks use it that way. Their
// text comparisons hold only while utc_text writes times whose text order is their time order.
std::string utc_after_seconds(std::int64_t seconds) {
    return utc_text(std::chrono::system_clock::now() + std::chrono::seconds(seconds));
}

std::string random_key() {
    // 32 characters, without I, O, 0 and 1, which are easily mistaken for one another when a key
    // is read aloud or typed.
    static const char kAlphabet[] = "ABCDEFGHJKLMNPQRSTUVWXYZ23456789";
    std::string key;
    // Five groups of four joined by dashes make 24 characters. The 20 random ones carry 5 bits
    // each, 100 bits together. The dashes are part of the hashed key, so it must be presented with
    // them.
    for (int group = 0; group < 5; ++group) key += (group ? "-" : "") + random_from(kAlphabet, 32, 4);
    return key;
}

std::string random_token() { return random_hex(16); }

std::string random_code() { return random_from("0123456789", 10, 6); }

// Takes ownership of the connection but creates no tables; open() is the path that also does that.
Store::Store(std::unique_ptr<Connection> db) : db_(std::move(db)) {}

std::unique_ptr<Store> Store::open(const std::string& address) {
    // sodium_init returns 1 when the library was already started, so only a negative result is a
    // failure. It runs first because the random functions here rely on it.
    if (sodium_init() < 0) throw DbError("the cryptography library failed to start");
    auto store = std::make_unique<Store>(connect(address));
    store->create_schema();
    return store;
}

void Store::create_schema() {
    // The tables, indexes and added columns are made in one transaction, so a failure halfway does
    // not leave a partly upgraded schema behind.
    WriteTransaction tx(*db_);
    // Instances that start together on one PostgreSQL create the tables one after the other.
    if (db_->is_postgres()) db_->query("SELECT pg_advisory_xact_lock(7719031)");
    // The statements run in the order of kSchema, where accounts comes before the tables that
    // refer to it; PostgreSQL refuses a reference to a table that does not exist yet.
    for (const char* statement : kSchema) db_->execute(fill(statement, db_->is_postgres()));
    for (const AddedColumn& c : kAddedColumns) {
        // The column is looked up first because SQLite has no ADD COLUMN IF NOT EXISTS. Both
        // queries take the table as $1 and the column as $2, so one parameter list serves either
        // database.
        const bool present =
            !db_->query(db_->is_postgres() ? "SELECT 1 FROM information_schema.columns WHERE table_schema = "
                                             "current_schema() AND table_name = $1 AND column_name = $2"
                                           : "SELECT 1 FROM pragma_table_info($1) WHERE name = $2",
                        {c.table, c.column})
                 .empty();
        // Names and types cannot be bound as parameters, so they are joined into the text; they
        // come from the constants above, not from input.
        if (!present) db_->execute(std::string("ALTER TABLE ") + c.table + " ADD COLUMN " + c.column + " " + c.type);
    }
    tx.commit();
}

void Store::ping() { db_->query("SELECT 1"); }

// ---- accounts and tokens

std::int64_t Store::create_account(const std::string& key, const std::string& name) {
    // The key itself is not kept, so it cannot be shown again later. A key that is already in use
    // breaks the UNIQUE rule on key_hash and the insert fails.
    auto rows = db_->query("INSERT INTO accounts (key_hash, name, created_at) VALUES ($1, $2, $3) RETURNING id",
                           {sha256_hex(key), name, now_utc()});
    return as_int(rows.at(0).at(0));
}

bool Store::set_account_disabled(const std::string& key, bool disabled) {
    WriteTransaction tx(*db_);
    // The WHERE does not look at the present state, so the result tells whether the key is known,
    // not whether anything changed: disabling a disabled account returns true again.
    auto rows = db_->query("UPDATE accounts SET disabled = $1 WHERE key_hash = $2 RETURNING id",
                           {disabled ? 1 : 0, sha256_hex(key)});
    if (rows.empty()) return false;
    // Only disabling leaves a notice. It is written in the same transaction, so the notice and the
    // new state appear together or not at all.
    if (disabled) add_notice_text(as_int(rows[0][0]), std::string(kAccessChangedNotice));
    tx.commit();
    return true;
}

// Finds the account for a key. An empty, an unknown and a disabled key all give nullopt, so the
// caller cannot tell them apart.
std::optional<std::int64_t> Store::active_account(const std::string& key) {
    if (key.empty()) return std::nullopt;
    auto rows = db_->query("SELECT id FROM accounts WHERE key_hash = $1 AND disabled = 0", {sha256_hex(key)});
    if (rows.empty()) return std::nullopt;
    return as_int(rows[0][0]);
}

// Checks by id, for a caller that already holds the account's number and no longer its key; an
// unknown id counts as not enabled.
bool Store::account_enabled(std::int64_t account) {
    return !db_->query("SELECT 1 FROM accounts WHERE id = $1 AND disabled = 0", {account}).empty();
}

json Store::list_accounts() {
    json out = json::array();
    // last_version is reported as the number of events: push_events hands out versions from 1
    // without gaps, so the last one is also the count.
    for (auto& r : db_->query("SELECT id, name, disabled, last_version, created_at FROM accounts ORDER BY id"))
        out.push_back({{"id", as_int(r[0])}, {"name", as_text(r[1])}, {"disabled", as_int(r[2]) != 0},
                       {"events", as_int(r[3])}, {"created_at", as_text(r[4])}});
    return out;
}

void Store::add_device_token(std::int64_t account, const std::string& token, const std::string& label) {
    WriteTransaction tx(*db_);
    // Only the digest is stored, so the token has to be given to the device by the caller. The
    // notice that access changed commits with it.
    db_->execute("INSERT INTO device_tokens (token_hash, account_id, label, created_at) VALUES ($1, $2, $3, $4)",
                 {sha256_hex(token), account, label, now_utc()});
    add_notice_text(account, std::string(kAccessChangedNotice));
    tx.commit();
}

json Store::list_device_tokens(std::int64_t account) {
    json out = json::array();
    // Withdrawn tokens are listed too, with their time; withdrawn_at is JSON null for one still in
    // force. The id shown is what withdraw_device_token expects back.
    for (auto& r : db_->query("SELECT token_hash, label, created_at, withdrawn_at FROM device_tokens "
                              "WHERE account_id = $1 ORDER BY created_at, token_hash",
                              {account}))
        out.push_back({{"id", as_text(r[0]).substr(0, kTokenIdLength)}, {"label", as_text(r[1])},
                       {"issued_at", as_text(r[2])}, {"withdrawn_at", r[3] ? json(*r[3]) : json()}});
    return out;
}

TokenWithdrawal Store::withdraw_device_token(std::int64_t account, const std::string& id) {
    // The id must be exactly the 12 characters that list_device_tokens shows; a shorter piece or
    // the full digest matches nothing.
    const std::string named = "substr(token_hash, 1, " + std::to_string(kTokenIdLength) + ") = $2";
    WriteTransaction tx(*db_);
    // The time is $3, out of reading order, so that the shared condition with its $2 fits both
    // this statement and the query below, which passes only two parameters. Nothing updated means
    // either no such token or one withdrawn before; the second query tells which, and the first
    // withdrawal time stays.
    if (db_->execute("UPDATE device_tokens SET withdrawn_at = $3 WHERE account_id = $1 AND " + named +
                         " AND withdrawn_at IS NULL",
                     {account, id, now_utc()}) == 0)
        return db_->query("SELECT 1 FROM device_tokens WHERE account_id = $1 AND " + named, {account, id}).empty()
                   ? TokenWithdrawal::NoSuchToken
                   : TokenWithdrawal::AlreadyWithdrawn;
    add_notice_text(account, std::string(kAccessChangedNotice));
    tx.commit();
    return TokenWithdrawal::Withdrawn;
}

bool Store::device_token_valid(std::int64_t account, const std::string& token) {
    // The account is part of the condition, so a token issued for one account does not work for
    // another.
    return !db_->query("SELECT 1 FROM device_tokens WHERE token_hash = $1 AND account_id = $2 AND withdrawn_at IS NULL",
                       {sha256_hex(token), account})
                .empty();
}

bool Store::has_device_tokens(std::int64_t account) {
    // Unlike device_token_valid this does not look at withdrawn_at: once an account's only token
    // is withdrawn, that check fails while this still returns true.
    return !db_->query("SELECT 1 FROM device_tokens WHERE account_id = $1 LIMIT 1", {account}).empty();
}

// ---- devices

void Store::register_device(std::int64_t account, const std::string& device_id, const std::string& name,
                            const std::string& role) {
    const std::string now = now_utc();
    // A device that registers again gets its new name, role and last_seen_at, but keeps its first
    // registered_at, which the order of list_devices depends on.
    db_->execute(
        "INSERT INTO devices (account_id, device_id, device_name, role, registered_at, last_seen_at) "
        "VALUES ($1, $2, $3, $4, $5, $5) ON CONFLICT (account_id, device_id) DO UPDATE SET "
        "device_name = excluded.device_name, role = excluded.role, last_seen_at = excluded.last_seen_at",
        {account, device_id, name, role, now});
}

void Store::touch_device(std::int64_t account, const std::string& device_id) {
    const std::string now = now_utc();
    // A device that was never registered gets a row with an empty name and role. For a known one
    // only the time moves, so a touch cannot erase what register_device stored.
    db_->execute(
        "INSERT INTO devices (account_id, device_id, registered_at, last_seen_at) VALUES ($1, $2, $3, $3) "
        "ON CONFLICT (account_id, device_id) DO UPDATE SET last_seen_at = excluded.last_seen_at",
        {account, device_id, now});
}

json Store::list_devices(std::int64_t account, std::int64_t online_seconds) {
    // With online_seconds = 120, a device seen 90 seconds ago is online and one seen 150 seconds
    // ago is not. The limit is taken once, so the whole list is judged against the same moment.
    const std::string since = utc_after_seconds(-online_seconds);
    json out = json::array();
    for (auto& r : db_->query("SELECT device_id, device_name, role, last_seen_at FROM devices "
                              "WHERE account_id = $1 ORDER BY registered_at, device_id",
                              {account}))
        out.push_back({{"device_id", as_text(r[0])}, {"device_name", as_text(r[1])}, {"role", as_text(r[2])},
                       {"last_seen_at", as_text(r[3])}, {"isOnline", as_text(r[3]) >= since}});
    return out;
}

// ---- event log

PushResult Store::push_events(std::int64_t account, const std::string& device_id,
                              const std::vector<SyncEvent>& events) {
    // Appends a device's events to the account's log and returns one version per event, in the
    // order given. Sending the same events again is harmless: they are recognised by event_id and
    // answered with the versions they already have.
    WriteTransaction tx(*db_);
    // The account row is the lock that orders pushes: versions are handed out by one push at a
    // time, and a push that fails returns its versions with its rollback, so none is skipped.
    auto rows = db_->query(db_->is_postgres() ? "SELECT last_version FROM accounts WHERE id = $1 FOR UPDATE"
                                              : "SELECT last_version FROM accounts WHERE id = $1",
                           {account});
    if (rows.empty()) throw DbError("unknown account");
    std::int64_t version = as_int(rows[0][0]);
    PushResult result;
    const std::string now = now_utc();
    // Example: last_version is 7 and the push holds a, b and c, where b is already stored as
    // version 3. Then a becomes 8, b stays 3 and c becomes 9, so versions is {8, 3, 9}, stored is
    // 2 and latest_version is 9.
    for (const SyncEvent& e : events) {
        // Tries the next number but counts it only if the row went in, so a duplicate uses up no
        // version. The conflict rule names event_id alone; a clash on the version itself still
        // fails the push instead of being passed over.
        const std::int64_t changed = db_->execute(
            "INSERT INTO events (account_id, version, device_id, event_id, table_name, action, data, created_at) "
            "VALUES ($1, $2, $3, $4, $5, $6, $7, $8) ON CONFLICT (account_id, event_id) DO NOTHING",
            {account, version + 1, device_id, e.event_id, e.table_name, e.action, e.data, now});
        if (changed == 1) {
            ++version;
            ++result.stored;
            result.versions.push_back(version);
        } else {
            // Also finds an event that occurs twice within this push, since its first copy is
            // already visible inside the transaction.
            auto stored = db_->query("SELECT version FROM events WHERE account_id = $1 AND event_id = $2",
                                     {account, e.event_id});
            result.versions.push_back(stored.empty() ? 0 : as_int(stored[0][0]));
        }
    }
    // Written once, after the loop, in the transaction that holds the new events, so last_version
    // never points past the stored rows. A push of nothing but duplicates leaves it alone.
    if (result.stored) db_->execute("UPDATE accounts SET last_version = $1 WHERE id = $2", {version, account});
    // In the same transaction: a push whose answer is an error has stored nothing.
    touch_device(account, device_id);
    tx.commit();
    result.latest_version = version;
    return result;
}

json Store::pull_events(std::int64_t account, const std::string& device_id, std::int64_t since, std::int64_t limit) {
    // Versions become visible in order (pushes of one account commit one after the other), so
    // every version up to the account's last one is settled when it is read first.
    auto head = db_->query("SELECT last_version FROM accounts WHERE id = $1", {account});
    const std::int64_t last = head.empty() ? 0 : as_int(head[0][0]);
    // The device's own events are left out, as it already has them. The upper bound keeps out
    // events committed after last was read, which the returned latestVersion would not cover.
    auto rows = db_->query(
        "SELECT version, event_id, device_id, data FROM events WHERE account_id = $1 AND version > $2 "
        "AND version <= $3 AND device_id <> $4 ORDER BY version LIMIT $5",
        {account, since, last, device_id, limit});
    json events = json::array();
    // Based on the account's last version and not on the last row, so that trailing events of the
    // device itself are not searched again. With since 10, last 15 and versions 13 to 15 its own,
    // it gets 11 and 12 and continues from 15. The max keeps the position from moving backwards.
    std::int64_t latest = std::max(since, last);
    for (auto& r : rows) {
        // Parsed without exceptions: data that is not valid JSON is handed on as an empty object,
        // so one bad row does not block the account's pulls.
        json data = json::parse(as_text(r[3]), nullptr, false);
        events.push_back({{"version", as_int(r[0])}, {"event_id", as_text(r[1])}, {"device_id", as_text(r[2])},
                          {"data", data.is_discarded() ? json::object() : data}});
    }
    // A full page: the caller continues from its last event on the next pull.
    if (static_cast<std::int64_t>(rows.size()) == limit && limit > 0) latest = as_int(rows.back()[0]);
    return {{"events", std::move(events)}, {"latestVersion", latest}};
}

void Store::save_snapshot(std::int64_t account, std::string body) {
    // Built without a copy of the body, which may be tens of MB.
    std::vector<Param> params;
    // A braced list would copy its elements, so the parameters are added one by one and the body
    // is moved in. Their order must follow $1, $2, $3.
    params.emplace_back(account);
    params.emplace_back(std::move(body));
    params.emplace_back(now_utc());
    // One snapshot per account: a new one replaces the last, and no earlier one is kept.
    db_->execute("INSERT INTO snapshots (account_id, body, received_at) VALUES ($1, $2, $3) "
                 "ON CONFLICT (account_id) DO UPDATE SET body = excluded.body, received_at = excluded.received_at",
                 params);
}

// ---- one-time codes

void Store::set_otp(std::int64_t account, const std::string& code, const OtpPolicy& policy) {
    // An account has one code at a time. Setting a new one overwrites the old, which stops
    // working, and starts the attempts again at 0. The account number is hashed with the code, so
    // the same six digits give different digests for two accounts; use_otp must build the same
    // text.
    db_->execute(
        "INSERT INTO one_time_codes (account_id, code_hash, expires_at, attempts, used) VALUES ($1, $2, $3, 0, 0) "
        "ON CONFLICT (account_id) DO UPDATE SET code_hash = excluded.code_hash, expires_at = excluded.expires_at, "
        "attempts = 0, used = 0",
        {account, sha256_hex(std::to_string(account) + ":" + code), utc_after_seconds(policy.lifetime_seconds)});
}

bool Store::use_otp(std::int64_t account, const std::string& code, const OtpPolicy& policy) {
    // Reading the row and marking it happen under one transaction, with the row locked on
    // PostgreSQL, so two requests at once cannot both spend the code or count as a single guess.
    WriteTransaction tx(*db_);
    auto rows = db_->query(db_->is_postgres()
                               ? "SELECT code_hash, expires_at, attempts, used FROM one_time_codes "
                                 "WHERE account_id = $1 FOR UPDATE"
                               : "SELECT code_hash, expires_at, attempts, used FROM one_time_codes WHERE account_id = $1",
                           {account});
    if (rows.empty()) return false;
    const auto& r = rows[0];
    // Refused before the code is even compared: used, expired (the very second of expiry counts as
    // expired) or out of attempts. With max_attempts 5, the fifth wrong guess raises the count to
    // 5, and from then on the right code fails too.
    if (as_int(r[3]) != 0 || as_text(r[1]) <= now_utc() || as_int(r[2]) >= policy.max_attempts) return false;
    const std::string given = sha256_hex(std::to_string(account) + ":" + code);
    const std::string stored = as_text(r[0]);
    const bool match = same_secret(given, stored);
    // A code works once; wrong guesses count, and a code that has had too many is dead.
    db_->execute(match ? "UPDATE one_time_codes SET used = 1 WHERE account_id = $1"
                       : "UPDATE one_time_codes SET attempts = attempts + 1 WHERE account_id = $1",
                 {account});
    // Needed for a wrong guess as well; without the commit the raised count would be lost and
    // guesses would be unlimited.
    tx.commit();
    return match;
}

// ---- notices

std::int64_t Store::add_notice(std::int64_t account, const json& message) {
    return add_notice_text(account, dump_json(message));
}

std::int64_t Store::add_notice_text(std::int64_t account, const std::string& message) {
    // Opens no transaction of its own, so it joins the caller's: a withdrawal or a disabled
    // account that rolls back leaves no notice.
    auto rows = db_->query("INSERT INTO notices (account_id, message, created_at) VALUES ($1, $2, $3) RETURNING id",
                           {account, message, now_utc()});
    // PostgreSQL delivers the signal when the surrounding transaction commits, so a listener that
    // wakes up finds the row. The payload is empty; the notices themselves are read with
    // notices_after.
    if (db_->is_postgres()) db_->query("SELECT pg_notify('pos_cloud_notices', '')");
    // Notices are for sockets open now; a day-old one has been delivered or never will be.
    db_->execute("DELETE FROM notices WHERE created_at < $1", {utc_after_seconds(-86400)});
    return as_int(rows.at(0).at(0));
}

std::vector<Notice> Store::notices_after(std::int64_t id) {
    std::vector<Notice> out;
    // Covers all accounts in one query; each notice carries its account so the caller can direct
    // it. Ordered by id, so the last one returned is the next starting point.
    for (auto& r : db_->query("SELECT id, account_id, message FROM notices WHERE id > $1 ORDER BY id", {id}))
        out.push_back({as_int(r[0]), as_int(r[1]), as_text(r[2])});
    return out;
}

std::int64_t Store::last_notice_id() {
    // An empty table gives 0, which as a starting point for notices_after means from the
    // beginning.
    auto rows = db_->query("SELECT COALESCE(MAX(id), 0) FROM notices");
    return as_int(rows.at(0).at(0));
}

// ---- outbox

std::int64_t Store::add_outbox_message(std::int64_t account, const json& m) {
    // A missing field takes the default given here. A field that is present with another type,
    // such as a number for "to", makes value() throw, and nothing is stored.
    auto rows = db_->query(
        "INSERT INTO outbox (account_id, recipient, message, channel, message_type, image, created_at) "
        "VALUES ($1, $2, $3, $4, $5, $6, $7) RETURNING id",
        {account, m.value("to", ""), m.value("message", ""), m.value("channel", "whatsapp"),
         m.value("messageType", "general"), m.value("image", ""), now_utc()});
    return as_int(rows.at(0).at(0));
}

json Store::list_outbox(std::optional<std::int64_t> account) {
    // Both queries must select the same columns in the same order, because one loop reads either
    // result by position.
    const char* all = "SELECT o.id, a.name, o.recipient, o.message, o.channel, o.message_type, o.image, o.created_at "
                      "FROM outbox o JOIN accounts a ON a.id = o.account_id ORDER BY o.id";
    const char* one = "SELECT o.id, a.name, o.recipient, o.message, o.channel, o.message_type, o.image, o.created_at "
                      "FROM outbox o JOIN accounts a ON a.id = o.account_id WHERE o.account_id = $1 ORDER BY o.id";
    json out = json::array();
    for (auto& r : account ? db_->query(one, {*account}) : db_->query(all))
        out.push_back({{"id", as_int(r[0])}, {"account", as_text(r[1])}, {"to", as_text(r[2])},
                       {"message", as_text(r[3])}, {"channel", as_text(r[4])}, {"messageType", as_text(r[5])},
                       {"image", as_text(r[6])}, {"created_at", as_text(r[7])}});
    return out;
}

// ---- gold price

void Store::set_gold_price(double price, const std::string& source) {
    // The table holds a single row, enforced by CHECK (id = 1), so each new price replaces the
    // last and no history is kept.
    db_->execute("INSERT INTO gold_price (id, price, source, updated_at) VALUES (1, $1, $2, $3) "
                 "ON CONFLICT (id) DO UPDATE SET price = excluded.price, source = excluded.source, "
                 "updated_at = excluded.updated_at",
                 {price, source, now_utc()});
}

std::optional<json> Store::gold_price() {
    auto rows = db_->query("SELECT price, source, updated_at FROM gold_price WHERE id = 1");
    // Until a price has been set there is no row, and the caller gets nullopt rather than a price
    // of 0.
    if (rows.empty()) return std::nullopt;
    return json{{"price_per_gram_egp", as_real(rows[0][0])}, {"source", as_text(rows[0][1])},
                {"updated_at", as_text(rows[0][2])}};
}

// ---- updates

void Store::publish_package(const std::string& version, const std::string& platform, const std::string& notes,
                            bool force, double grace_hours, const std::string& package, const std::string& signature) {
    WriteTransaction tx(*db_);
    // The release goes in before its package, which refers to it. Publishing the same version
    // again, for instance for a second platform, replaces notes, force and grace_hours for the
    // whole release but keeps the first pub_date.
    db_->execute("INSERT INTO releases (version, notes, pub_date, force, grace_hours) VALUES ($1, $2, $3, $4, $5) "
                 "ON CONFLICT (version) DO UPDATE SET notes = excluded.notes, force = excluded.force, "
                 "grace_hours = excluded.grace_hours",
                 {version, notes, now_utc(), force ? 1 : 0, grace_hours});
    // One package per version and platform; signature and data are replaced together, so a new
    // package is never left with the old signature.
    db_->execute("INSERT INTO packages (version, platform, signature, data) VALUES ($1, $2, $3, $4) "
                 "ON CONFLICT (version, platform) DO UPDATE SET signature = excluded.signature, data = excluded.data",
                 {version, platform, signature, Param::bytes(package)});
    tx.commit();
}

std::optional<json> Store::latest_release(const std::string& platform) {
    std::optional<json> best;
    // With a platform, only releases that have a package for it are considered, so a newer version
    // built for other platforms alone does not hide the newest usable one. An empty platform
    // considers every release, even one without packages.
    const auto rows = platform.empty()
                          ? db_->query("SELECT version, notes, pub_date, force, grace_hours FROM releases")
                          : db_->query("SELECT version, notes, pub_date, force, grace_hours FROM releases r WHERE EXISTS "
                                       "(SELECT 1 FROM packages p WHERE p.version = r.version AND p.platform = $1)",
                                       {platform});
    for (auto& r : rows) {
        const std::string v = as_text(r[0]);
        // Compared here and not by ORDER BY, since text order would put 1.10.0 before 1.9.0. Two
        // versions that cannot be compared count as not newer, and the one already held stays.
        if (best && compare_versions(v, (*best)["version"].get<std::string>()).value_or(-1) <= 0) continue;
        best = json{{"version", v}, {"notes", as_text(r[1])}, {"pub_date", as_text(r[2])},
                    {"force", as_int(r[3]) != 0}, {"grace_hours", as_real(r[4])}};
    }
    if (!best) return best;
    json platforms = json::object();
    // Lists every platform of the chosen version with its signature, not just the one asked for.
    // The package bytes are left out; package() fetches those.
    for (auto& r : db_->query("SELECT platform, signature FROM packages WHERE version = $1 ORDER BY platform",
                              {(*best)["version"].get<std::string>()}))
        platforms[as_text(r[0])] = as_text(r[1]);
    (*best)["platforms"] = std::move(platforms);
    return best;
}

std::optional<std::string> Store::package(const std::string& version, const std::string& platform) {
    auto rows = db_->query("SELECT data FROM packages WHERE version = $1 AND platform = $2", {version, platform});
    if (rows.empty()) return std::nullopt;
    return rows[0][0];
}

// ---- backups

void Store::drop_expired_backups(std::int64_t account, const BackupLimits& limits) {
    // With retention_days = 30 this is the moment 2,592,000 seconds ago; copies made before it are
    // expired.
    const std::string before = utc_after_seconds(-limits.retention_days * 86400);
    // Parts go before their backups rows, because the rows are what tells which parts belong to
    // expired copies.
    db_->execute("DELETE FROM backup_parts WHERE backup_id IN "
                 "(SELECT id FROM backups WHERE account_id = $1 AND created_at < $2)",
                 {account, before});
    db_->execute("DELETE FROM backups WHERE account_id = $1 AND created_at < $2", {account, before});
}

std::int64_t Store::backup_count(std::int64_t account) {
    return as_int(db_->query("SELECT COUNT(*) FROM backups WHERE account_id = $1", {account}).at(0).at(0));
}

void Store::add_backup_part(const std::string& id, std::int64_t part, const std::string& data) {
    // Parts are numbered from 0. The same number twice for one id breaks the primary key and fails
    // instead of overwriting. Nothing lists the bytes until finish_backup adds the backups row.
    db_->execute("INSERT INTO backup_parts (backup_id, part, data, created_at) VALUES ($1, $2, $3, $4)",
                 {id, part, Param::bytes(data), now_utc()});
}

void Store::delete_backup_parts(const std::string& id) {
    // The second condition spares a copy that already has its backups row, so cleaning up after an
    // error cannot take the bytes of a finished backup.
    db_->execute("DELETE FROM backup_parts WHERE backup_id = $1 AND backup_id NOT IN (SELECT id FROM backups)", {id});
}

std::int64_t Store::delete_unfinished_uploads() {
    // An upload still under way looks the same as an abandoned one, as neither has a backups row
    // yet, so this suits a moment when no upload is running. The result counts parts, not uploads.
    return db_->execute("DELETE FROM backup_parts WHERE backup_id NOT IN (SELECT id FROM backups)");
}

std::string Store::finish_backup(std::int64_t account, const std::string& id, const std::string& label,
                                 std::optional<std::int64_t> tables, const std::string& encryption,
                                 std::int64_t size, const BackupLimits& limits) {
    // Three outcomes: an empty string when the copy is listed, a message for the user when the
    // account is full, and a DbError when the stored parts do not make up the copy.
    WriteTransaction tx(*db_);
    // Locks the account's row so that two uploads finishing together are counted one after the
    // other; otherwise both could see the last free place and take it.
    if (db_->is_postgres()) db_->query("SELECT id FROM accounts WHERE id = $1 FOR UPDATE", {account});
    drop_expired_backups(account, limits);
    // A copy is listed only whole (its parts may have been removed as those of an unfinished
    // upload, by a service that started meanwhile on the same database). Sizes come from the
    // parts' headers, without reading their bytes. A part holds what had arrived once a part's
    // worth was in, so parts may be larger than that: whole means numbered without a gap and
    // adding up to the size.
    const Row parts = db_->query(
        "SELECT COUNT(*), COALESCE(SUM(length(data)), 0), COALESCE(MAX(part), -1) FROM backup_parts WHERE backup_id = $1",
        {id}).at(0);
    // Parts 0, 1 and 2 give a count of 3 and a highest number of 2, which fits; with part 1
    // missing the count is 2 and the copy is refused. An empty backup has no parts: count 0,
    // highest -1 and size 0 also fit.
    if (as_int(parts.at(1)) != size || as_int(parts.at(0)) != as_int(parts.at(2)) + 1)
        throw DbError("the backup's parts are not all stored");
    // Checked after the expired copies are dropped, so those do not take up places. With
    // max_copies 5, an account holding 4 may add one and an account holding 5 may not.
    if (backup_count(account) >= limits.max_copies)
        return "the account already keeps " + std::to_string(limits.max_copies) +
               " backups: delete one before uploading another";
    // The data column is NOT NULL but the bytes are in backup_parts, so it gets an empty value. An
    // unknown number of tables is stored as NULL, not 0.
    db_->execute("INSERT INTO backups (id, account_id, label, tables_count, encryption, file_size, data, created_at) "
                 "VALUES ($1, $2, $3, $4, $5, $6, $7, $8)",
                 {id, account, label, tables ? Param(*tables) : Param(), encryption, size, Param::bytes(""), now_utc()});
    tx.commit();
    return {};
}

std::string Store::add_backup(std::int64_t account, const std::string& id, const std::string& label,
                              std::optional<std::int64_t> tables, const std::string& encryption,
                              const std::string& data, const BackupLimits& limits) {
    // Cuts a copy that is already in memory into the same kind of parts as a streamed upload; the
    // last one may be shorter. Data of two and a half part sizes becomes parts 0, 1 and 2, and
    // empty data becomes none.
    for (std::size_t at = 0, part = 0; at < data.size(); at += kBackupPartBytes, ++part)
        add_backup_part(id, static_cast<std::int64_t>(part), data.substr(at, kBackupPartBytes));
    std::string why;
    try {
        why = finish_backup(account, id, label, tables, encryption, static_cast<std::int64_t>(data.size()), limits);
    } catch (...) {
        // The parts were written before finish_backup opened its transaction, so its rollback does
        // not remove them.
        delete_backup_parts(id);
        throw;
    }
    // A full account is reported by a return value and not by an exception, so the catch above
    // does not see it and the parts are removed here.
    if (!why.empty()) delete_backup_parts(id);
    return why;
}

json Store::list_backups(std::int64_t account, const BackupLimits& limits) {
    try {
        drop_expired_backups(account, limits);
    } catch (const DbError&) {
        // A full disk must not hide the copies: expired ones go at the next chance.
    }
    json list = json::array();
    for (auto& r : db_->query("SELECT id, label, created_at, file_size, tables_count, encryption FROM backups "
                              "WHERE account_id = $1 ORDER BY created_at DESC, id",
                              {account}))
        list.push_back({{"id", as_text(r[0])}, {"label", as_text(r[1])}, {"created_at", as_text(r[2])},
                        {"file_size", as_int(r[3])}, {"records_count", nullptr},
                        {"tables_count", r[4] ? json(as_int(r[4])) : json()}, {"encryption", as_text(r[5])}});
    // Taken before the list is moved into the answer, after which its size could no longer be
    // relied on.
    const auto used = static_cast<std::int64_t>(list.size());
    return {{"backups", std::move(list)},
            {"quota",
             {{"used", used},
              {"max", limits.max_copies},
              {"maxSizeMB", limits.max_bytes / (1024 * 1024)},
              {"retentionDays", limits.retention_days}}}};
}

std::optional<BackupCopy> Store::backup_copy(const std::string& id) {
    // Counts the parts without loading them. The lookup is by id alone, and the owner comes back
    // in the result for the caller to compare.
    auto rows = db_->query("SELECT account_id, file_size, (SELECT COUNT(*) FROM backup_parts WHERE backup_id = $1) "
                           "FROM backups WHERE id = $1",
                           {id});
    if (rows.empty()) return std::nullopt;
    BackupCopy copy{as_int(rows[0][0]), as_int(rows[0][1]), as_int(rows[0][2]), {}};
    // Without parts the bytes are in the row itself, and only then are they read. For a copy in
    // parts, whole stays empty and the reader fetches parts 0 to parts - 1 with backup_part.
    if (copy.parts == 0) copy.whole = as_text(db_->query("SELECT data FROM backups WHERE id = $1", {id}).at(0).at(0));
    return copy;
}

std::optional<std::string> Store::backup_part(const std::string& id, std::int64_t part) {
    auto rows = db_->query("SELECT data FROM backup_parts WHERE backup_id = $1 AND part = $2", {id, part});
    if (rows.empty()) return std::nullopt;
    return as_text(rows[0][0]);
}

std::optional<std::pair<std::int64_t, std::string>> Store::backup(const std::string& id) {
    auto copy = backup_copy(id);
    if (!copy) return std::nullopt;
    // Either whole or the parts supply the bytes, never both, so adding them in turn works for
    // both ways of storing. The complete copy ends up in memory; backup_copy with backup_part
    // allows reading it piece by piece.
    std::string bytes = std::move(copy->whole);
    for (std::int64_t part = 0; part < copy->parts; ++part) bytes += backup_part(id, part).value_or("");
    return std::make_pair(copy->account, std::move(bytes));
}

bool Store::delete_backup(std::int64_t account, const std::string& id) {
    WriteTransaction tx(*db_);
    // The account in the condition makes this the ownership check as well: for another account's
    // backup no row is deleted, and the method returns before touching the parts, whose table
    // holds no account.
    if (db_->execute("DELETE FROM backups WHERE id = $1 AND account_id = $2", {id, account}) != 1) return false;
    db_->execute("DELETE FROM backup_parts WHERE backup_id = $1", {id});
    // Both deletions take effect together, so a listed copy is never left without its bytes.
    tx.commit();
    return true;
}

}  // namespace pos::cloud
