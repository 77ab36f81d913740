/*
 * Takes SQL text through one path: prepare_one compiles a single statement, bind_values fills its
 * placeholders from a JSON list, and then rows_json turns the rows into JSON text or run steps to
 * the end and reports counts. select_rows and execute do this for one use, while StatementCache
 * lends prepared statements again and resets them when the lease ends. execute_script stands
 * apart, running many statements without values. Engine failures are thrown as Error with the
 * extended code; checks made here throw it with code 0.
 */
#include "sql_statement.h"

#include <cctype>
#include <cmath>
#include <limits>
#include <vector>

#include <glib.h>

#include "gobject_ptr.h"
#include "json_text.h"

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
    // At most nine digits are taken, so the number fits any unsigned long. `$name`, `:name` and
    // `@name` are refused here, while `$0` passes and is refused by bind_values.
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
    // The JSON parser stores non-negative integers as unsigned, so a plain 5 comes this way. Above
    // 2^63 - 1 the value no longer fits INTEGER and is bound as a REAL, which may round it.
    case json::value_t::number_unsigned: {
        const auto u = v.get<std::uint64_t>();
        if (u <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))
            return sqlite3_bind_int64(stmt, index, static_cast<std::int64_t>(u));
        return sqlite3_bind_double(stmt, index, static_cast<double>(u));
    }
    case json::value_t::number_float: {
        // An integral double is bound as INTEGER, so 2.0 goes in as 2 while 2.5 stays REAL; the
        // range test keeps the cast defined.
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
    // Arrays and objects are bound as their compact JSON text. SQLITE_TRANSIENT makes the engine
    // copy it, since `text` is gone by the time the statement is stepped.
    default: {
        const std::string text = v.dump();
        return sqlite3_bind_text64(stmt, index, text.data(), text.size(), SQLITE_TRANSIENT, SQLITE_UTF8);
    }
    }
}

}  // namespace

// Call it before anything else touches the connection, since the next call may overwrite code and
// message. The code is the extended one: a unique violation gives 2067, whose low byte is the
// plain 19.
void throw_engine_error(sqlite3* db) { throw Error(sqlite3_extended_errcode(db), sqlite3_errmsg(db)); }

std::string first_keyword(std::string_view q) {
    std::size_t i = 0;
    for (;;) {
        while (i < q.size() && std::isspace(static_cast<unsigned char>(q[i]))) ++i;
        if (q.compare(i, 2, "--") == 0) {
            i = q.find('\n', i);
            if (i == std::string_view::npos) return {};
        } else if (q.compare(i, 2, "/*") == 0) {
            i = q.find("*/", i + 2);
            if (i == std::string_view::npos) return {};
            i += 2;
        } else {
            break;
        }
    }
    std::string word;
    while (i < q.size() && std::isalpha(static_cast<unsigned char>(q[i])))
        word.push_back(static_cast<char>(std::toupper(static_cast<unsigned char>(q[i++]))));
    return word;
}

StmtPtr prepare_one(sqlite3* db, std::string_view sql, unsigned prepare_flags) {
    // The engine stops reading at a NUL, so whatever follows would be dropped without notice.
    if (sql.find('\0') != std::string_view::npos)
        throw Error(0, "the query holds a NUL byte; send one statement of plain text");
    sqlite3_stmt* raw = nullptr;
    const char* tail = nullptr;
    if (sqlite3_prepare_v3(db, sql.data(), static_cast<int>(sql.size()), prepare_flags, &raw, &tail) != SQLITE_OK)
        throw_engine_error(db);
    StmtPtr stmt(raw);
    if (!stmt) throw Error(0, "the query holds no SQL statement");
    const std::string_view rest(tail, static_cast<std::size_t>(sql.data() + sql.size() - tail));
    if (!only_blank(rest)) {
        // Only comments may follow; a second statement is refused rather than silently skipped.
        sqlite3_stmt* next = nullptr;
        // The rest is compiled but never stepped, so the engine itself tells a comment from a
        // statement: after "SELECT 1; -- done" `next` stays null.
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
        // The engine numbers `$n` by first appearance: in "$2, $1" index 1 is named $2 and must
        // take values[1]. Surplus values are ignored.
        const std::size_t n = placeholder_number(stmt, i);
        if (n == 0 || n > given) {
            const char* name = sqlite3_bind_parameter_name(stmt, i);
            throw Error(0, "placeholder " + std::string(name ? name : "?") + " has no value (" +
                               std::to_string(given) + " given)");
        }
        if (bind_one(stmt, i, values[n - 1]) != SQLITE_OK) throw_engine_error(db);
    }
}

