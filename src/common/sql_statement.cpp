#include "sql_statement.h"

#include <cctype>
#include <cmath>
#include <limits>

#include <glib.h>

#include "gobject_ptr.h"

namespace pos::sql {
namespace {

bool only_blank(std::string_view s) {
    for (char c : s)
        if (!std::isspace(static_cast<unsigned char>(c))) return false;
    return true;
}

// The number a placeholder names: `$3` and `?3` give 3, a bare `?` its position.
std::size_t placeholder_number(sqlite3_stmt* stmt, int index) {
    const char* name = sqlite3_bind_parameter_name(stmt, index);
    if (!name) return static_cast<std::size_t>(index);
    std::string_view digits(name + 1);
    const bool numeric = (name[0] == '$' || name[0] == '?') && !digits.empty() &&
                         digits.size() <= 9 &&
                         digits.find_first_not_of("0123456789") == std::string_view::npos;
    if (!numeric)
        throw Error(0, std::string("unsupported placeholder ") + name + ": use $1..$n or ?");
    return std::stoul(std::string(digits));
}

int bind_one(sqlite3_stmt* stmt, int index, const json& v) {
    switch (v.type()) {
    case json::value_t::null:
        return sqlite3_bind_null(stmt, index);
    case json::value_t::boolean:
        return sqlite3_bind_int64(stmt, index, v.get<bool>() ? 1 : 0);
    case json::value_t::number_integer:
        return sqlite3_bind_int64(stmt, index, v.get<std::int64_t>());
    case json::value_t::number_unsigned: {
        const auto u = v.get<std::uint64_t>();
        if (u <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))
            return sqlite3_bind_int64(stmt, index, static_cast<std::int64_t>(u));
        return sqlite3_bind_double(stmt, index, static_cast<double>(u));
    }
    case json::value_t::number_float: {
        const double d = v.get<double>();
        if (!std::isfinite(d)) return sqlite3_bind_null(stmt, index);
        // 2^63 is the first double beyond the INTEGER range.
        if (std::trunc(d) == d && d >= -9223372036854775808.0 && d < 9223372036854775808.0)
            return sqlite3_bind_int64(stmt, index, static_cast<std::int64_t>(d));
        return sqlite3_bind_double(stmt, index, d);
    }
    case json::value_t::string: {
        const auto& s = v.get_ref<const std::string&>();
        return sqlite3_bind_text64(stmt, index, s.data(), s.size(), SQLITE_TRANSIENT, SQLITE_UTF8);
    }
    default: {
        const std::string text = v.dump();
        return sqlite3_bind_text64(stmt, index, text.data(), text.size(), SQLITE_TRANSIENT, SQLITE_UTF8);
    }
    }
}

// Texts reach the interface as JSON, which must be valid UTF-8: invalid bytes become U+FFFD.
json text_value(const unsigned char* p, int n) {
    const auto* s = reinterpret_cast<const char*>(p);
    if (!s) return std::string();
    if (g_utf8_validate_len(s, static_cast<gsize>(n), nullptr)) return std::string(s, static_cast<std::size_t>(n));
    GCharPtr valid(g_utf8_make_valid(s, n));
    return std::string(valid.get());
}

json column_value(sqlite3_stmt* stmt, int i) {
    switch (sqlite3_column_type(stmt, i)) {
    case SQLITE_INTEGER:
        return sqlite3_column_int64(stmt, i);
    case SQLITE_FLOAT:
        return sqlite3_column_double(stmt, i);
    case SQLITE_TEXT: {
        const unsigned char* p = sqlite3_column_text(stmt, i);
        return text_value(p, sqlite3_column_bytes(stmt, i));
    }
    case SQLITE_BLOB: {
        const auto* p = static_cast<const unsigned char*>(sqlite3_column_blob(stmt, i));
        const int n = sqlite3_column_bytes(stmt, i);
        json bytes = json::array();
        for (int k = 0; k < n; ++k) bytes.push_back(p[k]);
        return bytes;
    }
    default:
        return nullptr;
    }
}

}  // namespace

