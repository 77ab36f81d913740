#include "backup_document.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstring>
#include <iostream>
#include <limits>
#include <map>
#include <memory>
#include <optional>
#include <unordered_map>
#include <vector>

#include <rapidjson/reader.h>
#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

#include "json_text.h"
#include "migration_runner.h"
#include "utc_time.h"

namespace pos::backup {
namespace {

using sql::Connection;

// Restored first, in this order: parents before the tables that point at them.
constexpr std::array<std::string_view, 11> kCoreRestoreOrder = {
    "categories", "products", "users", "shifts", "invoices", "invoice_items",
    "expenses", "stock_log", "settings", "customers", "suppliers"};
// Every table a restore may replace, the core ones above first; other members are passed over.
constexpr std::array<std::string_view, 24> kRestorableTables = {
    "categories", "products", "users", "shifts", "invoices", "invoice_items", "expenses", "stock_log",
    "settings", "customers", "suppliers", "purchase_orders", "purchase_order_items", "stocktakes",
    "stocktake_items", "discounts", "returns", "activity_log", "product_units", "vouchers",
    "fiscal_years", "fiscal_year_snapshots", "restaurant_tables", "table_orders"};

// Tables derived from others, kept by triggers (each with the view that computes it from scratch,
// in fill order): never written to a backup nor taken from one. While a row is in the pause table
// the triggers stand still; a restore that replaces a source fills them again from their views.
struct DerivedTable {
    std::string_view table;
    std::string_view source;
};
constexpr std::array<DerivedTable, 2> kDerivedTables = {{
    {"sales_by_product_month", "sales_by_product_month_source"},
    {"sales_month_totals", "sales_month_totals_source"},
}};
constexpr std::string_view kDerivedPause = "derived_paused";
constexpr std::array<std::string_view, 2> kDerivedSources = {"invoices", "invoice_items"};

bool is_derived(std::string_view name) {
    return name == kDerivedPause || std::any_of(kDerivedTables.begin(), kDerivedTables.end(),
                                                [&](const DerivedTable& d) { return d.table == name; });
}

constexpr std::array<std::string_view, 2> kInstallationKeys = {"license_key", "api_url"};
constexpr std::array<std::string_view, 2> kInstallationPrefixes = {"sync_", "device_"};
constexpr std::array<std::string_view, 2> kSecretKeys = {"device_token", "license_key"};

// Bytes gathered before they go to the file; and read from it at a time.
constexpr std::size_t kWriteChunk = 4u << 20;
constexpr std::size_t kReadChunk = 1u << 20;
// Rows between two reports of the restore's progress.
constexpr std::uint64_t kRowsPerReport = 4096;
// Rows put back by one statement, and the values it may bind (the engine allows 32766).
constexpr std::size_t kMaxRowsPerStatement = 256;
constexpr std::size_t kMaxBoundValues = 30000;
// Pages of cache while a restore builds an index (8 MiB of 4 KiB pages).
constexpr std::int64_t kIndexCachePages = 2048;

std::string quoted_name(std::string_view name) {
    std::string out = "\"";
    for (char c : name) {
        if (c == '"') out.push_back('"');
        out.push_back(c);
    }
    out.push_back('"');
    return out;
}

std::string system_error(const char* what) { return std::string(what) + ": " + std::strerror(errno); }

// ---------------------------------------------------------------------------------------------
// Writing

// Document text on its way to a file, handed over a few megabytes at a time.
class Output {
public:
    explicit Output(int fd) : fd_(fd) { text_.reserve(kWriteChunk + (64u << 10)); }
    std::string& text() { return text_; }
    std::uint64_t bytes() const { return written_ + text_.size(); }

