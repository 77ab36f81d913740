// Stock history and counting on a shop of 100,000 products with a year of movements
// (2,000,000 stock-log rows): the inventory screen's latest movements, one product's history,
// one day's movements, creating and opening a stocktake of every active product (its figures and
// pages of rows), and closing a stocktake with 1,000 variances. The statements are the screens' own.
#include <string>

#include "bench_sql.h"

namespace {

using bench::batch;
using bench::json;
using bench::select;

// Must agree with the literal 100000 in kSeed: BM_ProductHistory wraps its product ids at this
// number.
constexpr int kProducts = 100'000;
// What BM_CloseStocktake must post: it miscounts the products whose id divides by 100, and 100,000
// / 100 = 1,000.
constexpr int kVariances = 1'000;

// A year of movements from 2025-01-01, one every 15.768 s, spread over the products; uids are
// given so the seeding skips the uid trigger's extra write.
const char* const kSeed = R"(
PRAGMA synchronous = OFF;
BEGIN;
WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 100000)
INSERT INTO products (name_ar, name_en, sku, barcode, cost_price, sell_price, stock_qty, min_stock, unit, uid)
SELECT 'منتج رقم ' || i, 'Product ' || i, 'SKU' || i, printf('62%011d', i), 1 + (i % 50), 1.5 + (i % 50),
       100 + i % 7, 5, 'piece', lower(hex(randomblob(16))) FROM n;
WITH RECURSIVE n(i) AS (SELECT 0 UNION ALL SELECT i + 1 FROM n WHERE i < 1999999)
INSERT INTO stock_log (product_id, change_qty, reason, reference_type, reference_id, created_at, uid)
SELECT 1 + (i * 7919) % 100000, CASE WHEN i % 10 = 0 THEN 12 ELSE -1 END,
       CASE WHEN i % 10 = 0 THEN 'أمر شراء PO-X' ELSE 'sale (base ×1)' END,
       CASE WHEN i % 10 = 0 THEN 'purchase_order' ELSE 'invoice' END, 1 + i / 5,
       datetime('2025-01-01', '+' || (i * 15768 / 1000) || ' seconds'), lower(hex(randomblob(16))) FROM n;
COMMIT;
)";

// Ends in a space so that a WHERE or ORDER BY can be joined on. The LEFT JOIN keeps movements
// whose product no longer exists, with a null name.
const std::string kMovementSelect =
    "SELECT sl.*, p.name_ar AS product_name FROM stock_log sl LEFT JOIN products p ON p.id = sl.product_id ";

void BM_LatestMovements(benchmark::State& state) {
    for (auto _ : state) {
        // The id settles the order of movements stored with the same second, so the 50 rows are
        // the same on each run.
        json rows = select(kMovementSelect + "ORDER BY sl.created_at DESC, sl.id DESC LIMIT 50", json::array());
        benchmark::DoNotOptimize(rows);
    }
}
BENCHMARK(BM_LatestMovements)->UseRealTime()->Unit(benchmark::kMillisecond);

void BM_ProductHistory(benchmark::State& state) {
    int i = 0;
    std::size_t rows_read = 0;
    for (auto _ : state) {
        // Steps through the products by 37 (ids 1, 38, 75 and so on), so successive calls read
        // different histories. The seed's step of 7919 shares no factor with 100,000, so its
        // 2,000,000 movements fall evenly, 20 to a product.
        json rows = select(kMovementSelect + "WHERE sl.product_id = $1 ORDER BY sl.created_at DESC, sl.id DESC",
                           json::array({1 + (i++ * 37) % kProducts}));
        rows_read = rows.size();
        benchmark::DoNotOptimize(rows);
    }
    state.counters["rows"] = static_cast<double>(rows_read);
}
BENCHMARK(BM_ProductHistory)->UseRealTime()->Unit(benchmark::kMillisecond);

