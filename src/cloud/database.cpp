#include "database.h"

#include <libpq-fe.h>
#include <sqlite3.h>

#include <chrono>
#include <map>
#include <memory>
#include <mutex>
#include <thread>

#include "sql_statement.h"

namespace pos::cloud {
namespace {

// The writers of one SQLite file in this process take turns here, each waiting for the one before
// it to end, rather than each polling the file's lock: under a steady stream of writes (backups
// arriving at once, a part at a time) a poller can miss its turn again and again until its busy
// timeout, failing a write that only had to wait. Other processes still meet at the file's lock.
std::mutex& writers_of(const std::string& file) {
    static std::mutex guard;
    static std::map<std::string, std::unique_ptr<std::mutex>> by_file;
    std::lock_guard lock(guard);
    auto& writers = by_file[file];
    if (!writers) writers = std::make_unique<std::mutex>();
    return *writers;
}

class SqliteConnection final : public Connection {
public:
    explicit SqliteConnection(const std::string& path) {
        sqlite3* raw = nullptr;
        const int rc = sqlite3_open_v2(path.c_str(), &raw,
                                       SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX, nullptr);
        db_.reset(raw);
        if (rc != SQLITE_OK)
            throw DbError("cannot open " + path + ": " + (raw ? sqlite3_errmsg(raw) : sqlite3_errstr(rc)));
        // Several workers and processes share the file: wait for a lock rather than fail at once.
        sqlite3_busy_timeout(db_.get(), kBusyTimeoutMs);
        enter_wal_mode();
        run_plain("PRAGMA synchronous=NORMAL");
        run_plain("PRAGMA foreign_keys=ON");
        // The log stays small: what it holds beyond the database is copied in every 256 KiB or so,
        // and its file is cut back to 1 MiB once copied. On a full disk, what the database still
        // has to take from the log is then little, so writes resume as soon as freed space holds
        // them (a large log would have to be copied in first, taking the space as it is freed).
        run_plain("PRAGMA wal_autocheckpoint=64");
        run_plain("PRAGMA journal_size_limit=1048576");
        const char* file = sqlite3_db_filename(db_.get(), "main");
        writers_ = &writers_of(file && *file ? file : path);
    }

    std::vector<Row> query(std::string_view sql, const std::vector<Param>& params) override {
        sqlite3_stmt* stmt = prepared(sql, params);
        const auto turn = turn_for(stmt);
        std::vector<Row> rows;
        int rc;
        while ((rc = sqlite3_step(stmt)) == SQLITE_ROW) {
            const int n = sqlite3_column_count(stmt);
            Row row(static_cast<size_t>(n));
            for (int i = 0; i < n; ++i) {
                const int type = sqlite3_column_type(stmt, i);
                if (type == SQLITE_NULL) continue;
                if (type == SQLITE_BLOB) {
                    const auto* p = static_cast<const char*>(sqlite3_column_blob(stmt, i));
                    row[i] = std::string(p ? p : "", static_cast<size_t>(sqlite3_column_bytes(stmt, i)));
                } else {
                    const auto* p = reinterpret_cast<const char*>(sqlite3_column_text(stmt, i));
                    row[i] = std::string(p ? p : "", static_cast<size_t>(sqlite3_column_bytes(stmt, i)));
                }
            }
            rows.push_back(std::move(row));
        }
        finish(stmt, rc);
        return rows;
    }

    std::int64_t execute(std::string_view sql, const std::vector<Param>& params) override {
        sqlite3_stmt* stmt = prepared(sql, params);
        const auto turn = turn_for(stmt);
        int rc;
        while ((rc = sqlite3_step(stmt)) == SQLITE_ROW) {
        }
        finish(stmt, rc);
        return sqlite3_changes64(db_.get());
    }

    void begin_write() override {
        writing_ = std::unique_lock(*writers_);
        try {
            run_plain("BEGIN IMMEDIATE");
        } catch (...) {
            writing_.unlock();
            throw;
        }
    }
    // A commit that fails leaves the transaction open, and the turn held, for its rollback.
    void commit() override {
        run_plain("COMMIT");
        if (writing_.owns_lock()) writing_.unlock();
    }
    void rollback() override {
        try {
            run_plain("ROLLBACK");
        } catch (...) {
            if (writing_.owns_lock()) writing_.unlock();
            throw;
        }
        if (writing_.owns_lock()) writing_.unlock();
    }
    bool is_postgres() const override { return false; }

private:
    static constexpr int kBusyTimeoutMs = 10000;