    void flush_if_full() {
        if (text_.size() >= kWriteChunk) flush();
    }
    void flush() {
        std::size_t done = 0;
        while (done < text_.size()) {
            const ssize_t n = ::write(fd_, text_.data() + done, text_.size() - done);
            if (n < 0 && errno == EINTR) continue;
            if (n < 0) throw std::runtime_error(system_error("cannot write the backup"));
            done += static_cast<std::size_t>(n);
        }
        written_ += text_.size();
        text_.clear();
    }

private:
    int fd_;
    std::string text_;
    std::uint64_t written_ = 0;
};

struct TableEntry {
    std::string name;
    bool without_rowid = false;
};

// The tables a backup covers, in the catalogue's order: every ordinary table but the engine's own,
// the migration bookkeeping, the inner tables of a search index and the derived tables.
std::vector<TableEntry> backup_tables(sqlite3* db) {
    sql::StmtPtr stmt = sql::prepare_one(
        db,
        "SELECT m.name, l.wr FROM sqlite_master m LEFT JOIN pragma_table_list l ON l.schema = 'main' AND l.name = m.name "
        "WHERE m.type = 'table' AND m.name NOT LIKE 'sqlite_%' AND m.name NOT LIKE ?1 "
        "AND m.name NOT IN (SELECT name FROM pragma_table_list WHERE type IN ('virtual', 'shadow'))");
    sqlite3_bind_text(stmt.get(), 1, kMigrationTable.data(), static_cast<int>(kMigrationTable.size()), SQLITE_STATIC);
    std::vector<TableEntry> out;
    int rc;
    while ((rc = sqlite3_step(stmt.get())) == SQLITE_ROW) {
        const auto* name = reinterpret_cast<const char*>(sqlite3_column_text(stmt.get(), 0));
        if (name && is_derived(name)) continue;
        out.push_back({name ? name : "", sqlite3_column_int(stmt.get(), 1) == 1});
    }
    if (rc != SQLITE_DONE) sql::throw_engine_error(db);
    return out;
}

void append_value(std::string& out, sqlite3_stmt* stmt, int column) {
    switch (sqlite3_column_type(stmt, column)) {
    case SQLITE_INTEGER:
        append_json_number(out, static_cast<std::int64_t>(sqlite3_column_int64(stmt, column)));
        break;
    case SQLITE_FLOAT:
        append_json_number_shortest(out, sqlite3_column_double(stmt, column));
        break;
    case SQLITE_TEXT:
    case SQLITE_BLOB: {
        // The schema keeps no bytes; a stray one is written as text rather than dropped.
        const auto* p = static_cast<const char*>(sqlite3_column_blob(stmt, column));
        const auto n = static_cast<std::size_t>(sqlite3_column_bytes(stmt, column));
        append_json_string(out, std::string_view(p ? p : "", p ? n : 0));
        break;
    }
    default:
        out.append("null");
    }
}

// One table's member with its rows in the order a full read gives them. A table that cannot be
// read is written empty; a read failing part-way through it throws, so no rows go missing unseen.
void write_table(sqlite3* db, const TableEntry& table, Output& out) {
    std::string member = "    ";
    append_json_string(member, table.name);
    member.append(": ");
    // The name comes from the catalogue, never from outside.
    const std::string query =
        "SELECT * FROM " + quoted_name(table.name) + (table.without_rowid ? "" : " ORDER BY rowid");
    sql::StmtPtr stmt;
    int rc = SQLITE_ERROR;
    try {
        stmt = sql::prepare_one(db, query);
        rc = sqlite3_step(stmt.get());
    } catch (const sql::Error& e) {
        std::cerr << "[backup] cannot read " << table.name << ": " << e.what() << "\n";
    }
    if (rc != SQLITE_ROW && rc != SQLITE_DONE) {
        if (stmt) std::cerr << "[backup] cannot read " << table.name << ": " << sqlite3_errmsg(db) << "\n";
        out.text().append(member).append("[]");
        return;
    }
    const int columns = sqlite3_column_count(stmt.get());
    std::vector<std::string> prefixes(static_cast<std::size_t>(columns));
    int key_column = -1;
    for (int c = 0; c < columns; ++c) {
        const char* name = sqlite3_column_name(stmt.get(), c);
        prefixes[c] = "        ";
        append_json_string(prefixes[c], name ? name : "");
        prefixes[c].append(": ");
        if (table.name == "settings" && name && std::string_view(name) == "key") key_column = c;
    }
    std::uint64_t written = 0;
    for (; rc == SQLITE_ROW; rc = sqlite3_step(stmt.get())) {
        if (key_column >= 0) {
            const auto* key = reinterpret_cast<const char*>(sqlite3_column_text(stmt.get(), key_column));
            if (key && is_secret_setting(key)) continue;
        }
        std::string& text = out.text();
        text.append(written == 0 ? member + "[\n" : ",\n");
        text.append("      {\n");
        for (int c = 0; c < columns; ++c) {
            text.append(prefixes[c]);
            append_value(text, stmt.get(), c);
            text.append(c + 1 < columns ? ",\n" : "\n");
        }
        text.append("      }");
        ++written;
        out.flush_if_full();
    }
    if (rc != SQLITE_DONE) throw std::runtime_error("cannot read " + table.name + ": " + sqlite3_errmsg(db));
    out.text().append(written == 0 ? member + "[]" : "\n    ]");
}

// Ends a read transaction however the backup ends.
struct ReadTransaction {
    Connection& c;
    explicit ReadTransaction(Connection& connection) : c(connection) { c.run_own("BEGIN"); }
    ~ReadTransaction() {
        Connection::Trusted trusted(c);
        sqlite3_exec(c.get(), "ROLLBACK", nullptr, nullptr, nullptr);
    }
};

// ---------------------------------------------------------------------------------------------
// Reading

// A file read from `start` for the JSON reader, a megabyte at a time; `Tell` is the offset in the file.
class FileStream {
public:
    using Ch = char;

    FileStream(int fd, std::uint64_t start, std::function<void(std::uint64_t)> on_read = {})
        : fd_(fd), buffer_(kReadChunk + 1), next_read_(start), on_read_(std::move(on_read)) {
        base_ = start;
        current_ = buffer_.data();
        last_ = current_;
        fill();
    }

    Ch Peek() const { return *current_; }
    Ch Take() {
        const Ch c = *current_;
        if (current_ < last_) ++current_;
        else if (!eof_) fill();
        return c;
    }
    std::size_t Tell() const { return static_cast<std::size_t>(base_ + static_cast<std::uint64_t>(current_ - buffer_.data())); }

