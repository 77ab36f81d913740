// A big shop through the SQL service and through SQLite alone, on the same file: lookups by code,
// product searches and pages, the whole product list, a 5-line sale written as one batch, a
// month's profit figures and the smart alerts' unsold-stock check. Each operation runs both ways
// and the closing table gives the two median times and their ratio.
//
// Size: BENCH_PRODUCTS (default 100,000; two selling units each) and BENCH_INVOICES (default
// 200,000 of five lines: 1,000,000 lines). BENCH_KEEP_DATA=<folder> seeds that data folder and
// keeps it (for the screen measurements); with --seed-only nothing else runs. The seeded shop
// has setup done, an open shift and the administrator's PIN 1111.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <future>
#include <iomanip>
#include <iostream>
#include <map>
#include <sstream>

#include "paths.h"
#include "sql_service.h"
#include "sql_statement.h"

namespace {

using pos::json;

long env_number(const char* name, long fallback) {
    const char* v = std::getenv(name);
    return v && *v ? std::strtol(v, nullptr, 10) : fallback;
}

const long kProducts = env_number("BENCH_PRODUCTS", 100'000);
const long kInvoices = env_number("BENCH_INVOICES", 200'000);
constexpr int kLinesPerInvoice = 5;

pos::SqlService* g_sql = nullptr;

json call(const std::string& op, json args) {
    std::promise<pos::Answer> answer;
    auto future = answer.get_future();
    g_sql->call(op, args, pos::CallOrigin{"main", true}, [&answer](pos::Answer a) { answer.set_value(std::move(a)); });
    pos::Answer a = future.get();
    if (!a.ok) {
        std::cerr << op << " failed: " << a.value.dump() << "\n";
        std::abort();
    }
    return a.value;
}

json host_select(const std::string& query, const json& values) {
    return call("select", {{"db", "sqlite:pos.db"}, {"query", query}, {"values", values}});
}

// The same statements on a connection of our own: prepared once, bound, stepped, every column
// read. What the engine costs without the service around it.
class Direct {
public:
    explicit Direct(const std::filesystem::path& file) {
        sqlite3* raw = nullptr;
        if (sqlite3_open_v2(file.c_str(), &raw, SQLITE_OPEN_READWRITE, nullptr) != SQLITE_OK) std::abort();
        db_.reset(raw);
        // The service's own connection settings.
        sqlite3_busy_timeout(db_.get(), 5000);
        exec("PRAGMA foreign_keys = ON");
        exec("PRAGMA cache_size = -32768");
    }
    // Runs one statement; gives the number of values read (so nothing is optimised away).
    std::size_t run(const std::string& sql, const json& values) {
        sqlite3_stmt* s = statement(sql);
        pos::sql::bind_values(db_.get(), s, values);
        std::size_t read = 0;
        int rc;
        while ((rc = sqlite3_step(s)) == SQLITE_ROW) {
            const int n = sqlite3_column_count(s);
            for (int i = 0; i < n; ++i) {
                switch (sqlite3_column_type(s, i)) {
                case SQLITE_INTEGER: read += sqlite3_column_int64(s, i) != 0; break;
                case SQLITE_FLOAT: read += sqlite3_column_double(s, i) != 0; break;
                case SQLITE_TEXT: read += std::string(reinterpret_cast<const char*>(sqlite3_column_text(s, i))).size(); break;
                default: ++read;
                }
            }
        }
        if (rc != SQLITE_DONE) pos::sql::throw_engine_error(db_.get());
        sqlite3_reset(s);
        sqlite3_clear_bindings(s);
        return read;
    }
    std::int64_t last_insert_id() const { return sqlite3_last_insert_rowid(db_.get()); }
    void exec(const char* sql) { sqlite3_exec(db_.get(), sql, nullptr, nullptr, nullptr); }

private:
    sqlite3_stmt* statement(const std::string& sql) {
        auto it = cache_.find(sql);
        if (it == cache_.end()) it = cache_.emplace(sql, pos::sql::prepare_one(db_.get(), sql)).first;
        return it->second.get();
    }
    pos::sql::DbPtr db_;
    std::map<std::string, pos::sql::StmtPtr> cache_;
};

Direct* g_direct = nullptr;

// Fills the migrated file straight through SQLite, in one transaction.
void seed(const std::filesystem::path& file) {
    sqlite3* raw = nullptr;
    sqlite3_open(file.c_str(), &raw);
    pos::sql::DbPtr db(raw);
    std::string script = R"(
PRAGMA synchronous = OFF;
BEGIN;
INSERT INTO categories (name_ar, name_en) VALUES ('مشروبات', 'Drinks'), ('معلبات', 'Cans'), ('منظفات', 'Cleaning');
WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < @PRODUCTS@)
INSERT INTO products (name_ar, name_en, sku, barcode, category_id, cost_price, sell_price, stock_qty, unit)
SELECT 'منتج رقم ' || i, 'Product ' || i, 'SKU' || i, printf('62%011d', i), 1 + i % 3,
       1 + (i % 50), 1.5 + (i % 50), 1000, 'piece' FROM n;
INSERT INTO product_units (product_id, unit_name, unit_name_en, barcode, conversion_factor, sell_price, cost_price,
                           is_base_unit, is_default, sort_order)
SELECT id, 'حبة', 'piece', barcode, 1, sell_price, cost_price, 1, 1, 0 FROM products;
INSERT INTO product_units (product_id, unit_name, unit_name_en, barcode, conversion_factor, sell_price, cost_price,
                           is_base_unit, is_default, sort_order)
SELECT id, 'كرتونة', 'box', printf('63%011d', id), 12, sell_price * 12, cost_price * 12, 0, 0, 1 FROM products;
WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < @INVOICES@)
INSERT INTO invoices (invoice_number, subtotal, total, profit, payment_method, status, shift_id, user_id, created_at)
SELECT 'INV-' || (1700000000000 + i), 50, 50, 12, 'cash', CASE WHEN i % 40 = 0 THEN 'returned' ELSE 'completed' END,
       1, 1, datetime('2025-01-01', '+' || (i * 525600 / @INVOICES@) || ' minutes') FROM n;
WITH RECURSIVE n(i) AS (SELECT 0 UNION ALL SELECT i + 1 FROM n WHERE i < @LINES@ - 1)
INSERT INTO invoice_items (invoice_id, product_id, product_name, quantity, unit_price, cost_price, total, profit)
SELECT 1 + i / 5, 1 + (i * 7919) % @PRODUCTS@, 'منتج', 1, 10, 7.6, 10, 2.4 FROM n;
INSERT INTO expenses (title, amount, category, created_at)
SELECT 'مصروف', 100, 'rent', date('2025-01-01', '+' || (id % 365) || ' days') FROM invoices WHERE id % 500 = 0;
INSERT INTO shifts (user_id, opening_cash, status) VALUES (1, 0, 'open');
INSERT OR REPLACE INTO settings (key, value) VALUES ('setup_completed', 'true'), ('tour_completed', 'true');
UPDATE users SET pin = '1111' WHERE id = 1;
COMMIT;
)";
    const auto put = [&script](const std::string& key, long value) {
        for (std::size_t at; (at = script.find(key)) != std::string::npos;) script.replace(at, key.size(), std::to_string(value));
    };
    put("@PRODUCTS@", kProducts);
    put("@INVOICES@", kInvoices);
    put("@LINES@", kInvoices * kLinesPerInvoice);
    pos::sql::execute_script(db.get(), script);
}