    // A statement that writes, outside a transaction of this connection, waits for its turn.
    std::unique_lock<std::mutex> turn_for(sqlite3_stmt* stmt) {
        if (writing_.owns_lock() || sqlite3_stmt_readonly(stmt)) return {};
        return std::unique_lock(*writers_);
    }

    // Turning a new file to WAL needs it to itself for a moment. Connections opening it together
    // (the service's main loop and its workers at start) are told it is busy without waiting,
    // as the engine does when waiting could deadlock, so the change is tried again until one of
    // them has made it or the busy timeout has passed.
    void enter_wal_mode() {
        const auto give_up = std::chrono::steady_clock::now() + std::chrono::milliseconds(kBusyTimeoutMs);
        while (true) {
            const int rc = sqlite3_exec(db_.get(), "PRAGMA journal_mode=WAL", nullptr, nullptr, nullptr);
            if (rc == SQLITE_OK) return;
            if ((rc & 0xff) != SQLITE_BUSY || std::chrono::steady_clock::now() >= give_up)
                throw DbError(sqlite3_errmsg(db_.get()));
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
    }

    std::mutex* writers_ = nullptr;
    std::unique_lock<std::mutex> writing_;  // this connection's turn, from begin_write to its end

    void run_plain(const char* sql) {
        char* error = nullptr;
        if (sqlite3_exec(db_.get(), sql, nullptr, nullptr, &error) != SQLITE_OK) {
            std::string text = error ? error : sqlite3_errmsg(db_.get());
            sqlite3_free(error);
            throw DbError(text);
        }
    }

    sqlite3_stmt* prepared(std::string_view sql, const std::vector<Param>& params) {
        auto it = cache_.find(std::string(sql));
        if (it == cache_.end()) {
            try {
                it = cache_.emplace(std::string(sql), sql::prepare_one(db_.get(), sql)).first;
            } catch (const sql::Error& e) {
                throw DbError(e.what());
            }
        }
        sqlite3_stmt* stmt = it->second.get();
        sqlite3_reset(stmt);
        sqlite3_clear_bindings(stmt);
        const int count = sqlite3_bind_parameter_count(stmt);
        for (int index = 1; index <= count; ++index) {
            const char* name = sqlite3_bind_parameter_name(stmt, index);
            const size_t number = name ? std::stoul(name + 1) : static_cast<size_t>(index);
            if (number == 0 || number > params.size()) throw DbError("a placeholder has no value");
            const Param& p = params[number - 1];
            int rc = SQLITE_OK;
            switch (p.kind) {
            case Param::Kind::Null: rc = sqlite3_bind_null(stmt, index); break;
            case Param::Kind::Int: rc = sqlite3_bind_int64(stmt, index, p.i); break;
            case Param::Kind::Real: rc = sqlite3_bind_double(stmt, index, p.d); break;
            case Param::Kind::Text:
                rc = sqlite3_bind_text64(stmt, index, p.s.data(), p.s.size(), SQLITE_STATIC, SQLITE_UTF8);
                break;
            case Param::Kind::Bytes:
                rc = sqlite3_bind_blob64(stmt, index, p.s.data(), p.s.size(), SQLITE_STATIC);
                break;
            }
            if (rc != SQLITE_OK) throw DbError(sqlite3_errmsg(db_.get()));
        }
        return stmt;
    }

    void finish(sqlite3_stmt* stmt, int rc) {
        if (rc != SQLITE_DONE) {
            const std::string text = sqlite3_errmsg(db_.get());
            sqlite3_reset(stmt);
            throw DbError(text);
        }
        sqlite3_reset(stmt);
        sqlite3_clear_bindings(stmt);
    }

    sql::DbPtr db_;
    std::map<std::string, sql::StmtPtr, std::less<>> cache_;
};

struct PgConnDeleter {
    void operator()(PGconn* c) const { PQfinish(c); }
};
struct PgResultDeleter {
    void operator()(PGresult* r) const { PQclear(r); }
};
using PgResultPtr = std::unique_ptr<PGresult, PgResultDeleter>;

class PostgresConnection final : public Connection {
public:
    explicit PostgresConnection(const std::string& address) : conn_(PQconnectdb(address.c_str())) {
        if (!conn_ || PQstatus(conn_.get()) != CONNECTION_OK)
            throw DbError(std::string("cannot connect to PostgreSQL: ") +
                          (conn_ ? PQerrorMessage(conn_.get()) : "out of memory"));
        // Notices (for example "relation already exists, skipping") are not for the log.
        PQsetNoticeProcessor(conn_.get(), [](void*, const char*) {}, nullptr);
    }

