// The SQL service on a shop of 100,000 products (two selling units each) and 1,000,000 invoice
// lines: barcode lookups, a LIKE product search, a 5-line sale written as one batch, and a
// month's profit figures. Every measured call goes through the service and its worker thread.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <future>
#include <iostream>

#include "big_shop.h"
#include "sql_service.h"
#include "sql_statement.h"
#include "paths.h"

namespace {

using pos::json;

constexpr int kProducts = 100'000;
constexpr int kLinesPerInvoice = 5;
constexpr int kInvoices = 200'000;  // 1,000,000 lines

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
    return a.json_value();
}

json select(const std::string& query, json values) {
    return call("select", {{"db", "sqlite:pos.db"}, {"query", query}, {"values", std::move(values)}});
}

void BM_ProductBarcodeLookup(benchmark::State& state) {
    int i = 0;
    for (auto _ : state) {
        char code[32];
        std::snprintf(code, sizeof code, "62%011d", 1 + (i++ * 37) % kProducts);
        json rows = select("SELECT p.*, c.name_ar AS category_name FROM products p "
                           "LEFT JOIN categories c ON c.id = p.category_id WHERE p.barcode = $1 LIMIT 1",
                           json::array({code}));
        benchmark::DoNotOptimize(rows);
    }
}
BENCHMARK(BM_ProductBarcodeLookup)->UseRealTime()->Unit(benchmark::kMicrosecond);

// The unit barcode index is partial (barcode != ''): a query uses it only when it repeats that
// condition. Arg 0: the plain equality (a full scan of the units); arg 1: with the condition.
void BM_UnitBarcodeLookup(benchmark::State& state) {
    const std::string query = std::string("SELECT u.*, p.name_ar AS product_name, p.stock_qty FROM product_units u "
                                          "JOIN products p ON p.id = u.product_id WHERE u.barcode = $1") +
                              (state.range(0) ? " AND u.barcode != ''" : "") + " LIMIT 1";
    int i = 0;
    for (auto _ : state) {
        char code[32];
        std::snprintf(code, sizeof code, "63%011d", 1 + (i++ * 37) % kProducts);
        json rows = select(query, json::array({code}));
        benchmark::DoNotOptimize(rows);
    }
}
BENCHMARK(BM_UnitBarcodeLookup)->Arg(0)->Arg(1)->UseRealTime()->Unit(benchmark::kMicrosecond);

void BM_ProductLikeSearch(benchmark::State& state) {
    for (auto _ : state) {
        json rows = select("SELECT p.*, c.name_ar AS category_name FROM products p "
                           "LEFT JOIN categories c ON c.id = p.category_id "
                           "WHERE p.name_ar LIKE $1 OR p.name_en LIKE $1 OR p.barcode LIKE $1 OR p.sku LIKE $1 "
                           "ORDER BY p.id DESC",
                           json::array({"%9999%"}));
        benchmark::DoNotOptimize(rows);
    }
}
BENCHMARK(BM_ProductLikeSearch)->UseRealTime()->Unit(benchmark::kMillisecond);

void BM_FiveLineSaleBatch(benchmark::State& state) {
    static long sale = 0;  // invoice numbers stay unique across the library's repeated runs
    for (auto _ : state) {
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
        ++sale;
        json results = call("batch", {{"db", "sqlite:pos.db"}, {"statements", statements}});
        benchmark::DoNotOptimize(results);
    }
}
BENCHMARK(BM_FiveLineSaleBatch)->UseRealTime()->Unit(benchmark::kMillisecond);

void BM_MonthProfit(benchmark::State& state) {
    for (auto _ : state) {
        json rows = select(
            "SELECT COALESCE(SUM(total), 0) AS revenue, COALESCE(SUM(profit), 0) AS gross_profit, "
            "COUNT(*) AS invoice_count, "
            "(SELECT COALESCE(SUM(amount), 0) FROM expenses WHERE date(created_at) >= $1 AND date(created_at) <= $2) "
            "   AS expenses "
            "FROM invoices WHERE status = 'completed' AND date(created_at) >= $1 AND date(created_at) <= $2",
            json::array({"2025-03-01", "2025-03-31"}));
        benchmark::DoNotOptimize(rows);
    }
}
BENCHMARK(BM_MonthProfit)->UseRealTime()->Unit(benchmark::kMillisecond);

void BM_MonthProfitByLines(benchmark::State& state) {
    for (auto _ : state) {
        json rows = select("SELECT COALESCE(SUM(ii.total), 0) AS revenue, COALESCE(SUM(ii.profit), 0) AS profit "
                           "FROM invoices i JOIN invoice_items ii ON ii.invoice_id = i.id "
                           "WHERE i.status = 'completed' AND date(i.created_at) >= $1 AND date(i.created_at) <= $2",
                           json::array({"2025-03-01", "2025-03-31"}));
        benchmark::DoNotOptimize(rows);
    }
}
BENCHMARK(BM_MonthProfitByLines)->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    std::string tmpl = (std::filesystem::temp_directory_path() / "pos-bench-XXXXXX").string();
    const std::filesystem::path home = mkdtemp(tmpl.data());
    setenv("XDG_DATA_HOME", home.c_str(), 1);
    {
        pos::SqlService sql;
        g_sql = &sql;
        call("load", {{"db", "sqlite:pos.db"}});
        call("close", json::object());
        bench::seed_big_shop(pos::paths::database_file(), kProducts, kInvoices);
        call("load", {{"db", "sqlite:pos.db"}});
        const json counts = select("SELECT (SELECT COUNT(*) FROM products) AS products, "
                                   "(SELECT COUNT(*) FROM product_units) AS units, "
                                   "(SELECT COUNT(*) FROM invoice_items) AS lines", json::array());
        std::cerr << "seeded: " << counts.dump() << "\n";
        benchmark::RunSpecifiedBenchmarks();
        g_sql = nullptr;
    }
    benchmark::Shutdown();
    std::filesystem::remove_all(home);
    return 0;
}