// ------------------------------------------------------------------ the operations

struct Query {
    const char* name;
    std::string sql;
    json values;
};

const std::string kProductSelect =
    "SELECT p.*, c.name_ar AS category_name FROM products p LEFT JOIN categories c ON c.id = p.category_id";
const std::string kLike = "(p.name_ar LIKE $1 OR p.name_en LIKE $1 OR p.barcode LIKE $1 OR p.sku LIKE $1)";
// The search through the trigram index, as the interface sends it.
const std::string kIndexed =
    "SELECT p.*, c.name_ar AS category_name FROM products_fts f JOIN products p ON p.id = f.rowid "
    "LEFT JOIN categories c ON c.id = p.category_id WHERE " + kLike + " AND products_fts MATCH $2 ORDER BY f.rowid DESC";

std::string code(const char* prefix, long i) {
    char out[32];
    std::snprintf(out, sizeof out, "%s%011ld", prefix, i);
    return out;
}

std::vector<Query> queries() {
    const std::string last_day = "2025-12-31 00:00:00";
    return {
        {"product by barcode", kProductSelect + " WHERE p.barcode = $1 LIMIT 1", json::array({code("62", kProducts / 2 + 1)})},
        {"unit by barcode",
         "SELECT u.*, p.name_ar AS product_name, p.stock_qty FROM product_units u JOIN products p ON p.id = u.product_id "
         "WHERE u.barcode = $1 AND u.barcode != '' LIMIT 1",
         json::array({code("63", kProducts / 3 + 1)})},
        {"list page (120)", kProductSelect + " ORDER BY p.id DESC LIMIT 120", json::array()},
        {"search 3 letters, page (120)", kIndexed + " LIMIT 120", json::array({"%منت%", "\"منت\""})},
        {"search 3 letters, whole answer", kIndexed, json::array({"%999%", "\"999\""})},
        {"search by LIKE alone, whole answer", kProductSelect + " WHERE " + kLike + " ORDER BY p.id DESC", json::array({"%999%"})},
        {"whole product list", kProductSelect + " ORDER BY p.id DESC", json::array()},
        {"month profit (date range)",
         "SELECT COALESCE(SUM(total), 0) AS revenue, COALESCE(SUM(profit), 0) AS gross_profit, COUNT(*) AS invoice_count, "
         "(SELECT COALESCE(SUM(amount), 0) FROM expenses WHERE created_at >= $1 AND created_at < $2) AS expenses "
         "FROM invoices WHERE status = 'completed' AND created_at >= $1 AND created_at < $2",
         json::array({"2025-03-01 00:00:00", "2025-04-01 00:00:00"})},
        {"month profit (date())",
         "SELECT COALESCE(SUM(total), 0) AS revenue, COALESCE(SUM(profit), 0) AS gross_profit, COUNT(*) AS invoice_count, "
         "(SELECT COALESCE(SUM(amount), 0) FROM expenses WHERE date(created_at) >= $1 AND date(created_at) <= $2) "
         "AS expenses FROM invoices WHERE status = 'completed' AND date(created_at) >= $1 AND date(created_at) <= $2",
         json::array({"2025-03-01", "2025-03-31"})},
        {"month profit by lines (date range)",
         "SELECT COALESCE(SUM(ii.total), 0) AS revenue, COALESCE(SUM(ii.profit), 0) AS profit "
         "FROM invoices i JOIN invoice_items ii ON ii.invoice_id = i.id "
         "WHERE i.status = 'completed' AND i.created_at >= $1 AND i.created_at < $2",
         json::array({"2025-03-01 00:00:00", "2025-04-01 00:00:00"})},
        {"unsold-stock alert check",
         "SELECT name_ar, stock_qty FROM products WHERE is_active = 1 AND stock_qty > 0 AND id NOT IN ("
         "SELECT ii.product_id FROM invoice_items ii JOIN invoices i ON i.id = ii.invoice_id "
         "WHERE i.created_at >= datetime($1, '-30 days') AND i.status = 'completed' AND ii.product_id IS NOT NULL) LIMIT 5",
         json::array({last_day})},
    };
}

