// A shop through the SQL service and through SQLite alone, on the same file: lookups by code,
// product searches and pages, the whole product list, a 5-line sale written as one batch, a
// month's profit figures and the smart alerts' unsold-stock check. Each operation runs both ways
// and the closing table gives the two median times and their ratio.
//
// Runs on the pos.db of the data folder that XDG_DATA_HOME names, seeded by bench/seedShop.ts
// (bench/bigShop.bench.ts does both; bash bench/run.sh runs it on the big shop). With
// SQL_BENCH_QUERIES naming a JSON file of [{name, sql, values}], it times those statements instead
// (the ones a screen sends, recorded by bench/backOffice.bench.ts) and no sale.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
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

// Times each statement twice, once as a blocking call into SqlService and once through Direct, a
// plain SQLite connection with cached prepared statements. main puts both behind global pointers
// that the benchmark functions read, so they must be set before RunSpecifiedBenchmarks and live
// until it returns. The reads come from a list of Query, while the sale is built anew for each
// iteration. MedianReporter collects the times under the full benchmark names, and main pairs them
// again by the text before the first slash and the /host or /sqlite after it.
long kProducts = 0;  // the highest product id of the file
// sale_statements also steps its product numbers by a literal 5, and the benchmark names say
// 5-line, so a change here has to reach those too.
constexpr int kLinesPerInvoice = 5;

// Borrowed from main's inner block and set back to null before the service is destroyed.
pos::SqlService* g_sql = nullptr;

// Turns the callback interface into a blocking call, so a timed iteration covers the whole round
// trip. The callback refers to the local promise, so this function must not return before the
// answer is there.
json call(const std::string& op, json args) {
    std::promise<pos::Answer> answer;
    auto future = answer.get_future();
    g_sql->call(op, args, pos::CallOrigin{"main", true}, [&answer](pos::Answer a) { answer.set_value(std::move(a)); });
    pos::Answer a = future.get();
    // Ending the program keeps a failed statement from being timed as if it were a fast one.
    if (!a.ok) {
        std::cerr << op << " failed: " << a.value.dump() << "\n";
        std::abort();
    }
    return a.json_value();
}

json host_select(const std::string& query, const json& values) {
    return call("select", {{"db", "sqlite:pos.db"}, {"query", query}, {"values", values}});
}

// The same statements on a connection of our own: prepared once, bound, stepped, every column
// read. What the engine costs without the service around it.
class Direct {
public:
    // Opened without the create flag, so a missing file aborts here instead of becoming a new
    // empty database.
    explicit Direct(const std::filesystem::path& file) {
        sqlite3* raw = nullptr;
        if (sqlite3_open_v2(file.c_str(), &raw, SQLITE_OPEN_READWRITE, nullptr) != SQLITE_OK) std::abort();
        db_.reset(raw);
        // The service's own connection settings.
        sqlite3_busy_timeout(db_.get(), 5000);
        // SQLite keeps this per connection and not in the file, so it has to be set here for the
        // inserts to pay for their reference checks.
        exec("PRAGMA foreign_keys = ON");
        // A negative size counts KiB rather than pages: 32768 KiB is 32 MiB.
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
                // The sum only has to depend on each value: a number other than zero adds 1, text
                // its length in bytes, NULL or a blob 1. A row of 7, 'abc' and NULL adds 1 + 3 + 1
                // = 5.
                switch (sqlite3_column_type(s, i)) {
                case SQLITE_INTEGER: read += sqlite3_column_int64(s, i) != 0; break;
                case SQLITE_FLOAT: read += sqlite3_column_double(s, i) != 0; break;
                case SQLITE_TEXT: read += std::string(reinterpret_cast<const char*>(sqlite3_column_text(s, i))).size(); break;
                default: ++read;
                }
            }
        }
        // The loop ends on any code but SQLITE_ROW, so an error in the middle of the rows is told
        // apart from the normal end here.
        if (rc != SQLITE_DONE) pos::sql::throw_engine_error(db_.get());
        // The statement stays in the cache, so it must be reset before it can be bound again. A
        // reset keeps the old values, hence the separate clearing.
        sqlite3_reset(s);
        sqlite3_clear_bindings(s);
        return read;
    }
    // Gives the id of the latest insert on this connection, so it must be read before another
    // insert replaces it.
    std::int64_t last_insert_id() const { return sqlite3_last_insert_rowid(db_.get()); }
    void exec(const char* sql) { sqlite3_exec(db_.get(), sql, nullptr, nullptr, nullptr); }