    // Not written to.
    Ch* PutBegin() { return nullptr; }
    void Put(Ch) {}
    void Flush() {}
    std::size_t PutEnd(Ch*) { return 0; }

private:
    void fill() {
        base_ = next_read_;
        std::size_t got = 0;
        while (got < kReadChunk) {
            const ssize_t n = ::pread(fd_, buffer_.data() + got, kReadChunk - got, static_cast<off_t>(next_read_ + got));
            if (n < 0 && errno == EINTR) continue;
            if (n < 0) throw std::runtime_error(system_error("cannot read the backup file"));
            if (n == 0) break;
            got += static_cast<std::size_t>(n);
        }
        next_read_ += got;
        current_ = buffer_.data();
        if (got < kReadChunk) {
            // The end: a NUL after the last byte tells the reader so.
            buffer_[got] = '\0';
            last_ = buffer_.data() + got;
            eof_ = true;
        } else {
            last_ = buffer_.data() + got - 1;
        }
        if (on_read_) on_read_(next_read_);
    }

    int fd_;
    std::vector<char> buffer_;
    std::uint64_t base_ = 0, next_read_ = 0;
    Ch* current_ = nullptr;
    Ch* last_ = nullptr;
    bool eof_ = false;
    std::function<void(std::uint64_t)> on_read_;
};

// The check reads every byte as UTF-8 and follows the shape; putting rows back reads their numbers
// exactly, from a file already checked.
constexpr unsigned kCheckFlags = rapidjson::kParseIterativeFlag | rapidjson::kParseValidateEncodingFlag;
constexpr unsigned kRowFlags =
    rapidjson::kParseIterativeFlag | rapidjson::kParseFullPrecisionFlag | rapidjson::kParseStopWhenDoneFlag;

// A restorable table as the database describes it.
struct TableInfo {
    std::string name;
    std::vector<std::string> columns;
    std::unordered_map<std::string, int> index;

    int column(std::string_view key) const {
        auto it = index.find(std::string(key));
        return it == index.end() ? -1 : it->second;
    }
};

std::vector<TableInfo> restorable_tables(sqlite3* db) {
    std::vector<TableInfo> out;
    sql::StmtPtr stmt = sql::prepare_one(db, "SELECT name FROM pragma_table_info(?1)");
    for (std::string_view table : kRestorableTables) {
        TableInfo info{std::string(table), {}, {}};
        sqlite3_bind_text(stmt.get(), 1, table.data(), static_cast<int>(table.size()), SQLITE_STATIC);
        int rc;
        while ((rc = sqlite3_step(stmt.get())) == SQLITE_ROW) {
            const auto* name = reinterpret_cast<const char*>(sqlite3_column_text(stmt.get(), 0));
            info.index.emplace(name ? name : "", static_cast<int>(info.columns.size()));
            info.columns.emplace_back(name ? name : "");
        }
        if (rc != SQLITE_DONE) sql::throw_engine_error(db);
        sqlite3_reset(stmt.get());
        out.push_back(std::move(info));
    }
    return out;
}

// What the check learned of one restorable table in the document.
struct TableRows {
    std::vector<std::uint64_t> arrays;  // where each of its arrays starts in the file
    std::uint64_t rows = 0;             // rows to put back
    int first_row = -1;                 // the order in which its first row came
};

// The first pass: follows the whole document for its shape (the refusal checks) and checks each row
// of a restorable table against its columns, noting where each table's rows are.
class Checker : public rapidjson::BaseReaderHandler<rapidjson::UTF8<>, Checker> {
public:
    enum class Kind { None, Object, Array, Other };

    Checker(const std::vector<TableInfo>& tables, const FileStream& stream) : tables_(tables), stream_(stream) {}

    Kind root = Kind::None;
    bool version_empty = true;
    Kind tables_kind = Kind::None;
    std::optional<std::string> row_error;
    std::map<const TableInfo*, TableRows> found;

    bool Null() { return scalar(true, nullptr); }
    bool Bool(bool b) { return scalar(!b, nullptr); }
    bool Int(int i) { return scalar(i == 0, nullptr); }
    bool Uint(unsigned u) { return scalar(u == 0, nullptr); }
    bool Int64(std::int64_t i) { return scalar(i == 0, nullptr); }
    bool Uint64(std::uint64_t u) { return scalar(u == 0, nullptr); }
    bool Double(double d) { return scalar(d == 0, nullptr); }
    bool String(const char* s, rapidjson::SizeType n, bool) {
        const std::string_view text(s, n);
        return scalar(n == 0, &text);
    }
    bool Key(const char* s, rapidjson::SizeType n, bool) {
        key_.assign(s, n);
        if (!stack_.empty() && stack_.back().role == Role::Row) {
            ++row_.members;
            if (!row_.problem && row_.table->column(key_) < 0) row_.problem = "no column " + key_;
        }
        return true;
    }
    bool StartObject() { return start(true); }
    bool StartArray() { return start(false); }
    bool EndObject(rapidjson::SizeType) { return end(); }
    bool EndArray(rapidjson::SizeType) { return end(); }

private:
    enum class Role { Root, Tables, Rows, Row, Skip };
    struct Frame {
        Role role;
        const TableInfo* table = nullptr;
    };
    struct RowState {
        const TableInfo* table = nullptr;
        int members = 0;
        std::optional<std::string> problem;
        std::optional<std::string> setting_key;
    };

