// SQLite handles and the statement helpers shared by the SQL service and the migration runner:
// one statement with JSON values bound to its placeholders, rows as JSON objects, whole scripts.
#pragma once

#include <cstdint>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>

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

// Prepares the single statement of `sql`; a text with no statement or with more than one is refused.
StmtPtr prepare_one(sqlite3* db, std::string_view sql);

// Binds `values` (a JSON array, or null for none): `$N`/`?N` take value N, a bare `?` the value at
// its position. Integral numbers bind as INTEGER, other finite numbers as REAL, booleans as 1/0,
// null and non-finite numbers as NULL, texts as TEXT, arrays and objects as their JSON text.
void bind_values(sqlite3* db, sqlite3_stmt* stmt, const json& values);

// Runs one statement and returns its rows as objects keyed by column name.
json select_rows(sqlite3* db, std::string_view sql, const json& values);

// Runs one statement; rows affected counts only the statement's own rows (0 for anything that
// is not an insert, update or delete).
ExecResult execute(sqlite3* db, std::string_view sql, const json& values);

// Runs a script statement by statement with the engine's own parser (no values).
void execute_script(sqlite3* db, std::string_view sql);

// Throws Error with the connection's current error.
[[noreturn]] void throw_engine_error(sqlite3* db);

}  // namespace pos::sql