private:
    // Compiles a text on its first use and finds it by its full wording afterwards, so later
    // iterations pay for binding and stepping only. The cache keeps ownership of the returned
    // pointer.
    sqlite3_stmt* statement(const std::string& sql) {
        auto it = cache_.find(sql);
        if (it == cache_.end()) it = cache_.emplace(sql, pos::sql::prepare_one(db_.get(), sql)).first;
        return it->second.get();
    }
    // Declared before cache_ because members are destroyed in reverse order: the statements have
    // to go before their connection.
    pos::sql::DbPtr db_;
    std::map<std::string, pos::sql::StmtPtr> cache_;
};

// Points to the Direct in main's inner block, and is valid only while the benchmarks run.
Direct* g_direct = nullptr;

// ------------------------------------------------------------------ the operations

struct Query {
    // Must hold no slash: base_name cuts the benchmark name at the first one, and the closing
    // table looks the result up under this name.
    std::string name;
    std::string sql;
    json values;
};

// The left join keeps products that have no category; their category_name is NULL.
const std::string kProductSelect =
    "SELECT p.*, c.name_ar AS category_name FROM products p LEFT JOIN categories c ON c.id = p.category_id";
// One pattern, $1, serves all four columns. This must stand above kIndexed, which is built from it
// at start-up in order of definition.
const std::string kLike = "(p.name_ar LIKE $1 OR p.name_en LIKE $1 OR p.barcode LIKE $1 OR p.sku LIKE $1)";
// The search through the trigram index, as the interface sends it.
const std::string kIndexed =
    "SELECT p.*, c.name_ar AS category_name FROM products_fts f JOIN products p ON p.id = f.rowid "
    "LEFT JOIN categories c ON c.id = p.category_id WHERE " + kLike + " AND products_fts MATCH $2 ORDER BY f.rowid DESC";

// The seeded product and carton codes: "622" and "623" and the product id in ten digits.
std::string code(const char* prefix, long i) {
    // The zeros keep the length fixed: "622" and 501 give 6220000000501, 13 characters.
    char out[32];
    std::snprintf(out, sizeof out, "%s%010ld", prefix, i);
    return out;
}