    const TableInfo* restorable(const std::string& name) const {
        for (const TableInfo& t : tables_)
            if (t.name == name) return &t;
        return nullptr;
    }

    void fail_row(const TableInfo* table, const std::string& problem) {
        if (!row_error) row_error = "Error restoring " + table->name + ": " + problem;
    }

    bool scalar(bool empty, const std::string_view* text) {
        if (stack_.empty()) {
            root = Kind::Other;
            return true;
        }
        const Frame& top = stack_.back();
        switch (top.role) {
        case Role::Root:
            if (key_ == "version") version_empty = empty;
            else if (key_ == "tables") tables_kind = Kind::Other;
            break;
        case Role::Rows:
            fail_row(top.table, "a row is not a record");
            break;
        case Role::Row:
            if (text && key_ == "key") row_.setting_key = std::string(*text);
            break;
        default:
            break;
        }
        return true;
    }

    bool start(bool object) {
        if (stack_.empty()) {
            root = object ? Kind::Object : Kind::Array;
            stack_.push_back({object ? Role::Root : Role::Skip});
            return true;
        }
        const Frame top = stack_.back();
        Frame next{Role::Skip};
        switch (top.role) {
        case Role::Root:
            if (key_ == "version") version_empty = false;
            else if (key_ == "tables") {
                tables_kind = object ? Kind::Object : Kind::Other;
                if (object) next.role = Role::Tables;
            }
            break;
        case Role::Tables:
            if (!object) {
                if (const TableInfo* table = restorable(key_)) {
                    // The iterative reader reports an array at its opening bracket.
                    found[table].arrays.push_back(stream_.Tell());
                    next = {Role::Rows, table};
                }
            }
            break;
        case Role::Rows:
            if (object) {
                row_ = RowState{};
                row_.table = top.table;
                next = {Role::Row, top.table};
            } else {
                fail_row(top.table, "a row is not a record");
            }
            break;
        default:
            break;
        }
        stack_.push_back(next);
        return true;
    }

    bool end() {
        const Frame frame = stack_.back();
        stack_.pop_back();
        if (frame.role != Role::Row) return true;
        // A row of this installation's own settings is passed over before any check.
        if (frame.table->name == "settings" && row_.setting_key && is_installation_setting(*row_.setting_key))
            return true;
        if (row_.members == 0) fail_row(frame.table, "a row is not a record");
        else if (row_.problem) fail_row(frame.table, *row_.problem);
        else {
            TableRows& rows = found[frame.table];
            if (rows.rows++ == 0) rows.first_row = next_first_++;
        }
        return true;
    }

    const std::vector<TableInfo>& tables_;
    const FileStream& stream_;
    std::vector<Frame> stack_;
    std::string key_;
    RowState row_;
    int next_first_ = 0;
};

// One column's value of the row being put back.
struct Value {
    enum class Kind { Null, Integer, Real, Text } kind = Kind::Null;
    std::int64_t integer = 0;
    double real = 0;
    std::string text;
};

// The second pass over one table's array: each row becomes one insert-or-ignore that names the
// row's members as columns, in the row's order, with its values bound.
class Inserter : public rapidjson::BaseReaderHandler<rapidjson::UTF8<>, Inserter> {
public:
    Inserter(sqlite3* db, const TableInfo& table, std::uint64_t& records, const std::function<void()>& report)
        : db_(db), table_(table), values_(table.columns.size()), slot_(table.columns.size(), -1), records_(records),
          report_(report) {}

    bool Null() { return capture_ ? capture_->Null() : put(Value::Kind::Null); }
    bool Bool(bool b) { return capture_ ? capture_->Bool(b) : put_integer(b ? 1 : 0); }
    bool Int(int i) { return capture_ ? capture_->Int(i) : put_integer(i); }
    bool Uint(unsigned u) { return capture_ ? capture_->Uint(u) : put_integer(u); }
    bool Int64(std::int64_t i) { return capture_ ? capture_->Int64(i) : put_integer(i); }
    bool Uint64(std::uint64_t u) {
        if (capture_) return capture_->Uint64(u);
        if (u <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))
            return put_integer(static_cast<std::int64_t>(u));
        return put_real(static_cast<double>(u));
    }
    bool Double(double d) {
        if (capture_) return capture_->Double(d);
        // As the interface's values bind: an integral number as INTEGER.
        if (std::trunc(d) == d && d >= -9223372036854775808.0 && d < 9223372036854775808.0)
            return put_integer(static_cast<std::int64_t>(d));
        return put_real(d);
    }
    bool String(const char* s, rapidjson::SizeType n, bool copy) {
        if (capture_) return capture_->String(s, n, copy);
        Value& v = current();
        v.kind = Value::Kind::Text;
        v.text.assign(s, n);
        return true;
    }
    bool Key(const char* s, rapidjson::SizeType n, bool copy) {
        if (capture_) return capture_->Key(s, n, copy);
        const std::string_view key(s, n);
        // Rows of one table mostly name the same members in the same order.
        const std::size_t at = order_.size();
        if (at < last_order_.size() && table_.columns[last_order_[at]] == key) column_ = last_order_[at];
        else column_ = table_.column(key);
        if (column_ < 0) {
            // Only a row of this installation's own settings may get here; it is passed over.
            if (!unknown_) unknown_ = std::string(key);
            return true;
        }
        if (slot_[column_] < 0) {
            slot_[column_] = static_cast<int>(order_.size());
            order_.push_back(column_);
        }
        return true;
    }
    bool StartObject() { return start(true); }
    bool StartArray() { return start(false); }
    bool EndObject(rapidjson::SizeType n) {
        if (capture_) return end_capture(capture_->EndObject(n));
        if (--depth_ == 1) insert_row();
        return true;
    }
    bool EndArray(rapidjson::SizeType n) {
        if (capture_) return end_capture(capture_->EndArray(n));
        --depth_;
        return true;
    }

