#include "sql_connection.h"

#include <algorithm>
#include <array>
#include <cctype>

#include "migration_runner.h"

namespace pos::sql {
namespace {

using Clock = std::chrono::steady_clock;

// Pragmas that read the schema of one table or index: their argument names it, they write nothing.
constexpr std::array<std::string_view, 9> kReadingPragmasWithArgument = {
    "table_info", "table_xinfo", "index_list", "index_info", "index_xinfo",
    "foreign_key_list", "foreign_key_check", "integrity_check", "quick_check"};
// The one pragma with a value that the interface sets: a restore batch checks its references at
// the end of the batch. It lasts only for that transaction.
constexpr std::array<std::string_view, 1> kSettablePragmas = {"defer_foreign_keys"};

// The largest text or blob a statement may make or bind: far above any field of the shop's, and
// refused before it is built (zeroblob(1e9) would otherwise take a gigabyte first).
constexpr int kMaxValueBytes = 64 << 20;

std::string lower(const char* text) {
    std::string out = text ? text : "";
    std::transform(out.begin(), out.end(), out.begin(), [](unsigned char c) { return std::tolower(c); });
    return out;
}

// Tables the interface never changes the shape of: the migration record, whose loss or change
// makes every later load fail, and the engine's own.
bool is_ledger(const char* table) { return table && lower(table) == kMigrationTable; }
bool is_engines(const char* table) { return table && lower(table).rfind("sqlite_", 0) == 0; }
// The engine's tables whose rows a statement could write: the id counters and the statistics.
// (The schema table cannot be written but by the engine's own schema changes.)
bool is_engines_rows(const char* table) {
    const std::string name = table ? lower(table) : "";
    return name == "sqlite_sequence" || name.rfind("sqlite_stat", 0) == 0;
}

}  // namespace

struct Connection::Guard {
    bool trusted = false;
    Clock::time_point deadline{};  // none when zero
    std::chrono::milliseconds limit{0};
    bool timed_out = false;
    // The statement of the outside being prepared drops, alters or analyzes: the engine's own
    // upkeep of its counters and statistics comes with it.
    bool schema_change = false;
    std::string refusal;  // why the last refused statement was refused

    int deny(std::string reason) {
        refusal = std::move(reason);
        return SQLITE_DENY;
    }

    static int authorize(void* data, int action, const char* a1, const char* a2, const char*, const char* inner) {
        auto* g = static_cast<Guard*>(data);
        switch (action) {
        case SQLITE_ATTACH:
        case SQLITE_DETACH:
            return g->deny("other databases cannot be attached");
        case SQLITE_FUNCTION:
            // Its one-argument form gives away a library address, its two-argument form installs one.
            if (lower(a2) == "fts3_tokenizer") return g->deny("fts3_tokenizer() is not available");
            return SQLITE_OK;
        default:
            break;
        }
        // `inner` names the trigger (or view) the access comes from: a trigger acts with the
        // outside's rights even in the owner's statements (a restore, a migration).
        if (g->trusted && !inner) return SQLITE_OK;
        switch (action) {
        case SQLITE_TRANSACTION:
        case SQLITE_SAVEPOINT:
            return g->deny(std::string(a1 ? a1 : "") +
                           ": transactions belong to the service; send statements that belong together as one batch");
        case SQLITE_PRAGMA: {
            if (!a2) return SQLITE_OK;  // a pragma without a value only reads
            const std::string name = lower(a1);
            if (std::find(kReadingPragmasWithArgument.begin(), kReadingPragmasWithArgument.end(), name) !=
                    kReadingPragmasWithArgument.end() ||
                std::find(kSettablePragmas.begin(), kSettablePragmas.end(), name) != kSettablePragmas.end())
                return SQLITE_OK;
            return g->deny("PRAGMA " + name + " cannot be changed");
        }
        case SQLITE_CREATE_TEMP_TRIGGER:
        case SQLITE_CREATE_TEMP_VIEW:
            return g->deny("temporary triggers and views cannot be created");
        case SQLITE_DROP_TABLE:
        case SQLITE_DROP_TEMP_TABLE:
            return is_ledger(a1) || is_engines(a1) ? g->deny(schema_refusal(a1)) : SQLITE_OK;
        case SQLITE_ALTER_TABLE:
        case SQLITE_CREATE_INDEX:
        case SQLITE_DROP_INDEX:
        case SQLITE_CREATE_TRIGGER:
        case SQLITE_DROP_TRIGGER:
            return is_ledger(a2) || is_engines(a2) ? g->deny(schema_refusal(a2)) : SQLITE_OK;
        case SQLITE_INSERT:
        case SQLITE_UPDATE:
        case SQLITE_DELETE:
            // The engine writes its own tables itself: the schema table when the schema changes, a
            // table's counter and statistics when it is dropped, renamed or analyzed. Never a
            // statement's own write, nor a trigger's: rewound counters would hand out the ids of
            // deleted rows.
            if (is_ledger(a1) || (is_engines(a1) && inner) || (is_engines_rows(a1) && !g->schema_change)) {
                std::string reason = schema_refusal(a1);
                if (inner) reason += " (by trigger " + std::string(inner) + ")";
                return g->deny(std::move(reason));
            }
            return SQLITE_OK;
        default:
            return SQLITE_OK;
        }
    }