// One calendar day as a half-open UTC range of stored times (the form the local-day helper gives).
void BM_DayHistory(benchmark::State& state) {
    std::size_t rows_read = 0;
    for (auto _ : state) {
        // Stored times sort as text in time order, so plain comparisons on the bare column pick
        // the range. The open end keeps a movement at exactly 21:00:00 out of this day and in the
        // next. At one movement every 15.768 s, 24 hours hold about 5,479 rows.
        json rows = select(kMovementSelect + "WHERE sl.created_at >= $1 AND sl.created_at < $2 "
                                             "ORDER BY sl.created_at DESC, sl.id DESC",
                           json::array({"2025-06-14 21:00:00", "2025-06-15 21:00:00"}));
        rows_read = rows.size();
        benchmark::DoNotOptimize(rows);
    }
    state.counters["rows"] = static_cast<double>(rows_read);
}
BENCHMARK(BM_DayHistory)->UseRealTime()->Unit(benchmark::kMillisecond);

// The first statement writes the stocktake and the second one item per active product, tied to it
// through {"$lastInsertId": 0}. Both filter on is_active = 1, so total_items agrees with the items
// written. system_qty is a copy of the stock at this moment. Inserting by name and then id makes
// item ids rise in the order the pages are read.
json create_stocktake_batch() {
    return json::array(
        {json{{"sql", "INSERT INTO stocktakes (name, total_items) SELECT $1, COUNT(*) FROM products WHERE is_active = 1"},
              {"values", json::array({"جرد ١٥/٦/٢٠٢٥"})}},
         json{{"sql", "INSERT INTO stocktake_items (stocktake_id, product_id, product_name, system_qty, uid) "
                      "SELECT $1, id, name_ar, COALESCE(stock_qty, 0), lower(hex(randomblob(16))) FROM products "
                      "WHERE is_active = 1 ORDER BY name_ar, id"},
              {"values", json::array({json{{"$lastInsertId", 0}}})}}});
}

long create_stocktake() {
    // Result 0 belongs to the stocktake itself; the second result's id would be that of an item.
    return batch(create_stocktake_batch())[0]["lastInsertId"].get<long>();
}

void BM_CreateStocktake(benchmark::State& state) {
    for (auto _ : state) benchmark::DoNotOptimize(create_stocktake());
}
// Each iteration leaves a full set of items behind, so the count is fixed to keep the file from
// growing with the time allowed.
BENCHMARK(BM_CreateStocktake)->UseRealTime()->Unit(benchmark::kMillisecond)->Iterations(3);

// Opening shows the figures and the first page of rows; the next pages follow by name and id.
void BM_OpenStocktake(benchmark::State& state) {
    // Made outside the loop, so just the reading is timed. The library may call this function more
    // than once while settling its iteration count, and each call makes a new stocktake.
    const long id = create_stocktake();
    for (auto _ : state) {
        // A comparison counts as 1 or 0, so SUM gives the number of matching rows. SUM gives NULL
        // when there is nothing to add, which COALESCE turns into 0.
        json summary = select("SELECT COUNT(*) AS total, COALESCE(SUM(status = 'counted'), 0) AS counted, "
                              "COALESCE(SUM(variance != 0), 0) AS variances FROM stocktake_items WHERE stocktake_id = $1",
                              json::array({id}));
        json rows = select("SELECT * FROM stocktake_items WHERE stocktake_id = $1 ORDER BY product_name, id LIMIT $2",
                           json::array({id, 200}));
        benchmark::DoNotOptimize(summary);
        benchmark::DoNotOptimize(rows);
    }
}
BENCHMARK(BM_OpenStocktake)->UseRealTime()->Unit(benchmark::kMillisecond);

// A page deep in the list: the 200 rows after the 50,000th name.
void BM_StocktakeLaterPage(benchmark::State& state) {
    const long id = create_stocktake();
    // The offset skips 50,000 rows, so the mark is the 50,001st and the page starts right after
    // it. This slow search runs once, before the timing.
    const json mark = select("SELECT product_name, id FROM stocktake_items WHERE stocktake_id = $1 "
                             "ORDER BY product_name, id LIMIT 1 OFFSET 50000",
                             json::array({id}))[0];
    for (auto _ : state) {
        // The page is found by the name and id of the row before it, not by an offset. Names may
        // repeat, so rows with the same name are told apart by id; with the name alone, the rest
        // of such a group would be skipped.
        json rows = select("SELECT * FROM stocktake_items WHERE stocktake_id = $1 AND (product_name > $2 OR "
                           "(product_name = $2 AND id > $3)) ORDER BY product_name, id LIMIT $4",
                           json::array({id, mark["product_name"], mark["id"], 200}));
        benchmark::DoNotOptimize(rows);
    }
}
BENCHMARK(BM_StocktakeLaterPage)->UseRealTime()->Unit(benchmark::kMillisecond);