    // Puts back the rows still gathered.
    void flush() {
        if (batch_rows_ == 0) return;
        sqlite3_stmt* stmt = statement(batch_rows_);
        const std::size_t count = batch_rows_ * batch_order_.size();
        for (std::size_t i = 0; i < count; ++i) {
            const Value& v = batch_[i];
            const int at = static_cast<int>(i + 1);
            switch (v.kind) {
            case Value::Kind::Null: sqlite3_bind_null(stmt, at); break;
            case Value::Kind::Integer: sqlite3_bind_int64(stmt, at, v.integer); break;
            case Value::Kind::Real: sqlite3_bind_double(stmt, at, v.real); break;
            case Value::Kind::Text:
                sqlite3_bind_text64(stmt, at, v.text.data(), v.text.size(), SQLITE_STATIC, SQLITE_UTF8);
                break;
            }
        }
        const int rc = sqlite3_step(stmt);
        sqlite3_reset(stmt);
        if (rc != SQLITE_DONE)
            throw sql::Error(sqlite3_extended_errcode(db_), "Error restoring " + table_.name + ": " + sqlite3_errmsg(db_));
        const std::uint64_t before = records_;
        records_ += batch_rows_;
        batch_rows_ = 0;
        if (before / kRowsPerReport != records_ / kRowsPerReport) report_();
    }

private:
    using CaptureWriter = rapidjson::Writer<rapidjson::StringBuffer>;

    Value& current() { return column_ < 0 ? scratch_ : values_[static_cast<std::size_t>(column_)]; }
    bool put(Value::Kind kind) {
        current().kind = kind;
        return true;
    }
    bool put_integer(std::int64_t i) {
        Value& v = current();
        v.kind = Value::Kind::Integer;
        v.integer = i;
        return true;
    }
    bool put_real(double d) {
        Value& v = current();
        v.kind = Value::Kind::Real;
        v.real = d;
        return true;
    }

    bool start(bool object) {
        if (depth_ == 2) {
            // A list or record as a column's value goes in as its JSON text.
            capture_text_.Clear();
            capture_ = std::make_unique<CaptureWriter>(capture_text_);
            capture_depth_ = 0;
        }
        if (capture_) {
            ++capture_depth_;
            return object ? capture_->StartObject() : capture_->StartArray();
        }
        ++depth_;
        if (depth_ == 2) {
            for (int c : order_) slot_[c] = -1;
            order_.clear();
            unknown_.reset();
            column_ = -1;
        }
        return true;
    }

    bool end_capture(bool ok) {
        if (--capture_depth_ > 0) return ok;
        Value& v = current();
        v.kind = Value::Kind::Text;
        v.text.assign(capture_text_.GetString(), capture_text_.GetSize());
        capture_.reset();
        return ok;
    }

    // One statement puts back a run of rows with the same members: far fewer statements (each of
    // which makes the search index write out what it gathered) than one per row.
    sqlite3_stmt* statement(std::size_t rows) {
        std::string key;
        key.reserve(batch_order_.size() * 2 + 4);
        for (int c : batch_order_) {
            key.push_back(static_cast<char>(c & 0xFF));
            key.push_back(static_cast<char>(c >> 8));
        }
        key.append(std::to_string(rows));
        auto it = statements_.find(key);
        if (it != statements_.end()) return it->second.get();
        // Column names were checked against the table's own columns; only those are written here.
        std::string sql = "INSERT OR IGNORE INTO " + quoted_name(table_.name) + " (";
        std::string marks = "(";
        for (std::size_t k = 0; k < batch_order_.size(); ++k) {
            sql += (k ? ", " : "") + quoted_name(table_.columns[static_cast<std::size_t>(batch_order_[k])]);
            marks += k ? ", ?" : "?";
        }
        marks += ")";
        sql += ") VALUES ";
        for (std::size_t r = 0; r < rows; ++r) sql += (r ? ", " : "") + marks;
        return statements_.emplace(key, sql::prepare_one(db_, sql)).first->second.get();
    }