// A 5-line sale: the invoice, and per line its row, the stock decrease and the stock log row.
json sale_statements(long sale) {
    json statements = json::array();
    statements.push_back({{"sql", "INSERT INTO invoices (invoice_number, subtotal, total, profit, payment_method, "
                                  "status, shift_id, user_id, is_held) VALUES ($1, 50, 50, 12, 'cash', 'completed', 1, 1, 0)"},
                          {"values", json::array({"INV-B" + std::to_string(sale)})}});
    for (int line = 0; line < kLinesPerInvoice; ++line) {
        const long product = 1 + (sale * 5 + line) * 131 % kProducts;
        statements.push_back({{"sql", "INSERT INTO invoice_items (invoice_id, product_id, product_name, quantity, "
                                      "unit_price, cost_price, discount, total, profit) "
                                      "VALUES ($1, $2, 'منتج', 1, 10, 7.6, 0, 10, 2.4)"},
                              {"values", json::array({json{{"$lastInsertId", 0}}, product})}});
        statements.push_back({{"sql", "UPDATE products SET stock_qty = stock_qty - $1, updated_at = datetime('now') "
                                      "WHERE id = $2"},
                              {"values", json::array({1, product})}});
        statements.push_back({{"sql", "INSERT INTO stock_log (product_id, change_qty, reason, reference_type, "
                                      "reference_id) VALUES ($1, $2, $3, 'invoice', $4)"},
                              {"values", json::array({product, -1, "sale (base ×1)", json{{"$lastInsertId", 0}}})},
                              {"ignoreErrors", true}});
    }
    return statements;
}

long g_sale = 0;  // invoice numbers stay unique across the library's repeated runs

void host_sale(benchmark::State& state) {
    for (auto _ : state) {
        json results = call("batch", {{"db", "sqlite:pos.db"}, {"statements", sale_statements(g_sale++)}});
        benchmark::DoNotOptimize(results);
    }
}

void direct_sale(benchmark::State& state) {
    for (auto _ : state) {
        const json statements = sale_statements(g_sale++);
        g_direct->exec("BEGIN");
        std::int64_t invoice = 0;
        for (const json& s : statements) {
            json values = s["values"];
            for (json& v : values)
                if (v.is_object()) v = invoice;
            g_direct->run(s["sql"].get<std::string>(), values);
            if (!invoice) invoice = g_direct->last_insert_id();
        }
        g_direct->exec("COMMIT");
    }
}

// ------------------------------------------------------------------ the closing table