// Every item counted, 1,000 of them off by one; the close is the check, the batch and the read-back.
void BM_CloseStocktake(benchmark::State& state) {
    for (auto _ : state) {
        // Making and counting the stocktake stays out of the timing; the close alone is measured.
        state.PauseTiming();
        const long id = create_stocktake();
        // One product in a hundred is counted one too many. In a first round product 200 has a
        // stock of 100 + 200 % 7 = 104, so it gets a count of 105 and a variance of 1.
        batch(json::array({json{{"sql", "UPDATE stocktake_items SET counted_qty = system_qty + (CASE WHEN product_id % 100 = 0 "
                                        "THEN 1 ELSE 0 END), variance = (CASE WHEN product_id % 100 = 0 THEN 1 ELSE 0 END), "
                                        "status = 'counted' WHERE stocktake_id = $1"},
                                {"values", json::array({id})}}}));
        state.ResumeTiming();
        json check = select("SELECT status, (SELECT COUNT(*) FROM stocktake_items WHERE stocktake_id = $1 AND status = "
                            "'pending') AS pending FROM stocktakes WHERE id = $1",
                            json::array({id}));
        // Shared by the log and stock statements so that both touch the same items. Both must name
        // stocktake_items `i` and bind the stocktake's id as $1.
        const std::string variance = "i.stocktake_id = $1 AND i.variance != 0 AND i.product_id IS NOT NULL";
        // The order matters. The stocktake is closed first, and its WHERE matches no row if it is
        // not in progress or an item is still pending. The log comes before the stock update
        // because it records counted_qty minus the current stock: for product 200 that is 105 -
        // 104 = 1, but after the update it would be 0.
        json results = batch(json::array(
            {json{{"sql", "UPDATE stocktakes SET status = 'completed', variance_count = (SELECT COUNT(*) FROM "
                          "stocktake_items WHERE stocktake_id = $1 AND variance != 0), variance_value = (SELECT "
                          "COALESCE(SUM(ABS(variance)), 0) FROM stocktake_items WHERE stocktake_id = $1), completed_at "
                          "= datetime('now') WHERE id = $1 AND status = 'in_progress' AND NOT EXISTS (SELECT 1 FROM "
                          "stocktake_items WHERE stocktake_id = $1 AND status = 'pending')"},
                  {"values", json::array({id})},
                  {"mustChange", true}},
             json{{"sql", "INSERT INTO stock_log (product_id, change_qty, reason, reference_type, reference_id) SELECT "
                          "i.product_id, i.counted_qty - COALESCE(p.stock_qty, 0), $2, 'stocktake', $1 FROM "
                          "stocktake_items i JOIN products p ON p.id = i.product_id WHERE " +
                              variance + " ORDER BY i.product_name, i.id"},
                  {"values", json::array({id, "تعديل جرد: جرد ١٥/٦/٢٠٢٥"})}},
             json{{"sql", "UPDATE products SET stock_qty = i.counted_qty, updated_at = datetime('now') FROM "
                          "stocktake_items i WHERE i.product_id = products.id AND " +
                              variance},
                  {"values", json::array({id})}}}));
        json done = select("SELECT variance_count, variance_value FROM stocktakes WHERE id = $1", json::array({id}));
        // Result 1 is the stock log's insert. Checking it and the stored count means that a close
        // which did nothing is reported as an error and not as a fast time.
        if (results[1]["rowsAffected"] != kVariances || done[0]["variance_count"] != kVariances) {
            state.SkipWithError("the close did not post 1,000 variances");
            break;
        }
        benchmark::DoNotOptimize(check);
    }
}
// Every round raises the stock of the miscounted products by one and adds to the log. The next
// round copies the new stock into its items, so it again finds 1,000 variances.
BENCHMARK(BM_CloseStocktake)->UseRealTime()->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace

int main(int argc, char** argv) {
    // The last query counts what the seed made: 100,000 products and 2,000,000 movements.
    return bench::run(argc, argv, kSeed,
                      "SELECT (SELECT COUNT(*) FROM products) AS products, (SELECT COUNT(*) FROM stock_log) AS movements");
}