    void insert_row() {
        if (table_.name == "settings") {
            const int key = table_.column("key");
            if (key >= 0 && slot_[key] >= 0 && values_[key].kind == Value::Kind::Text &&
                is_installation_setting(values_[key].text))
                return;
        }
        // The check before the transaction refused such rows; the file may not have changed since.
        if (unknown_ || order_.empty())
            throw std::runtime_error("the backup file changed while it was read");
        if (batch_rows_ > 0 && order_ != batch_order_) flush();
        if (batch_rows_ == 0) {
            batch_order_ = order_;
            batch_limit_ = std::clamp<std::size_t>(kMaxBoundValues / order_.size(), 1, kMaxRowsPerStatement);
        }
        const std::size_t width = order_.size();
        if (batch_.size() < (batch_rows_ + 1) * width) batch_.resize((batch_rows_ + 1) * width);
        for (std::size_t k = 0; k < width; ++k) {
            Value& from = values_[static_cast<std::size_t>(order_[k])];
            Value& to = batch_[batch_rows_ * width + k];
            to.kind = from.kind;
            to.integer = from.integer;
            to.real = from.real;
            if (from.kind == Value::Kind::Text) std::swap(to.text, from.text);
        }
        last_order_ = order_;
        if (++batch_rows_ == batch_limit_) flush();
    }

    sqlite3* db_;
    const TableInfo& table_;
    std::vector<Value> values_;    // by column
    std::vector<int> slot_;        // by column: its place in the row's order, or -1
    std::vector<int> order_;       // the row's columns in its members' order
    std::vector<int> last_order_;  // the previous row's
    Value scratch_;                // a value that no column takes
    std::optional<std::string> unknown_;
    int column_ = -1;
    int depth_ = 0;  // 1 inside the table's array, 2 inside a row
    std::unique_ptr<CaptureWriter> capture_;
    rapidjson::StringBuffer capture_text_;
    int capture_depth_ = 0;
    std::map<std::string, sql::StmtPtr> statements_;
    std::vector<int> batch_order_;  // the members of the rows gathered
    std::vector<Value> batch_;      // their values, row after row
    std::size_t batch_rows_ = 0, batch_limit_ = 1;
    std::uint64_t& records_;
    const std::function<void()>& report_;
};

void run(sqlite3* db, const std::string& sql, const std::vector<std::string_view>& texts = {}) {
    sql::StmtPtr stmt = sql::prepare_one(db, sql);
    for (std::size_t k = 0; k < texts.size(); ++k)
        sqlite3_bind_text(stmt.get(), static_cast<int>(k + 1), texts[k].data(), static_cast<int>(texts[k].size()),
                          SQLITE_STATIC);
    sql::run(db, stmt.get());
}

bool table_exists(sqlite3* db, std::string_view name) {
    sql::StmtPtr stmt = sql::prepare_one(db, "SELECT 1 FROM sqlite_master WHERE type = 'table' AND name = ?1");
    sqlite3_bind_text(stmt.get(), 1, name.data(), static_cast<int>(name.size()), SQLITE_STATIC);
    return sqlite3_step(stmt.get()) == SQLITE_ROW;
}

// Removes a table's rows; the settings of this installation stay.
void remove_rows(sqlite3* db, const TableInfo& table) {
    if (table.name != "settings") return run(db, "DELETE FROM " + quoted_name(table.name));
    run(db,
        "DELETE FROM settings WHERE NOT (key IN (?1, ?2) OR substr(key, 1, length(?3)) = ?3 OR "
        "substr(key, 1, length(?4)) = ?4)",
        {kInstallationKeys[0], kInstallationKeys[1], kInstallationPrefixes[0], kInstallationPrefixes[1]});
}

// An index made by the schema (not by a constraint), which a restore may build again.
struct IndexDef {
    std::string name;
    std::string sql;
    bool unique = false;
    bool uid_only = false;  // unique over the uid column alone, the whole table
};

std::vector<IndexDef> indexes_of(sqlite3* db, const std::string& table) {
    sql::StmtPtr stmt = sql::prepare_one(
        db,
        "SELECT l.name, l.\"unique\", l.partial, m.sql, (SELECT group_concat(name) FROM pragma_index_info(l.name)) "
        "FROM pragma_index_list(?1) l JOIN sqlite_master m ON m.type = 'index' AND m.name = l.name "
        "WHERE l.origin = 'c' AND m.sql IS NOT NULL");
    sqlite3_bind_text(stmt.get(), 1, table.data(), static_cast<int>(table.size()), SQLITE_STATIC);
    std::vector<IndexDef> out;
    int rc;
    const auto text = [&](int c) {
        const auto* p = reinterpret_cast<const char*>(sqlite3_column_text(stmt.get(), c));
        return std::string(p ? p : "");
    };
    while ((rc = sqlite3_step(stmt.get())) == SQLITE_ROW) {
        IndexDef def{text(0), text(3), sqlite3_column_int(stmt.get(), 1) == 1, false};
        def.uid_only = def.unique && sqlite3_column_int(stmt.get(), 2) == 0 && text(4) == "uid";
        out.push_back(std::move(def));
    }
    if (rc != SQLITE_DONE) sql::throw_engine_error(db);
    return out;
}

// The connection's page cache, set for a while and put back as it was when the owner goes.
class CacheSize {
public:
    explicit CacheSize(Connection& c) : c_(c), before_(current()) {}
    ~CacheSize() {
        try {
            restore();
        } catch (const std::exception&) {
            // The connection keeps the other size; nothing depends on it.
        }
    }
    CacheSize(const CacheSize&) = delete;
    CacheSize& operator=(const CacheSize&) = delete;