// Several entries ask the same thing in two ways, to compare their cost. The date range excludes
// its upper bound, so March ends at 2025-04-01, while the date() form includes its last day and
// wraps the column in a function, which a plain index on created_at cannot serve. Indexed searches
// need at least three letters, the least a trigram index can match. In the unsold-stock check, IS
// NOT NULL matters because one NULL in the list would make NOT IN reject every product.
std::vector<Query> queries() {
    // A fixed day keeps the 30-day window on the same rows whenever the benchmark runs: it starts
    // at 2025-12-01 00:00:00.
    const std::string last_day = "2025-12-31 00:00:00";
    return {
        {"product by barcode", kProductSelect + " WHERE p.barcode = $1 LIMIT 1", json::array({code("622", kProducts / 2 + 1)})},
        {"unit by barcode",
         "SELECT u.*, p.name_ar AS product_name, p.stock_qty FROM product_units u JOIN products p ON p.id = u.product_id "
         "WHERE u.barcode = $1 AND u.barcode != '' LIMIT 1",
         json::array({code("623", kProducts / 3 + 1)})},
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

// Statements recorded from the screens: a JSON array of {name, sql, values}.
std::vector<Query> queries_from(const std::filesystem::path& file) {
    std::ifstream in(file);
    std::stringstream text;
    text << in.rdbuf();
    std::vector<Query> out;
    // at() throws when an entry lacks one of the three keys, and parse throws on malformed or
    // empty text, so a bad recording stops the program before anything is timed.
    for (const json& q : json::parse(text.str())) out.push_back({q.at("name"), q.at("sql"), q.at("values")});
    return out;
}

// A 5-line sale: the invoice, and per line its row, the stock decrease and the stock log row.
json sale_statements(long sale) {
    json statements = json::array();
    // The invoice insert must stay first, since direct_sale takes the invoice id after the first
    // statement and fills it into the $lastInsertId objects of the later ones. One sale makes 1 +
    // 5 * 3 = 16 statements.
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
        // direct_sale reads only sql and values, so ignoreErrors has no effect on that side.
        statements.push_back({{"sql", "INSERT INTO stock_log (product_id, change_qty, reason, reference_type, "
                                      "reference_id) VALUES ($1, $2, $3, 'invoice', $4)"},
                              {"values", json::array({product, -1, "sale (base ×1)", json{{"$lastInsertId", 0}}})},
                              {"ignoreErrors", true}});
    }
    return statements;
}

// Both sale benchmarks draw from this one counter, so they do not reuse each other's numbers.
long g_sale = 0;  // invoice numbers stay unique across the library's repeated runs

// The statements are built inside the timed loop, as in direct_sale, so that cost weighs on both
// sides. Each iteration leaves its rows in the file.
void host_sale(benchmark::State& state) {
    for (auto _ : state) {
        json results = call("batch", {{"db", "sqlite:pos.db"}, {"statements", sale_statements(g_sale++)}});
        benchmark::DoNotOptimize(results);
    }
}

void direct_sale(benchmark::State& state) {
    for (auto _ : state) {
        const json statements = sale_statements(g_sale++);
        // One transaction around all 16 statements means one commit per sale instead of one for
        // each statement.
        g_direct->exec("BEGIN");
        std::int64_t invoice = 0;
        for (const json& s : statements) {
            json values = s["values"];
            // The only objects among the values are the $lastInsertId placeholders; the rest are
            // numbers and strings. The change is made on a copy, as the statements are const.
            for (json& v : values)
                if (v.is_object()) v = invoice;
            g_direct->run(s["sql"].get<std::string>(), values);
            // Taken once, right after the invoice insert. The line and log inserts move the
            // connection's last id, so reading it again would tie later lines to the wrong row.
            // Zero can mean "not known yet" because SQLite's automatic ids start at 1.
            if (!invoice) invoice = g_direct->last_insert_id();
        }
        g_direct->exec("COMMIT");
    }
}

// ------------------------------------------------------------------ the closing table

// Keeps each run's median real time, by name.
class MedianReporter : public benchmark::ConsoleReporter {
public:
    // Milliseconds by full benchmark name, with the aggregate suffix removed.
    std::map<std::string, double> ms;
    void ReportRuns(const std::vector<Run>& runs) override {
        // The base class still prints the usual console lines; the rest only records.
        ConsoleReporter::ReportRuns(runs);
        for (const Run& r : runs) {
            const std::string name = r.benchmark_name();
            const bool median = r.aggregate_name == "median";
            if (r.run_type == Run::RT_Iteration || median) {
                // Cuts "list page (120)/host/real_time_median" back to the name of its plain runs.
                // Without the suffix, find gives npos and the name stays whole.
                const std::string key = name.substr(0, name.find("_median"));
                const double value = r.GetAdjustedRealTime() * to_ms(r.time_unit);
                // A plain run is kept only as the first value for its name, and a median replaces
                // it. Without repetitions no median comes, and the single run's time stands.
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
        // The remaining unit is seconds.
        default: return 1e3;
        }
    }
};

// Cuts "list page (120)/host/real_time" down to "list page (120)", the name both sides share.
std::string base_name(const std::string& full) {
    const std::size_t slash = full.find('/');
    return slash == std::string::npos ? full : full.substr(0, slash);
}

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    if (!std::filesystem::exists(pos::paths::database_file())) {
        std::cerr << "no seeded pos.db under XDG_DATA_HOME; run bash bench/run.sh\n";
        return 1;
    }
    const char* recorded = std::getenv("SQL_BENCH_QUERIES");
    const std::vector<Query> list = recorded ? queries_from(recorded) : queries();
    // Lives outside the block below because the table reads its times after the service and the
    // connection are gone.
    MedianReporter reporter;
    {
        pos::SqlService sql;
        g_sql = &sql;
        call("load", {{"db", "sqlite:pos.db"}});
        const json counts = host_select("SELECT (SELECT MAX(id) FROM products) AS products, "
                                        "(SELECT COUNT(*) FROM product_units) AS units, "
                                        "(SELECT COUNT(*) FROM invoice_items) AS lines",
                                        json::array());
        std::cerr << "shop: " << counts.dump() << "\n";
        // MAX(id) is NULL on an empty table, which is not a number and so becomes 0 and ends the
        // program below.
        kProducts = counts[0]["products"].is_number() ? counts[0]["products"].get<long>() : 0;
        if (kProducts <= 0) {
            std::cerr << "the shop has no products\n";
            return 1;
        }
        // Declared after the service, so this connection closes first when the block ends.
        Direct direct(pos::paths::database_file());
        g_direct = &direct;
        for (const Query& q : list) {
            // The lambda copies q, so it owns its statement. Real time is needed because the
            // service works on another thread, whose CPU time the calling thread's clock would
            // miss. The /host and /sqlite endings are what the closing table searches for.
            benchmark::RegisterBenchmark((std::string(q.name) + "/host").c_str(), [q](benchmark::State& state) {
                for (auto _ : state) benchmark::DoNotOptimize(host_select(q.sql, q.values));
            })->UseRealTime()->Unit(benchmark::kMicrosecond);
            benchmark::RegisterBenchmark((std::string(q.name) + "/sqlite").c_str(), [q](benchmark::State& state) {
                for (auto _ : state) benchmark::DoNotOptimize(g_direct->run(q.sql, q.values));
            })->UseRealTime()->Unit(benchmark::kMicrosecond);
        }
        // The sales add invoices and lower the stock for good. Registered last, they run after the
        // reads in the library's normal order, so the reads see the file as it was seeded.
        if (!recorded) {
            benchmark::RegisterBenchmark("5-line sale/host", host_sale)->UseRealTime()->Unit(benchmark::kMicrosecond);
            benchmark::RegisterBenchmark("5-line sale/sqlite", direct_sale)->UseRealTime()->Unit(benchmark::kMicrosecond);
        }
        benchmark::RunSpecifiedBenchmarks(&reporter);
        g_direct = nullptr;
        g_sql = nullptr;
    }
    benchmark::Shutdown();

    // The service's time is first and SQLite's second; a side that did not run stays 0.
    std::map<std::string, std::pair<double, double>> pairs;
    // The maps sort by name, so this list keeps the order of registration for the table.
    std::vector<std::string> order;
    for (const Query& q : list) order.push_back(q.name);
    if (!recorded) order.push_back("5-line sale");
    for (const auto& [name, value] : reporter.ms) {
        const std::string op = base_name(name);
        if (name.find("/host") != std::string::npos) pairs[op].first = value;
        if (name.find("/sqlite") != std::string::npos) pairs[op].second = value;
    }
    std::ostringstream table;
    table << "\n" << std::left << std::setw(44) << "operation" << std::right << std::setw(12) << "host ms"
          << std::setw(12) << "SQLite ms" << std::setw(10) << "ratio" << "\n";
    for (const std::string& op : order) {
        auto it = pairs.find(op);
        // A benchmark filter on the command line can leave an operation without any time; it then
        // gets no row.
        if (it == pairs.end()) continue;
        const auto [h, sq] = it->second;
        // A ratio of 3.0 means the service took three times as long, as with 0.300 ms against
        // 0.100 ms. It prints 0 when there is no SQLite time to divide by.
        table << std::left << std::setw(44) << op << std::right << std::fixed << std::setprecision(3) << std::setw(12) << h
              << std::setw(12) << sq << std::setprecision(1) << std::setw(10) << (sq > 0 ? h / sq : 0) << "\n";
    }
    std::cout << table.str() << std::flush;
    return 0;
}