StatementCache::Lease::~Lease() {
    if (!stmt_) return;
    // A reset ends a half-read statement but keeps its bindings, so they are cleared separately.
    // The busy flag goes down last, when the statement is ready for the next borrower; it is null
    // for a statement outside the cache.
    sqlite3_reset(stmt_);
    sqlite3_clear_bindings(stmt_);
    if (busy_) *busy_ = false;
}

StatementCache::Lease StatementCache::get(sqlite3* db, std::string_view sql) {
    if (auto it = index_.find(sql); it != index_.end()) {
        Entry& entry = *it->second;
        if (entry.busy) {  // already lent (the same text run inside itself): a statement of its own
            StmtPtr own = prepare_one(db, sql);
            sqlite3_stmt* raw = own.get();
            return Lease(raw, nullptr, std::move(own));
        }
        // Splicing moves the list node without copying it, so the iterator in index_ and the
        // lease's pointer to busy stay valid. The front is the most recently used.
        entries_.splice(entries_.begin(), entries_, it->second);
        entry.busy = true;
        return Lease(entry.stmt.get(), &entry.busy, nullptr);
    }
    StmtPtr stmt = prepare_one(db, sql, SQLITE_PREPARE_PERSISTENT);
    if (capacity_ == 0) {
        sqlite3_stmt* raw = stmt.get();
        return Lease(raw, nullptr, std::move(stmt));
    }
    // Eviction works from the back and may leave the cache over capacity: with capacity 2 and the
    // older of two entries on loan, a third is still added. A later miss drops entries until there
    // is room again or the last one is busy.
    while (entries_.size() >= capacity_) {
        auto last = std::prev(entries_.end());
        if (last->busy) break;  // never drop a statement that is out on loan
        index_.erase(last->sql);
        entries_.erase(last);
    }
    entries_.push_front(Entry{std::string(sql), std::move(stmt), true});
    // The key comes from the entry's own copy of the text, because `sql` belongs to the caller and
    // may be gone after the call.
    index_[entries_.front().sql] = entries_.begin();
    return Lease(entries_.front().stmt.get(), &entries_.front().busy, nullptr);
}

// No lease on a cached entry may be alive here: its statement and its busy flag live in these
// entries.
void StatementCache::clear() {
    index_.clear();
    entries_.clear();
}

AnswerTooLarge::AnswerTooLarge(std::size_t limit)
    : Error(0, "the answer is larger than " + std::to_string(limit >> 20) +
                   " MB; ask for fewer rows or columns (for example with LIMIT)") {}