    void set(std::int64_t pages) { run(c_.get(), "PRAGMA cache_size = " + std::to_string(pages)); }
    void restore() { set(before_); }

private:
    // As set: pages, or a negative size in KiB.
    std::int64_t current() {
        sql::StmtPtr stmt = sql::prepare_one(c_.get(), "PRAGMA cache_size");
        return sqlite3_step(stmt.get()) == SQLITE_ROW ? sqlite3_column_int64(stmt.get(), 0) : -2000;
    }

    Connection& c_;
    std::int64_t before_;
};

// Commits; a reference left dangling is named with its table and row before all is undone.
void commit(sqlite3* db) {
    sql::StmtPtr stmt = sql::prepare_one(db, "COMMIT");
    const int rc = sqlite3_step(stmt.get());
    if (rc == SQLITE_DONE) return;
    const int code = sqlite3_extended_errcode(db);
    std::string text = sqlite3_errmsg(db);
    if (code == SQLITE_CONSTRAINT_FOREIGNKEY && !sqlite3_get_autocommit(db)) {
        sql::StmtPtr check = sql::prepare_one(db, "SELECT \"table\", rowid, parent FROM pragma_foreign_key_check LIMIT 1");
        if (sqlite3_step(check.get()) == SQLITE_ROW) {
            const auto* table = reinterpret_cast<const char*>(sqlite3_column_text(check.get(), 0));
            const auto* parent = reinterpret_cast<const char*>(sqlite3_column_text(check.get(), 2));
            text = "Error restoring " + std::string(table ? table : "?") + ": row " +
                   std::to_string(sqlite3_column_int64(check.get(), 1)) + " points at a row of " +
                   (parent ? parent : "?") + " that is not there (" + text + ")";
        }
    }
    throw sql::Error(code, text);
}

}  // namespace

bool is_installation_setting(std::string_view key) {
    for (std::string_view k : kInstallationKeys)
        if (key == k) return true;
    for (std::string_view p : kInstallationPrefixes)
        if (key.substr(0, p.size()) == p) return true;
    return false;
}

bool is_secret_setting(std::string_view key) {
    return std::find(kSecretKeys.begin(), kSecretKeys.end(), key) != kSecretKeys.end();
}

std::string file_name(std::string_view date) {
    std::string time(date.substr(11, 8));
    std::replace(time.begin(), time.end(), ':', '-');
    return "pos_backup_" + std::string(date.substr(0, 10)) + "_" + time + ".json";
}

std::string now_date() { return utc_text(std::chrono::system_clock::now()); }

bool is_date(std::string_view text) {
    constexpr std::string_view form = "dddd-dd-ddTdd:dd:dd.dddZ";
    if (text.size() != form.size()) return false;
    for (std::size_t i = 0; i < form.size(); ++i) {
        const bool digit = text[i] >= '0' && text[i] <= '9';
        if (form[i] == 'd' ? !digit : text[i] != form[i]) return false;
    }
    return true;
}

Written write_document(Connection& reader, const std::string& date, int fd,
                       const std::function<void(int tables)>& started, const Progress& progress) {
    Connection::Trusted trusted(reader);
    sqlite3* db = reader.get();
    ReadTransaction snapshot(reader);
    const std::vector<TableEntry> tables = backup_tables(db);
    if (started) started(static_cast<int>(tables.size()));
    Output out(fd);
    std::string& head = out.text();
    head.append("{\n  \"version\": ");
    append_json_string(head, kVersion);
    head.append(",\n  \"date\": ");
    append_json_string(head, date);
    head.append(",\n  \"app\": ");
    append_json_string(head, kApp);
    head.append(",\n  \"tables\": {");
    for (std::size_t i = 0; i < tables.size(); ++i) {
        out.text().append(i == 0 ? "\n" : ",\n");
        write_table(db, tables[i], out);
        if (progress) progress(i + 1, tables.size());
    }
    out.text().append(tables.empty() ? "}\n}" : "\n  }\n}");
    out.flush();
    return {out.bytes(), static_cast<int>(tables.size())};
}

