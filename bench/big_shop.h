// The big shop of the benchmarks: a catalogue with two selling units per product and invoices of
// five lines each, written straight into a migrated pos.db through SQLite in one transaction (the
// month sums of product sales filled once from the lines at the end).
#pragma once

#include <filesystem>
#include <string>

#include "sql_statement.h"

namespace bench {

// Builds one SQL script that fills an empty, already migrated shop and runs it on a connection of
// its own. The text holds marks for the sizes, which are replaced by numbers before SQLite sees
// it. Rows point to each other by computed ids that count from 1, so the tables must hold no rows
// beforehand. Both sizes must be at least 1, as each recursive list gives its first row before it
// tests the limit.
inline std::string big_shop_sql(int products, int invoices) {
    std::string sql = R"(
PRAGMA synchronous = OFF;
BEGIN;
INSERT INTO derived_paused (reason) VALUES ('seed');
INSERT INTO categories (name_ar, name_en) VALUES ('مشروبات', 'Drinks'), ('معلبات', 'Cans'), ('منظفات', 'Cleaning');
WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < $P)
INSERT INTO products (name_ar, name_en, sku, barcode, category_id, cost_price, sell_price, stock_qty, unit)
SELECT 'منتج رقم ' || i, 'Product ' || i, 'SKU' || i, printf('62%011d', i), 1 + i % 3,
       1 + (i % 50), 1.5 + (i % 50), 1000, 'piece' FROM n;
INSERT INTO product_units (product_id, unit_name, unit_name_en, barcode, conversion_factor, sell_price, cost_price,
                           is_base_unit, is_default, sort_order)
SELECT id, 'حبة', 'piece', barcode, 1, sell_price, cost_price, 1, 1, 0 FROM products;
INSERT INTO product_units (product_id, unit_name, unit_name_en, barcode, conversion_factor, sell_price, cost_price,
                           is_base_unit, is_default, sort_order)
SELECT id, 'كرتونة', 'box', printf('63%011d', id), 12, sell_price * 12, cost_price * 12, 0, 0, 1 FROM products;
WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < $I)
INSERT INTO invoices (invoice_number, subtotal, total, profit, payment_method, status, shift_id, user_id, created_at)
SELECT 'INV-' || (1700000000000 + i), 50, 50, 12, 'cash', CASE WHEN i % 40 = 0 THEN 'returned' ELSE 'completed' END,
       1, 1, datetime('2025-01-01', '+' || (i * 7 / 4) || ' minutes') FROM n;
WITH RECURSIVE n(i) AS (SELECT 0 UNION ALL SELECT i + 1 FROM n WHERE i < $L)
INSERT INTO invoice_items (invoice_id, product_id, product_name, quantity, unit_price, cost_price, total, profit)
SELECT 1 + i / 5, 1 + (i * 7919) % $P, 'منتج', 1, 10, 7.6, 10, 2.4 FROM n;
INSERT INTO expenses (title, amount, category, created_at)
SELECT 'مصروف', 100, 'rent', date('2025-01-01', '+' || (id % 365) || ' days') FROM invoices WHERE id % 500 = 0;
DELETE FROM sales_by_product_month;
DELETE FROM sales_month_totals;
INSERT INTO sales_by_product_month SELECT * FROM sales_by_product_month_source;
INSERT INTO sales_month_totals SELECT * FROM sales_month_totals_source;
DELETE FROM derived_paused;
COMMIT;
)";
    // Searches from the start until no mark is left, as $P occurs twice; this ends because the
    // digits put in never contain a mark.
    const auto put = [&sql](const std::string& mark, long value) {
        for (std::size_t at; (at = sql.find(mark)) != std::string::npos;) sql.replace(at, mark.size(), std::to_string(value));
    };
    put("$P", products);
    put("$I", invoices);
    // The line counter starts at 0, so its last value is one less than the number of lines: 2
    // invoices give 9, and i / 5 maps 0 to 9 onto invoices 1 and 2.
    put("$L", static_cast<long>(invoices) * 5 - 1);
    return sql;
}

// The file must already have its tables, since the script creates none.
inline void seed_big_shop(const std::filesystem::path& file, int products, int invoices) {
    sqlite3* raw = nullptr;
    sqlite3_open(file.c_str(), &raw);
    pos::sql::DbPtr db(raw);
    pos::sql::execute_script(db.get(), big_shop_sql(products, invoices));
}

}  // namespace bench