// Keeps each run's median real time, by name.
class MedianReporter : public benchmark::ConsoleReporter {
public:
    std::map<std::string, double> ms;
    void ReportRuns(const std::vector<Run>& runs) override {
        ConsoleReporter::ReportRuns(runs);
        for (const Run& r : runs) {
            const std::string name = r.benchmark_name();
            const bool median = r.aggregate_name == "median";
            if (r.run_type == Run::RT_Iteration || median) {
                const std::string key = name.substr(0, name.find("_median"));
                const double value = r.GetAdjustedRealTime() * to_ms(r.time_unit);
                if (median || !ms.count(key)) ms[key] = value;
            }
        }
    }

private:
    static double to_ms(benchmark::TimeUnit u) {
        switch (u) {
        case benchmark::kNanosecond: return 1e-6;
        case benchmark::kMicrosecond: return 1e-3;
        case benchmark::kMillisecond: return 1;
        default: return 1e3;
        }
    }
};

std::string base_name(const std::string& full) {
    const std::size_t slash = full.find('/');
    return slash == std::string::npos ? full : full.substr(0, slash);
}

}  // namespace

int main(int argc, char** argv) {
    bool seed_only = false;
    for (int i = 1; i < argc; ++i)
        if (std::strcmp(argv[i], "--seed-only") == 0) seed_only = true;
    std::vector<char*> rest;
    for (int i = 0; i < argc; ++i)
        if (std::strcmp(argv[i], "--seed-only") != 0) rest.push_back(argv[i]);
    int rest_count = static_cast<int>(rest.size());
    benchmark::Initialize(&rest_count, rest.data());

    const char* keep = std::getenv("BENCH_KEEP_DATA");
    std::filesystem::path home;
    if (keep && *keep) {
        home = keep;
        std::filesystem::create_directories(home);
    } else {
        std::string tmpl = (std::filesystem::temp_directory_path() / "pos-bench-XXXXXX").string();
        home = mkdtemp(tmpl.data());
    }
    setenv("XDG_DATA_HOME", home.c_str(), 1);
    std::filesystem::remove(pos::paths::database_file());

    MedianReporter reporter;
    {
        pos::SqlService sql;
        g_sql = &sql;
        call("load", {{"db", "sqlite:pos.db"}});
        call("close", json::object());
        seed(pos::paths::database_file());
        call("load", {{"db", "sqlite:pos.db"}});
        const json counts = host_select("SELECT (SELECT COUNT(*) FROM products) AS products, "
                                        "(SELECT COUNT(*) FROM product_units) AS units, "
                                        "(SELECT COUNT(*) FROM invoice_items) AS lines",
                                        json::array());
        std::cerr << "seeded: " << counts.dump() << " in " << home << "\n";
        if (!seed_only) {
            Direct direct(pos::paths::database_file());
            g_direct = &direct;
            for (const Query& q : queries()) {
                benchmark::RegisterBenchmark((std::string(q.name) + "/host").c_str(), [q](benchmark::State& state) {
                    for (auto _ : state) benchmark::DoNotOptimize(host_select(q.sql, q.values));
                })->UseRealTime()->Unit(benchmark::kMicrosecond);
                benchmark::RegisterBenchmark((std::string(q.name) + "/sqlite").c_str(), [q](benchmark::State& state) {
                    for (auto _ : state) benchmark::DoNotOptimize(g_direct->run(q.sql, q.values));
                })->UseRealTime()->Unit(benchmark::kMicrosecond);
            }
            benchmark::RegisterBenchmark("5-line sale/host", host_sale)->UseRealTime()->Unit(benchmark::kMicrosecond);
            benchmark::RegisterBenchmark("5-line sale/sqlite", direct_sale)->UseRealTime()->Unit(benchmark::kMicrosecond);
            benchmark::RunSpecifiedBenchmarks(&reporter);
            g_direct = nullptr;
        }
        g_sql = nullptr;
    }
    benchmark::Shutdown();

    if (!seed_only) {
        std::map<std::string, std::pair<double, double>> pairs;
        std::vector<std::string> order;
        for (const Query& q : queries()) order.push_back(q.name);
        order.push_back("5-line sale");
        for (const auto& [name, value] : reporter.ms) {
            const std::string op = base_name(name);
            if (name.find("/host") != std::string::npos) pairs[op].first = value;
            if (name.find("/sqlite") != std::string::npos) pairs[op].second = value;
        }
        std::ostringstream table;
        table << "\n" << std::left << std::setw(40) << "operation" << std::right << std::setw(12) << "host ms"
              << std::setw(12) << "SQLite ms" << std::setw(10) << "ratio" << "\n";
        for (const std::string& op : order) {
            auto it = pairs.find(op);
            if (it == pairs.end()) continue;
            const auto [h, s] = it->second;
            table << std::left << std::setw(40) << op << std::right << std::fixed << std::setprecision(3) << std::setw(12)
                  << h << std::setw(12) << s << std::setprecision(1) << std::setw(10) << (s > 0 ? h / s : 0) << "\n";
        }
        std::cout << table.str() << std::flush;
    }
    if (!keep || !*keep) std::filesystem::remove_all(home);
    return 0;
}