void throw_engine_error(sqlite3* db) { throw Error(sqlite3_extended_errcode(db), sqlite3_errmsg(db)); }

StmtPtr prepare_one(sqlite3* db, std::string_view sql) {
    sqlite3_stmt* raw = nullptr;
    const char* tail = nullptr;
    if (sqlite3_prepare_v2(db, sql.data(), static_cast<int>(sql.size()), &raw, &tail) != SQLITE_OK)
        throw_engine_error(db);
    StmtPtr stmt(raw);
    if (!stmt) throw Error(0, "the query holds no SQL statement");
    const std::string_view rest(tail, static_cast<std::size_t>(sql.data() + sql.size() - tail));
    if (!only_blank(rest)) {
        // Only comments may follow; a second statement is refused rather than silently skipped.
        sqlite3_stmt* next = nullptr;
        const int rc = sqlite3_prepare_v2(db, rest.data(), static_cast<int>(rest.size()), &next, nullptr);
        StmtPtr second(next);
        if (rc != SQLITE_OK) throw_engine_error(db);
        if (second) throw Error(0, "the query holds more than one SQL statement; send one at a time or use a batch");
    }
    return stmt;
}

void bind_values(sqlite3* db, sqlite3_stmt* stmt, const json& values) {
    if (!values.is_null() && !values.is_array()) throw Error(0, "values must be a list");
    const std::size_t given = values.is_array() ? values.size() : 0;
    const int count = sqlite3_bind_parameter_count(stmt);
    for (int i = 1; i <= count; ++i) {
        const std::size_t n = placeholder_number(stmt, i);
        if (n == 0 || n > given) {
            const char* name = sqlite3_bind_parameter_name(stmt, i);
            throw Error(0, "placeholder " + std::string(name ? name : "?") + " has no value (" +
                               std::to_string(given) + " given)");
        }
        if (bind_one(stmt, i, values[n - 1]) != SQLITE_OK) throw_engine_error(db);
    }
}

json select_rows(sqlite3* db, std::string_view sql, const json& values) {
    StmtPtr stmt = prepare_one(db, sql);
    bind_values(db, stmt.get(), values);
    json rows = json::array();
    const int columns = sqlite3_column_count(stmt.get());
    for (;;) {
        const int rc = sqlite3_step(stmt.get());
        if (rc == SQLITE_DONE) break;
        if (rc != SQLITE_ROW) throw_engine_error(db);
        json row = json::object();
        for (int i = 0; i < columns; ++i) row[sqlite3_column_name(stmt.get(), i)] = column_value(stmt.get(), i);
        rows.push_back(std::move(row));
    }
    return rows;
}

ExecResult execute(sqlite3* db, std::string_view sql, const json& values) {
    StmtPtr stmt = prepare_one(db, sql);
    bind_values(db, stmt.get(), values);
    const auto total_before = sqlite3_total_changes64(db);
    int rc;
    while ((rc = sqlite3_step(stmt.get())) == SQLITE_ROW) {
    }
    if (rc != SQLITE_DONE) throw_engine_error(db);
    ExecResult result;
    // sqlite3_changes64 keeps the count of the last insert/update/delete, so a statement that
    // changed nothing (DDL, SELECT) must not report it.
    if (sqlite3_total_changes64(db) != total_before) result.rows_affected = sqlite3_changes64(db);
    result.last_insert_id = sqlite3_last_insert_rowid(db);
    return result;
}

void execute_script(sqlite3* db, std::string_view sql) {
    const char* p = sql.data();
    const char* end = sql.data() + sql.size();
    while (p < end) {
        sqlite3_stmt* raw = nullptr;
        const char* tail = nullptr;
        if (sqlite3_prepare_v2(db, p, static_cast<int>(end - p), &raw, &tail) != SQLITE_OK) throw_engine_error(db);
        StmtPtr stmt(raw);
        p = tail;
        if (!stmt) continue;  // blank or comment
        int rc;
        while ((rc = sqlite3_step(stmt.get())) == SQLITE_ROW) {
        }
        if (rc != SQLITE_DONE) throw_engine_error(db);
    }
}

}  // namespace pos::sql