Restored restore_document(Connection& writer, int fd, const Progress& checking, const Progress& replacing) {
    Connection::Trusted trusted(writer);
    sqlite3* db = writer.get();
    struct stat info{};
    if (::fstat(fd, &info) != 0) throw std::runtime_error(system_error("cannot read the backup file"));
    const auto size = static_cast<std::uint64_t>(info.st_size);

    // A leading byte-order mark is not part of the document.
    std::uint64_t start = 0;
    unsigned char mark[3] = {};
    if (::pread(fd, mark, 3, 0) == 3 && mark[0] == 0xEF && mark[1] == 0xBB && mark[2] == 0xBF) start = 3;

    const std::vector<TableInfo> tables = restorable_tables(db);
    FileStream whole(fd, start, [&](std::uint64_t read) {
        if (checking) checking(std::min(read, size), size);
    });
    Checker check(tables, whole);
    rapidjson::Reader reader;
    if (reader.Parse<kCheckFlags>(whole, check).IsError()) throw Refused(std::string(kRefuseNotJson));
    if (check.root == Checker::Kind::Other) throw Refused(std::string(kRefuseNotDocument));
    if (check.root == Checker::Kind::Array || check.version_empty) throw Refused(std::string(kRefuseNoVersion));
    if (check.tables_kind != Checker::Kind::Object) throw Refused(std::string(kRefuseNoTables));
    if (check.row_error) throw Refused(*check.row_error);

    // The core tables in their order, then the others in the order their rows came.
    std::vector<const TableInfo*> plan;
    for (std::string_view name : kCoreRestoreOrder)
        for (const auto& [table, rows] : check.found)
            if (table->name == name && rows.rows > 0) plan.push_back(table);
    std::vector<std::pair<int, const TableInfo*>> rest;
    for (const auto& [table, rows] : check.found)
        if (rows.rows > 0 &&
            std::find(kCoreRestoreOrder.begin(), kCoreRestoreOrder.end(), table->name) == kCoreRestoreOrder.end())
            rest.emplace_back(rows.first_row, table);
    std::sort(rest.begin(), rest.end());
    for (const auto& [order, table] : rest) plan.push_back(table);
    if (plan.empty()) return {};

    std::uint64_t total = 0;
    for (const TableInfo* t : plan) total += check.found[t].rows;
    std::uint64_t records = 0;
    const std::function<void()> report = [&] {
        if (replacing) replacing(records, total);
    };

    // Puts back one table's rows from every array of it in the file.
    const auto insert_rows = [&](const TableInfo& table) {
        for (std::uint64_t at : check.found[&table].arrays) {
            FileStream part(fd, at);
            if (part.Peek() != '[') throw std::runtime_error("the backup file changed while it was read");
            Inserter insert(db, table, records, report);
            rapidjson::Reader rows;
            if (rows.Parse<kRowFlags>(part, insert).IsError())
                throw std::runtime_error("the backup file changed while it was read");
            insert.flush();
        }
    };

    // An index is built with a small page cache: its sort takes as much memory again as the cache
    // allows, on top of the cache itself.
    CacheSize cache(writer);
    const auto build = [&](const IndexDef& index) {
        cache.set(kIndexCachePages);
        run(db, index.sql);
        cache.restore();
    };
    // The derived tables are filled again once their sources are back, rather than row by row.
    const bool refill = std::any_of(plan.begin(), plan.end(), [](const TableInfo* t) {
        return std::find(kDerivedSources.begin(), kDerivedSources.end(), t->name) != kDerivedSources.end();
    }) && table_exists(db, kDerivedPause);
    writer.run_own("BEGIN IMMEDIATE");
    try {
        // Rows point at rows of tables put back later: references are checked once, at the end.
        writer.run_own("PRAGMA defer_foreign_keys = ON");
        if (refill) run(db, "INSERT INTO " + quoted_name(kDerivedPause) + " (reason) VALUES ('restore')");
        // Children before parents, so no removal looks through a large child table for its rows.
        // A table's own indexes go while it is emptied and are built again from its new rows in one
        // sorted pass each; a unique one that decides which rows the conflict rule skips comes back
        // at once, but for a uid index, which is tried after the table's rows.
        std::map<const TableInfo*, std::vector<IndexDef>> rebuilt;
        for (auto it = plan.rbegin(); it != plan.rend(); ++it) {
            const TableInfo& table = **it;
            std::vector<IndexDef> indexes = indexes_of(db, table.name);
            for (const IndexDef& index : indexes) run(db, "DROP INDEX " + quoted_name(index.name));
            remove_rows(db, table);
            for (IndexDef& index : indexes) {
                if (index.unique && !index.uid_only) run(db, index.sql);
                else rebuilt[&table].push_back(std::move(index));
            }
        }
        for (const TableInfo* table : plan) {
            writer.run_own("SAVEPOINT restore_table");
            const std::uint64_t before = records;
            insert_rows(*table);
            for (const IndexDef& index : rebuilt[table]) {
                if (!index.uid_only) continue;
                try {
                    build(index);
                } catch (const sql::Error& e) {
                    if ((e.code() & 0xFF) != SQLITE_CONSTRAINT) throw;
                    // Rows share a uid: the table goes in again with the index in place, so the
                    // conflict rule skips them as it would have.
                    writer.run_own("ROLLBACK TO restore_table");
                    records = before;
                    run(db, index.sql);
                    insert_rows(*table);
                }
            }
            writer.run_own("RELEASE restore_table");
        }
        for (const auto& [table, indexes] : rebuilt)
            for (const IndexDef& index : indexes)
                if (!index.uid_only) build(index);
        if (refill) {
            for (const DerivedTable& derived : kDerivedTables) {
                const std::string name(derived.table);
                std::vector<IndexDef> indexes = indexes_of(db, name);
                for (const IndexDef& index : indexes) run(db, "DROP INDEX " + quoted_name(index.name));
                run(db, "DELETE FROM " + quoted_name(name));
                run(db, "INSERT INTO " + quoted_name(name) + " SELECT * FROM " + quoted_name(derived.source));
                for (const IndexDef& index : indexes) build(index);
            }
            run(db, "DELETE FROM " + quoted_name(kDerivedPause));
        }
        commit(db);
    } catch (...) {
        if (!sqlite3_get_autocommit(db)) sqlite3_exec(db, "ROLLBACK", nullptr, nullptr, nullptr);
        throw;
    }
    report();
    return {static_cast<int>(plan.size()), records};
}

}  // namespace pos::backup
