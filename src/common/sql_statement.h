// SQLite handles and the statement helpers shared by the SQL service and the migration runner:
// one statement with JSON values bound to its placeholders, rows as JSON text or objects, whole
// scripts, and a cache of prepared statements.
#pragma once

#include <cstdint>
#include <functional>
#include <list>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include <sqlite3.h>

#include <nlohmann/json.hpp>

namespace pos::sql {

using json = nlohmann::json;

struct CloseDb {
    void operator()(sqlite3* db) const { sqlite3_close_v2(db); }
};
using DbPtr = std::unique_ptr<sqlite3, CloseDb>;

struct FinalizeStmt {
    void operator()(sqlite3_stmt* s) const { sqlite3_finalize(s); }
};
using StmtPtr = std::unique_ptr<sqlite3_stmt, FinalizeStmt>;

// An error of the engine (code is its extended result code, message its own text) or of the
// caller's input (code 0).
class Error : public std::runtime_error {
public:
    Error(int code, const std::string& message) : std::runtime_error(message), code_(code) {}
    int code() const { return code_; }

private:
    int code_;
};

struct ExecResult {
    std::int64_t rows_affected = 0;
    std::int64_t last_insert_id = 0;
};

// Prepares the single statement of `sql`; a text with no statement, with more than one, or with a
// NUL byte (the engine would silently drop what follows it) is refused.
StmtPtr prepare_one(sqlite3* db, std::string_view sql, unsigned prepare_flags = 0);

// The first word of a statement, in capitals, after any spaces and comments ("" when none).
std::string first_keyword(std::string_view sql);

// Prepared statements of one connection, kept by their text (the least recently used go first).
// Preparing costs far more than running a short statement; a sale runs the same few texts.
class StatementCache {
public:
    explicit StatementCache(std::size_t capacity = 200) : capacity_(capacity) {}

    // A statement lent from the cache; reset and unbound when the lease ends.
    class Lease {
    public:
        Lease(sqlite3_stmt* stmt, bool* busy, StmtPtr owned) : stmt_(stmt), busy_(busy), owned_(std::move(owned)) {}
        Lease(Lease&& other) noexcept
            : stmt_(std::exchange(other.stmt_, nullptr)), busy_(std::exchange(other.busy_, nullptr)),
              owned_(std::move(other.owned_)) {}
        Lease& operator=(Lease&&) = delete;
        ~Lease();
        sqlite3_stmt* get() const { return stmt_; }

    private:
        sqlite3_stmt* stmt_;
        bool* busy_;     // the cache entry's flag, when the statement is the cache's
        StmtPtr owned_;  // a statement of its own, when the cache's copy is already lent
    };

    // The statement of `sql` on `db`, prepared (as prepare_one does) on first use.
    Lease get(sqlite3* db, std::string_view sql);
    void clear();
    std::size_t size() const { return entries_.size(); }

private:
    struct Entry {
        std::string sql;
        StmtPtr stmt;
        bool busy = false;
    };
    std::size_t capacity_;
    std::list<Entry> entries_;  // most recently used first
    std::unordered_map<std::string_view, std::list<Entry>::iterator> index_;
};

// Binds `values` (a JSON array, or null for none): `$N`/`?N` take value N, a bare `?` the value at
// its position. Integral numbers bind as INTEGER, other finite numbers as REAL, booleans as 1/0,
// null and non-finite numbers as NULL, texts as TEXT, arrays and objects as their JSON text.
void bind_values(sqlite3* db, sqlite3_stmt* stmt, const json& values);

// How rows are written: objects keyed by column name, or the column names once and each row as
// an array ({"columns": [...], "rows": [[...], ...]}).
enum class RowShape { Objects, Columns };

// Thrown when an answer would grow beyond its limit.
class AnswerTooLarge : public Error {
public:
    explicit AnswerTooLarge(std::size_t limit);
};

// Steps `stmt` to its end and writes its rows as JSON text: INTEGER and REAL as numbers, TEXT as
// strings (invalid UTF-8 as U+FFFD), NULL as null, BLOB as {"$blob": "<base64>"}. The text comes in
// pieces (their concatenation), a new one begun once one holds `piece_bytes`, so that a large
// answer is written once instead of being copied each time its buffer would grow. Throws
// AnswerTooLarge once the text would pass `max_bytes`.
//
// With `sink`, each full piece goes to it as soon as it is written (only the rest is returned):
// the sink takes the piece's text and leaves in its argument an empty buffer to write the next
// piece into; it may throw to stop the statement.
using PieceSink = std::function<void(std::string& piece)>;
std::vector<std::string> rows_json(sqlite3* db, sqlite3_stmt* stmt, RowShape shape, std::size_t max_bytes,
                                   std::size_t piece_bytes = std::size_t{1} << 20, const PieceSink& sink = {});

// Runs one statement and returns its rows as objects keyed by column name (values as rows_json writes them).
json select_rows(sqlite3* db, std::string_view sql, const json& values);

// Runs one statement; rows affected counts only the statement's own rows (0 for anything that
// is not an insert, update or delete).
ExecResult execute(sqlite3* db, std::string_view sql, const json& values);
// The same for a statement already prepared and bound.
ExecResult run(sqlite3* db, sqlite3_stmt* stmt);

// Runs a script statement by statement with the engine's own parser (no values).
void execute_script(sqlite3* db, std::string_view sql);

// Throws Error with the connection's current error.
[[noreturn]] void throw_engine_error(sqlite3* db);

}  // namespace pos::sql