    std::vector<Row> query(std::string_view sql, const std::vector<Param>& params) override {
        PgResultPtr result = run(sql, params);
        std::vector<Row> rows;
        const int n = PQntuples(result.get()), cols = PQnfields(result.get());
        rows.reserve(static_cast<size_t>(n));
        for (int r = 0; r < n; ++r) {
            Row row(static_cast<size_t>(cols));
            for (int c = 0; c < cols; ++c) {
                if (PQgetisnull(result.get(), r, c)) continue;
                const char* value = PQgetvalue(result.get(), r, c);
                if (PQftype(result.get(), c) == kByteaOid) {
                    size_t len = 0;
                    unsigned char* raw = PQunescapeBytea(reinterpret_cast<const unsigned char*>(value), &len);
                    if (!raw) throw DbError("cannot read a binary column");
                    row[c] = std::string(reinterpret_cast<const char*>(raw), len);
                    PQfreemem(raw);
                } else {
                    row[c] = std::string(value, static_cast<size_t>(PQgetlength(result.get(), r, c)));
                }
            }
            rows.push_back(std::move(row));
        }
        return rows;
    }

    std::int64_t execute(std::string_view sql, const std::vector<Param>& params) override {
        PgResultPtr result = run(sql, params);
        const char* n = PQcmdTuples(result.get());
        return n && *n ? std::stoll(n) : 0;
    }

    void begin_write() override { run("BEGIN", {}); }
    void commit() override { run("COMMIT", {}); }
    void rollback() override { run("ROLLBACK", {}); }
    bool is_postgres() const override { return true; }

    int notification_socket() override { return PQsocket(conn_.get()); }

    std::vector<std::string> take_notifications() override {
        std::vector<std::string> channels;
        if (!PQconsumeInput(conn_.get())) throw DbError(PQerrorMessage(conn_.get()));
        while (PGnotify* n = PQnotifies(conn_.get())) {
            channels.emplace_back(n->relname);
            PQfreemem(n);
        }
        return channels;
    }

private:
    static constexpr Oid kByteaOid = 17;

    PgResultPtr run(std::string_view sql, const std::vector<Param>& params) {
        std::vector<const char*> values(params.size());
        std::vector<int> lengths(params.size()), formats(params.size());
        std::vector<std::string> texts(params.size());
        for (size_t i = 0; i < params.size(); ++i) {
            const Param& p = params[i];
            switch (p.kind) {
            case Param::Kind::Null: values[i] = nullptr; break;
            case Param::Kind::Int: texts[i] = std::to_string(p.i); values[i] = texts[i].c_str(); break;
            case Param::Kind::Real: {
                char buf[64];
                std::snprintf(buf, sizeof buf, "%.17g", p.d);
                texts[i] = buf;
                values[i] = texts[i].c_str();
                break;
            }
            case Param::Kind::Text: values[i] = p.s.c_str(); break;
            case Param::Kind::Bytes:
                values[i] = p.s.data();
                lengths[i] = static_cast<int>(p.s.size());
                formats[i] = 1;
                break;
            }
        }
        const std::string text(sql);
        PgResultPtr result(PQexecParams(conn_.get(), text.c_str(), static_cast<int>(params.size()), nullptr,
                                        values.data(), lengths.data(), formats.data(), 0));
        const auto status = result ? PQresultStatus(result.get()) : PGRES_FATAL_ERROR;
        if (status != PGRES_COMMAND_OK && status != PGRES_TUPLES_OK) {
            std::string why = result ? PQresultErrorMessage(result.get()) : PQerrorMessage(conn_.get());
            while (!why.empty() && (why.back() == '\n' || why.back() == ' ')) why.pop_back();
            throw DbError(why.empty() ? "the database refused the statement" : why);
        }
        return result;
    }

    std::unique_ptr<PGconn, PgConnDeleter> conn_;
};

}  // namespace

bool is_postgres_address(std::string_view address) {
    return address.rfind("postgresql://", 0) == 0 || address.rfind("postgres://", 0) == 0;
}

std::unique_ptr<Connection> connect(const std::string& address) {
    if (is_postgres_address(address)) return std::make_unique<PostgresConnection>(address);
    return std::make_unique<SqliteConnection>(address);
}

}  // namespace pos::cloud
