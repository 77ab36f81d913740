// One connection to the cloud service's database: an SQLite file or a PostgreSQL server.
// Statements use $1..$n placeholders in both; rows come back as texts (NULL as nullopt), and a
// binary column as its raw bytes.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace pos::cloud {

struct Param {
    enum class Kind { Null, Int, Real, Text, Bytes } kind = Kind::Null;
    std::int64_t i = 0;
    double d = 0;
    std::string s;

    Param() = default;
    Param(std::nullptr_t) {}
    Param(int v) : kind(Kind::Int), i(v) {}
    Param(std::int64_t v) : kind(Kind::Int), i(v) {}
    Param(double v) : kind(Kind::Real), d(v) {}
    Param(std::string v) : kind(Kind::Text), s(std::move(v)) {}
    Param(const char* v) : kind(Kind::Text), s(v) {}
    Param(std::string_view v) : kind(Kind::Text), s(v) {}
    static Param bytes(std::string v) {
        Param p(std::move(v));
        p.kind = Kind::Bytes;
        return p;
    }
};

using Row = std::vector<std::optional<std::string>>;

class DbError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

class Connection {
public:
    virtual ~Connection() = default;
    virtual std::vector<Row> query(std::string_view sql, const std::vector<Param>& params = {}) = 0;
    // Rows changed by an insert, update or delete.
    virtual std::int64_t execute(std::string_view sql, const std::vector<Param>& params = {}) = 0;
    // A transaction that writes: SQLite takes its write lock at once, so two writers never meet
    // half-way; PostgreSQL locks rows as the statements reach them.
    virtual void begin_write() = 0;
    virtual void commit() = 0;
    virtual void rollback() = 0;
    virtual bool is_postgres() const = 0;
    // The socket a PostgreSQL connection receives notifications on (-1 for SQLite), and the
    // channels named in the notifications received since the last call.
    virtual int notification_socket() { return -1; }
    virtual std::vector<std::string> take_notifications() { return {}; }
};

// "postgresql://..." or "postgres://..." opens PostgreSQL; anything else is the path of an
// SQLite file (created when missing). Throws DbError.
std::unique_ptr<Connection> connect(const std::string& address);
bool is_postgres_address(std::string_view address);

// Commits at the end of the scope unless committed; rolls back when left by an exception.
class WriteTransaction {
public:
    explicit WriteTransaction(Connection& db) : db_(db) { db_.begin_write(); }
    ~WriteTransaction() {
        if (!done_) {
            try {
                db_.rollback();
            } catch (...) {
            }
        }
    }
    void commit() {
        db_.commit();
        done_ = true;
    }
    WriteTransaction(const WriteTransaction&) = delete;
    WriteTransaction& operator=(const WriteTransaction&) = delete;

private:
    Connection& db_;
    bool done_ = false;
};

}  // namespace pos::cloud