// Joined in order, the pieces form one JSON text, such as [{"id":1}] or
// {"columns":["id"],"rows":[[1]]}. With a sink, full pieces go to it and only the last one is
// returned, so the caller must write that one too.
std::vector<std::string> rows_json(sqlite3* db, sqlite3_stmt* stmt, RowShape shape, std::size_t max_bytes,
                                   std::size_t piece_bytes, const PieceSink& sink) {
    // The first step comes before the columns are read: it may prepare the statement again after a
    // change of the schema (a cached SELECT * then gains the new column).
    int rc = sqlite3_step(stmt);
    if (rc != SQLITE_ROW && rc != SQLITE_DONE) throw_engine_error(db);
    const int columns = sqlite3_column_count(stmt);
    // Column names are written once, as JSON strings ("name" or "name":).
    std::vector<std::string> names(static_cast<std::size_t>(columns));
    for (int i = 0; i < columns; ++i) {
        const char* name = sqlite3_column_name(stmt, i);
        append_json_string(names[i], name ? name : "");
        if (shape == RowShape::Objects) names[i].push_back(':');
    }
    std::vector<std::string> pieces;
    std::size_t written = 0;  // bytes of the pieces before `out`
    std::string out;
    if (shape == RowShape::Columns) {
        out.append("{\"columns\":[");
        for (int i = 0; i < columns; ++i) {
            if (i) out.push_back(',');
            out.append(names[i]);
        }
        out.append("],\"rows\":[");
    } else {
        out.push_back('[');
    }
    const char open = shape == RowShape::Columns ? '[' : '{';
    const char close = shape == RowShape::Columns ? ']' : '}';
    for (bool first_row = true; rc == SQLITE_ROW; first_row = false, rc = sqlite3_step(stmt)) {
        if (!first_row) out.push_back(',');
        out.push_back(open);
        for (int i = 0; i < columns; ++i) {
            if (i) out.push_back(',');
            if (shape == RowShape::Objects) out.append(names[i]);
            // The column's value read once: each sqlite3_column_* call looks the column up again
            // and takes the connection's lock, and a large answer makes millions of them.
            sqlite3_value* value = sqlite3_column_value(stmt, i);
            switch (sqlite3_value_type(value)) {
            case SQLITE_INTEGER:
                append_json_number(out, static_cast<std::int64_t>(sqlite3_value_int64(value)));
                break;
            case SQLITE_FLOAT:
                append_json_number(out, sqlite3_value_double(value));
                break;
            case SQLITE_TEXT: {
                // The text is fetched before its size, because fetching may convert it to UTF-8
                // and change the byte count.
                const auto* p = reinterpret_cast<const char*>(sqlite3_value_text(value));
                const auto n = static_cast<std::size_t>(sqlite3_value_bytes(value));
                if (written + out.size() + n > max_bytes) throw AnswerTooLarge(max_bytes);
                append_json_string(out, std::string_view(p ? p : "", p ? n : 0));
                break;
            }
            case SQLITE_BLOB: {
                const auto* blob = static_cast<const unsigned char*>(sqlite3_value_blob(value));
                const auto n = static_cast<std::size_t>(sqlite3_value_bytes(value));
                // A lower bound, tested before the encoding is built: 10 bytes count as 12 though
                // base64 takes 16. The test after each row catches the difference.
                if (written + out.size() + n / 3 * 4 > max_bytes) throw AnswerTooLarge(max_bytes);
                out.append("{\"$blob\":\"");
                append_base64(out, blob, n);
                out.append("\"}");
                break;
            }
            default:
                out.append("null");
            }
        }
        out.push_back(close);
        if (written + out.size() > max_bytes) throw AnswerTooLarge(max_bytes);
        if (out.size() >= piece_bytes) {
            written += out.size();
            if (sink) {
                sink(out);
                out.clear();
            } else {
                pieces.push_back(std::move(out));
                out = std::string();
            }
            // Room for a whole piece and the row that ends it, so that it does not have to grow.
            out.reserve(piece_bytes + piece_bytes / 8);
        }
    }
    // A step can fail after the sink has had earlier pieces; the exception then tells the caller
    // that the text is incomplete.
    if (rc != SQLITE_DONE) throw_engine_error(db);
    out.append(shape == RowShape::Columns ? "]}" : "]");
    pieces.push_back(std::move(out));
    return pieces;
}

json select_rows(sqlite3* db, std::string_view sql, const json& values) {
    StmtPtr stmt = prepare_one(db, sql);
    bind_values(db, stmt.get(), values);
    return json::parse(rows_json(db, stmt.get(), RowShape::Objects, std::string::npos, std::string::npos).front());
}

ExecResult execute(sqlite3* db, std::string_view sql, const json& values) {
    StmtPtr stmt = prepare_one(db, sql);
    bind_values(db, stmt.get(), values);
    return run(db, stmt.get());
}

ExecResult run(sqlite3* db, sqlite3_stmt* stmt) {
    const auto total_before = sqlite3_total_changes64(db);
    int rc;
    while ((rc = sqlite3_step(stmt)) == SQLITE_ROW) {
    }
    if (rc != SQLITE_DONE) throw_engine_error(db);
    ExecResult result;
    // sqlite3_changes64 keeps the count of the last insert/update/delete, so a statement that
    // changed nothing (DDL, SELECT) must not report it.
    if (sqlite3_total_changes64(db) != total_before) result.rows_affected = sqlite3_changes64(db);
    // This is the connection's latest insert, so after an UPDATE it still shows an older one.
    result.last_insert_id = sqlite3_last_insert_rowid(db);
    return result;
}

// Each statement is compiled only after the one before has run, so a script can create a table and
// then fill it. There is no transaction of its own: on a failure earlier statements keep their
// effect unless the caller opened one, as apply does.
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