    static std::string schema_refusal(const char* table) {
        return std::string(table) + " belongs to the database itself and cannot be changed";
    }

    static int progress(void* data) {
        auto* g = static_cast<Guard*>(data);
        if (g->trusted || g->deadline == Clock::time_point{}) return 0;
        if (Clock::now() < g->deadline) return 0;
        g->timed_out = true;
        return 1;
    }
};

Connection::Connection(const std::filesystem::path& file, Mode mode) : guard_(std::make_unique<Guard>()) {
    const int flags = (mode == Mode::ReadWrite ? SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE : SQLITE_OPEN_READONLY) |
                      SQLITE_OPEN_NOMUTEX;
    sqlite3* raw = nullptr;
    const int rc = sqlite3_open_v2(file.c_str(), &raw, flags, nullptr);
    db_.reset(raw);
    if (rc != SQLITE_OK) {
        const std::string text = db_ ? sqlite3_errmsg(db_.get()) : sqlite3_errstr(rc);
        throw Error(rc, text);
    }
    sqlite3* db = db_.get();
    sqlite3_db_config(db, SQLITE_DBCONFIG_ENABLE_LOAD_EXTENSION, 0, nullptr);
    sqlite3_db_config(db, SQLITE_DBCONFIG_ENABLE_FTS3_TOKENIZER, 0, nullptr);
    sqlite3_db_config(db, SQLITE_DBCONFIG_DEFENSIVE, 1, nullptr);
    // The schema stays trusted: the product search index is an FTS5 table kept current by triggers,
    // which an untrusted schema refuses ("unsafe use of virtual table"). What an untrusted schema
    // would guard against is covered otherwise: the schema is ours (checksummed migrations),
    // defensive mode forbids editing it directly, extensions are off, and the authorizer refuses
    // fts3_tokenizer() everywhere, inside triggers included, and temporary triggers and views.
    sqlite3_db_config(db, SQLITE_DBCONFIG_TRUSTED_SCHEMA, 1, nullptr);
    sqlite3_limit(db, SQLITE_LIMIT_ATTACHED, 0);
    sqlite3_limit(db, SQLITE_LIMIT_LENGTH, kMaxValueBytes);
    sqlite3_set_authorizer(db, &Guard::authorize, guard_.get());
    sqlite3_progress_handler(db, 1000, &Guard::progress, guard_.get());
    sqlite3_busy_timeout(db, 5000);
}

Connection::~Connection() = default;

Connection::Trusted::Trusted(Connection& c) : c_(c), was_(c.guard_->trusted) { c_.guard_->trusted = true; }
Connection::Trusted::~Trusted() { c_.guard_->trusted = was_; }

Connection::TimeLimit::TimeLimit(Connection& c, std::chrono::milliseconds limit) : c_(c) {
    c_.guard_->limit = limit;
    c_.guard_->timed_out = false;
    c_.guard_->deadline = Clock::now() + limit;
}

Connection::TimeLimit::~TimeLimit() { c_.guard_->deadline = {}; }

void Connection::TimeLimit::extend(std::chrono::steady_clock::duration waited) { c_.guard_->deadline += waited; }

bool Connection::timed_out() const { return guard_->timed_out; }

StatementCache::Lease Connection::prepare(std::string_view sql) {
    // Set for every statement, found in the cache or not: the engine prepares a cached one again
    // when the schema has changed.
    const std::string word = first_keyword(sql);
    guard_->schema_change = word == "DROP" || word == "ALTER" || word == "ANALYZE";
    return outside_.get(db_.get(), sql);
}

void Connection::run_own(std::string_view sql) {
    Trusted trusted(*this);
    StatementCache::Lease stmt = own_.get(db_.get(), sql);
    run(db_.get(), stmt.get());
}

std::string Connection::explain(const Error& e) const {
    if ((e.code() & 0xFF) == SQLITE_AUTH && !guard_->refusal.empty())
        return std::string(e.what()) + ": " + guard_->refusal;
    if ((e.code() & 0xFF) == SQLITE_TOOBIG)
        return std::string(e.what()) + ": one text or blob may hold at most " + std::to_string(kMaxValueBytes >> 20) + " MB";
    if ((e.code() & 0xFF) == SQLITE_INTERRUPT && guard_->timed_out) {
        const auto ms = guard_->limit.count();
        const std::string span = ms % 1000 == 0 ? std::to_string(ms / 1000) + " s" : std::to_string(ms) + " ms";
        return "the statement ran longer than " + span + " and was stopped";
    }
    return e.what();
}

}  // namespace pos::sql
