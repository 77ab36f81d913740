// The schema that the migrations build, its upgrades and refusals, its delete actions,
// row identity and change capture, on real database files.
#include "sql_test_support.h"

#include <algorithm>
#include <fstream>
#include <regex>
#include <set>

namespace pos {
namespace {

using namespace testing_sql;

// Fixture for the tests that need a database. Each test gets a new object, so it starts with its
// own home and a service that has loaded nothing. A test that needs an older file calls
// build_version first and load(sql) afterwards, because load is the step that applies the
// migrations still outstanding.
class SchemaTest : public ::testing::Test {
protected:
    // Declared ahead of sql, so it is constructed first and destroyed last: the service is gone
    // before the home is.
    TempDataHome home;
    SqlService sql;

    // Builds the file with the first `n` migrations only, as an older build would have left it.
    void build_version(std::size_t n, const std::string& extra_sql = {}) {
        // A plain connection outside the service, held only for this call, so the service later
        // opens the file itself and has to decide from its contents what is still to be run.
        auto db = open_plain(home.db_file());
        // n counts entries from the start of the list, not version numbers. The two agree for the
        // first eleven; beyond that a caller has to work out the position, as the reason code test
        // does.
        run_migrations(db.get(), first_migrations(n));
        // Runs after the migrations, so the SQL sees the schema of that older version, and its
        // rows then pass through the later migrations during load.
        if (!extra_sql.empty()) sql::execute_script(db.get(), extra_sql);
    }
    // Reads through a fresh plain connection, so it shows what the file really holds and also
    // works after the service has refused to open it.
    json snapshot_of_file() {
        auto db = open_plain(home.db_file());
        return snapshot(db.get());
    }
    std::int64_t count(const std::string& from_where) {
        return q(sql, "SELECT COUNT(*) AS n FROM " + from_where)[0]["n"].get<std::int64_t>();
    }
};

// Needs no database: it compares the list compiled into the program with the .sql files in the
// source tree, pairing them by position.
TEST(MigrationList, ScriptsAreEmbeddedByteForByteInVersionOrder) {
    std::vector<std::filesystem::path> files;
    for (const auto& entry : std::filesystem::directory_iterator(std::filesystem::path(POS_SOURCE_DIR) / "src/migrations"))
        if (entry.path().extension() == ".sql") files.push_back(entry.path());
    // Directory iteration has no defined order. The three-digit, zero-padded prefix makes the
    // order of the names equal to the order of the numbers: 002 sorts before 010.
    std::sort(files.begin(), files.end());
    const auto& list = migration_scripts();
    // Stops the test on a mismatch, because the loop below uses one index for both lists.
    ASSERT_EQ(files.size(), list.size());
    // The first eleven are numbered without gaps; later numbers are given out per change and may skip.
    ASSERT_GE(list.size(), 11u);
    for (std::size_t i = 0; i < list.size(); ++i) {
        // Binary mode keeps line endings as they are on disk; a translated line ending would make
        // the byte comparison fail or hide a difference.
        std::ifstream in(files[i], std::ios::binary);
        const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        const std::string stem = files[i].stem().string();
        // For a file 005_abc.sql the stem is 005_abc, its first three characters are 005, and stol
        // reads them as decimal 5.
        const long number = std::stol(stem.substr(0, 3));
        if (i < 11) EXPECT_EQ(number, static_cast<long>(i + 1));
        // Strictly greater, so gaps pass but two scripts with the same number do not.
        if (i > 0) EXPECT_GT(list[i].version, list[i - 1].version);
        EXPECT_EQ(list[i].version, number);
        // The first four characters, number and separator, are compared with themselves, so the
        // real check is on the rest: for 005_abc the description must be abc.
        EXPECT_EQ(stem, stem.substr(0, 4) + std::string(list[i].description));
        // Every byte counts, since a database that has already applied a script is refused once
        // its text differs, even by one blank.
        EXPECT_EQ(list[i].sql, bytes) << files[i];
        EXPECT_EQ(migration_checksum(list[i].sql).size(), 48u);
    }
}

// Compares whole sets of names, so an object that is missing and one that is unexpected both fail.
// Whoever adds a table, index, trigger or view in a migration has to extend the matching list and
// total here.
TEST_F(SchemaTest, AFreshDatabaseHoldsEveryTableColumnIndexAndTrigger) {
    load(sql);
    // The columns of each table in their declared order, joined by single blanks. Order matters: a
    // column added by ALTER TABLE lands at the end, which is why customer_type of customers stands
    // behind created_at.
    const std::map<std::string, std::string> columns = {
        {"categories", "id name_ar name_en parent_id sort_order is_active created_at uid"},
        {"products", "id name_ar name_en sku barcode category_id cost_price sell_price stock_qty min_stock unit "
                     "image_path is_active created_at updated_at uid"},
        {"invoices", "id invoice_number subtotal discount_amount tax_amount total profit payment_method status "
                     "customer_name customer_phone shift_id user_id notes is_held created_at uid customer_uid"},
        {"invoice_items", "id invoice_id product_id product_name quantity unit_price cost_price discount total profit uid"},
        {"users", "id name pin role is_active created_at uid"},
        {"shifts", "id user_id opening_cash closing_cash expected_cash total_sales total_invoices status opened_at "
                   "closed_at uid device_id"},
        {"settings", "key value"},
        {"expenses", "id title amount category notes shift_id created_at uid device_id"},
        {"stock_log", "id product_id change_qty reason reference_type reference_id created_at uid"},
        {"suppliers", "id name company phone email address notes is_active total_orders created_at uid"},
        {"purchase_orders", "id po_number supplier_id status total notes expected_date received_date created_at uid"},
        {"purchase_order_items", "id po_id product_id product_name quantity received_qty unit_cost total uid"},
        {"customers", "id name phone email address loyalty_points total_purchases notes is_active created_at "
                      "customer_type credit_limit balance uid"},
        {"stocktakes", "id name status total_items variance_count variance_value notes created_at completed_at uid"},
        {"stocktake_items", "id stocktake_id product_id product_name system_qty counted_qty variance status uid"},
        {"discounts", "id code type value min_purchase max_uses used_count start_date end_date is_active created_at uid"},
        {"returns", "id invoice_id product_id product_name quantity unit_price total reason created_at uid shift_id "
                     "device_id account_refund"},
        {"activity_log", "id action details entity_type entity_id user_id created_at uid"},
        {"product_units", "id product_id unit_name unit_name_en barcode conversion_factor sell_price cost_price "
                          "is_base_unit is_default sort_order wholesale_price half_wholesale_price uid"},
        {"vouchers", "id voucher_number type amount description category reference_type reference_id reference_name "
                     "payment_method shift_id user_id notes created_at uid device_id"},
        {"fiscal_years", "id year_label start_date end_date status opening_balance closing_balance total_sales "
                         "total_expenses total_purchases net_profit inventory_value closed_by closed_at notes "
                         "created_at uid"},
        {"fiscal_year_snapshots", "id fiscal_year_id snapshot_type entity_id entity_name value details uid"},
        {"sync_queue", "id event_id device_id table_name action row_id data version status created_at uid changed deltas"},
        {"sync_devices", "id name is_primary last_seen_at sync_mode"},
        {"restaurant_tables", "id name capacity status floor position_x position_y shape created_at uid"},
        {"table_orders", "id table_id status items subtotal total waiter notes created_at completed_at uid"},
        {"sync_dirty", "id table_name row_id uid action created_at changed deltas held"},
        {"sync_failed", "id event_id version table_name uid data error attempts set_aside created_at last_attempt_at reason"},
        {"sync_tombstones", "table_name uid deleted_at"},
        {"sync_applied", "event_id applied_at"},
        // Derived from invoice lines by triggers (its sums' readable forms are generated columns).
        {"sales_by_product_month", "month product_key product_name sold_u revenue_u profit_u cost_u sell_count lines"},
        {"sales_month_totals", "month invoices invoice_ids products lines sold_u revenue_u profit_u"},
        {"derived_paused", "reason"},
    };
    // A map silently drops a repeated key, so the fixed total reveals a table that was entered
    // twice above.
    ASSERT_EQ(columns.size(), 33u);
    // The product search index and the tables its engine keeps for it.
    const std::set<std::string> search_tables = {"products_fts", "products_fts_config", "products_fts_content",
                                                 "products_fts_data", "products_fts_docsize", "products_fts_idx"};
    // Leaves out two tables that no list here describes: sqlite_sequence, which SQLite creates for
    // AUTOINCREMENT, and the table in which applied migrations are recorded.
    const json tables = q(sql, "SELECT name FROM sqlite_master WHERE type = 'table' AND name NOT IN "
                               "('sqlite_sequence', '_schema_migrations') ORDER BY name");
    std::set<std::string> names;
    for (const auto& t : tables) names.insert(t["name"]);
    std::set<std::string> expected_names = search_tables;
    for (const auto& [t, _] : columns) expected_names.insert(t);
    EXPECT_EQ(names, expected_names);
    for (const auto& [table, cols] : columns) {
        std::string got;
        for (const auto& c : q(sql, "SELECT name FROM pragma_table_info($1) ORDER BY cid", json::array({table})))
            got += (got.empty() ? "" : " ") + c["name"].get<std::string>();
        EXPECT_EQ(got, cols) << table;
    }

    // Named indexes: 34 ordinary ones and 23 unique uid indexes.
    std::set<std::string> indexes;
    // Indexes that SQLite makes itself for UNIQUE and PRIMARY KEY constraints have no SQL text, so
    // this condition leaves just the ones created by a statement.
    for (const auto& i : q(sql, "SELECT name FROM sqlite_master WHERE type = 'index' AND sql IS NOT NULL"))
        indexes.insert(i["name"]);
    // The uid indexes of sync_dirty and sync_queue are listed by hand because those tables are not
    // among uid_tables below. In sync_dirty one uid can occur many times, as when the same row is
    // updated twice.
    const std::set<std::string> plain = {"idx_product_units_barcode", "idx_product_units_product", "idx_vouchers_type",
                                         "idx_vouchers_date",         "idx_vouchers_ref",          "idx_sync_queue_status",
                                         "idx_sync_queue_device",     "idx_table_orders_table",    "idx_table_orders_status",
                                         "idx_sync_dirty_tbl",        "idx_stock_log_reference",   "idx_returns_invoice",
                                         "idx_invoices_customer",     "idx_invoices_customer_uid", "idx_customers_debtors",     "idx_stock_log_created",
                                         "idx_stock_log_product",     "idx_stocktake_items_stocktake",
                                         "idx_stocktake_items_product", "idx_purchase_order_items_po",
                                         "idx_purchase_order_items_product", "idx_invoices_created_at",
                                         "idx_invoice_items_invoice", "idx_expenses_created_at",
                                         "idx_returns_created_at",    "idx_sync_dirty_uid",        "idx_sync_queue_uid",
                                         "idx_sync_failed_row",       "idx_products_low_stock",
                                         "idx_invoices_completed_created_at", "idx_sales_by_product_month_revenue",
                                         "idx_sales_by_product_month_profit", "idx_sales_by_product_month_sold",
                                         "idx_sales_by_product_month_margin"};
    // Tables whose rows carry an identity of their own. The names of their index and triggers are
    // derived from this list, so a new table of this kind is entered here and in columns.
    const std::vector<std::string> uid_tables = {
        "categories", "products", "product_units", "invoices", "invoice_items", "users", "shifts", "expenses",
        "stock_log", "suppliers", "purchase_orders", "purchase_order_items", "customers", "stocktakes",
        "stocktake_items", "discounts", "returns", "vouchers", "fiscal_years", "fiscal_year_snapshots",
        "restaurant_tables", "table_orders", "activity_log"};
    std::set<std::string> expected_indexes = plain;
    std::set<std::string> expected_triggers = {
        "trg_products_fts_ins", "trg_products_fts_del", "trg_products_fts_upd",
        "trg_sales_by_product_month_ins", "trg_sales_by_product_month_upd", "trg_sales_by_product_month_del",
        "trg_sales_summary_item_ins", "trg_sales_summary_item_upd", "trg_sales_summary_item_del",
        "trg_sales_summary_invoice_ins", "trg_sales_summary_invoice_upd", "trg_sales_summary_invoice_del",
        "trg_sales_line_change", "trg_sales_invoice_change"};
    // With 23 tables this adds 23 uid indexes to the 34 plain ones, which gives 57. The triggers
    // come to 14 listed by name, 23 for uids and 20 times 3 for change capture, which gives 97.
    for (const auto& t : uid_tables) {
        expected_indexes.insert("idx_" + t + "_uid");
        expected_triggers.insert("trg_" + t + "_uid");
        // These three tables get uids but no capture triggers, so their changes do not reach the
        // journal.
        if (t != "fiscal_years" && t != "fiscal_year_snapshots" && t != "activity_log")
            for (const char* kind : {"ins", "upd", "del"}) expected_triggers.insert("trg_" + t + "_cdc_" + kind);
    }
    EXPECT_EQ(indexes, expected_indexes);
    EXPECT_EQ(indexes.size(), 57u);
    // A matching name does not prove uniqueness. The flag is checked separately because an upsert
    // with ON CONFLICT(uid) is an error in SQLite unless a unique index covers the column.
    for (const auto& t : uid_tables)
        EXPECT_EQ(q(sql, "SELECT \"unique\" AS u FROM pragma_index_list($1) WHERE name = $2",
                    json::array({t, "idx_" + t + "_uid"}))[0]["u"], 1) << t;
    // The barcode index is partial: units with an empty barcode take no space in it. SQLite uses
    // such an index only for queries whose own condition implies that the barcode is not empty.
    EXPECT_EQ(q(sql, "SELECT sql FROM sqlite_master WHERE name = 'idx_product_units_barcode'")[0]["sql"]
                  .get<std::string>()
                  .find("WHERE barcode != ''") != std::string::npos,
              true);

    std::set<std::string> triggers;
    for (const auto& t : q(sql, "SELECT name FROM sqlite_master WHERE type = 'trigger'")) triggers.insert(t["name"]);
    EXPECT_EQ(triggers, expected_triggers);
    EXPECT_EQ(triggers.size(), 97u);
    std::set<std::string> views;
    for (const auto& v : q(sql, "SELECT name FROM sqlite_master WHERE type = 'view'")) views.insert(v["name"]);
    EXPECT_EQ(views, (std::set<std::string>{"sales_by_product_month_source", "sales_month_totals_source",
                                            "sales_line_change", "sales_invoice_change"}));

    // Declared references and their delete actions.
    struct Ref {
        const char* table;
        const char* column;
        const char* parent;
        const char* on_delete;
    };
    // The complete list of enforced references. Other columns that hold ids, such as shift_id in
    // invoices, expenses and returns, are plain values: SQLite neither checks them nor changes
    // them when the row they name is deleted.
    const Ref refs[] = {
        {"categories", "parent_id", "categories", "CASCADE"},
        {"products", "category_id", "categories", "SET NULL"},
        {"invoice_items", "invoice_id", "invoices", "CASCADE"},
        {"invoice_items", "product_id", "products", "SET NULL"},
        {"shifts", "user_id", "users", "NO ACTION"},
        {"stock_log", "product_id", "products", "CASCADE"},
        {"purchase_order_items", "po_id", "purchase_orders", "CASCADE"},
        {"purchase_order_items", "product_id", "products", "NO ACTION"},
        {"stocktake_items", "stocktake_id", "stocktakes", "CASCADE"},
        {"stocktake_items", "product_id", "products", "NO ACTION"},
        {"returns", "invoice_id", "invoices", "NO ACTION"},
        {"returns", "product_id", "products", "NO ACTION"},
        {"product_units", "product_id", "products", "CASCADE"},
        {"vouchers", "shift_id", "shifts", "NO ACTION"},
        {"fiscal_year_snapshots", "fiscal_year_id", "fiscal_years", "NO ACTION"},
        {"table_orders", "table_id", "restaurant_tables", "NO ACTION"},
    };
    // The loop over refs finds only references that are missing or different. Adding up the
    // declared ones over all tables also catches one that is not listed: the sum has to be exactly
    // 16.
    std::size_t declared = 0;
    for (const auto& t : columns) declared += count("pragma_foreign_key_list('" + t.first + "')");
    EXPECT_EQ(declared, std::size(refs));
    for (const auto& r : refs) {
        const json fk = q(sql, "SELECT \"table\" AS parent, on_delete FROM pragma_foreign_key_list($1) WHERE \"from\" = $2",
                          json::array({r.table, r.column}));
        // Ends the test before fk[0] is read from an empty result; more than one row would mean
        // that the column is declared as a reference twice.
        ASSERT_EQ(fk.size(), 1u) << r.table << "." << r.column;
        EXPECT_EQ(fk[0]["parent"], r.parent);
        EXPECT_EQ(fk[0]["on_delete"], r.on_delete) << r.table << "." << r.column;
    }
}

TEST_F(SchemaTest, DefaultsOfNewRows) {
    load(sql);
    // Only the name is given, so every value read back below comes from the column defaults.
    x(sql, "INSERT INTO restaurant_tables (name) VALUES ('T1')");
    EXPECT_EQ(q(sql, "SELECT capacity, status, floor, position_x, position_y, shape FROM restaurant_tables")[0],
              json::parse(R"({"capacity":4,"status":"available","floor":"main","position_x":0.0,"position_y":0.0,"shape":"square"})"));
    // The table inserted above is the first row of an empty table and so has id 1, which the
    // reference needs.
    x(sql, "INSERT INTO table_orders (table_id) VALUES (1)");
    // The default of items is the text of an empty JSON array, not NULL, so a reader can parse it
    // without a special case.
    EXPECT_EQ(q(sql, "SELECT status, items FROM table_orders")[0], json::parse(R"({"status":"active","items":"[]"})"));
    x(sql, "INSERT INTO products (name_ar, sell_price) VALUES ('a', 1)");
    const json p = q(sql, "SELECT unit, cost_price, is_active, created_at, updated_at FROM products")[0];
    EXPECT_EQ(p["unit"], "piece");
    // regex_match has to cover the whole text, so a T between date and time, fractions of a second
    // or a zone suffix would fail.
    EXPECT_TRUE(std::regex_match(p["created_at"].get<std::string>(),
                                 std::regex(R"(\d{4}-\d\d-\d\d \d\d:\d\d:\d\d)")));
}

// Covers the ways a load is refused. In the first three cases the recorded history does not fit
// the build's list; in the last, migration 5 starts and fails on a column that is already there.
// All four must leave the file as it was.
TEST_F(SchemaTest, RefusedDatabasesAreLeftUntouched) {
    struct Case {
        const char* name;
        std::size_t built;         // migrations applied before the test
        // An empty text runs nothing, so the first case differs from a normal old file only
        // through the build's changed script.
        const char* tamper;        // SQL run on the file afterwards
        int modify_version;        // the build's text of this version differs by one blank (0: none)
        // Compared as a whole, so the wording of these messages is fixed by this test.
        const char* error;
    };
    // The files with 11 migrations still have later ones outstanding. Their unchanged snapshots
    // therefore also show that none of those ran before the refusal.
    const Case cases[] = {
        {"modified", 11, "", 3, "migration 3 was previously applied but has been modified"},
        {"missing", 11,
         "INSERT INTO _schema_migrations (version, description, success, checksum, execution_time) "
         "VALUES (99, 'later', TRUE, x'00', 5)",
         0, "migration 99 was previously applied but is missing in the resolved migrations"},
        {"partially applied", 6, "UPDATE _schema_migrations SET success = FALSE WHERE version = 6", 0,
         "migration 6 is partially applied; fix and remove row from _schema_migrations table"},
        {"failed", 4, "ALTER TABLE customers ADD COLUMN customer_type TEXT DEFAULT 'retail'", 0,
         "while executing migration 5: error returned from database: (code: 1) duplicate column name: customer_type"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempDataHome case_home;
        build_version(c.built, c.tamper);
        // Taken after the tampering, so the comparison at the end covers just what the load
        // attempts do.
        const json before = snapshot_of_file();

        // All texts are in place before any is assigned to a list entry, and they are declared
        // ahead of the service, so no string moves during its use and all of them outlive it.
        std::vector<std::string> texts;
        for (const auto& m : migration_scripts()) texts.emplace_back(m.sql);
        std::vector<MigrationScript> list = migration_scripts();
        if (c.modify_version) {
            // Version 3 is at index 2; this holds because the first eleven versions have no gaps.
            // A trailing blank leaves the meaning of the SQL alone, so only the comparison with
            // the recorded checksum can notice it.
            texts[c.modify_version - 1] += " ";
            for (std::size_t i = 0; i < list.size(); ++i) list[i].sql = texts[i];
        }
        SqlService service(list);
        for (int attempt = 0; attempt < 2; ++attempt) {  // every later load is refused the same way
            EXPECT_EQ(fails(service, "load", {{"db", "sqlite:pos.db"}}), c.error);
            // A refused load must not leave a usable connection behind, or later commands could
            // work on a database whose schema does not fit the build.
            EXPECT_FALSE(service.has_open_connection());
        }
        // Checked after both attempts, so a trace left by either one would show.
        EXPECT_EQ(snapshot_of_file(), before);
    }
}

// Shows that a migration is applied as a whole or not at all. The column added by hand collides
// with a later statement of migration 5, after earlier statements of it have already succeeded.
TEST_F(SchemaTest, AFailedMigrationUndoesItsEarlierStatements) {
    build_version(4, "ALTER TABLE customers ADD COLUMN balance REAL");
    // Only the migration number matters here, so part of the message is enough.
    EXPECT_NE(fails(sql, "load", {{"db", "sqlite:pos.db"}}).find("while executing migration 5"), std::string::npos);
    // The service holds no connection after the failed load, so the file is inspected directly.
    auto db = open_plain(home.db_file());
    // Migration 5 added two unit columns before it failed: both are gone again.
    const json cols = sql::select_rows(db.get(), "SELECT name FROM pragma_table_info('product_units') "
                                                 "WHERE name LIKE '%wholesale%'", nullptr);
    // The pattern would find both wholesale_price and half_wholesale_price if either had survived.
    EXPECT_TRUE(cols.empty());
    // Version 5 must not be recorded either; if it were, a later load would not simply try it
    // again from the start.
    EXPECT_EQ(sql::select_rows(db.get(), "SELECT MAX(version) AS v FROM _schema_migrations", nullptr)[0]["v"], 4);
}

// Follows rows from version 3 through all later migrations. Migration 4 derives one unit per
// product, and the later ones add their own columns to those rows.
TEST_F(SchemaTest, UpgradingAVersion3DatabaseGivesEveryProductItsBaseUnit) {
    // The eight products cover each unit word with a translation, one without (dozen), a missing
    // unit, and both a given and a missing barcode.
    build_version(3,
                  "INSERT INTO products (name_ar, sell_price, cost_price, unit, barcode) VALUES "
                  "('p1', 12, 9, 'kg', NULL), ('p2', 5, 4, 'liter', 'B2'), ('p3', 1, 0.5, 'meter', NULL), "
                  "('p4', 1, 0.5, 'box', NULL), ('p5', 1, 0.5, 'pack', NULL), ('p6', 1, 0.5, 'piece', NULL), "
                  "('p7', 1, 0.5, 'dozen', NULL), ('p8', 1, 0.5, NULL, NULL);"
                  "INSERT INTO customers (name) VALUES ('c1')");
    load(sql);
    // The join returns one row per unit, so a product with two units would lengthen the result and
    // one without any would shorten it.
    const json units = q(sql, "SELECT p.name_ar AS p, u.unit_name, u.unit_name_en, u.barcode, u.conversion_factor AS f, "
                              "u.sell_price, u.cost_price, u.is_base_unit, u.is_default, u.sort_order "
                              "FROM product_units u JOIN products p ON p.id = u.product_id ORDER BY p.id");
    // The unit word is translated for unit_name and kept as it was in unit_name_en. dozen has no
    // translation, so p7 gets the same name as piece but keeps dozen beside it; p8 had no unit and
    // keeps NULL there. A NULL barcode becomes an empty text, while B2 is carried over. The factor
    // is 1 because this is the unit in which prices were already stored.
    const json expected = json::parse(R"([
      {"p":"p1","unit_name":"كيلو","unit_name_en":"kg","barcode":"","f":1.0,"sell_price":12.0,"cost_price":9.0,"is_base_unit":1,"is_default":1,"sort_order":0},
      {"p":"p2","unit_name":"لتر","unit_name_en":"liter","barcode":"B2","f":1.0,"sell_price":5.0,"cost_price":4.0,"is_base_unit":1,"is_default":1,"sort_order":0},
      {"p":"p3","unit_name":"متر","unit_name_en":"meter","barcode":"","f":1.0,"sell_price":1.0,"cost_price":0.5,"is_base_unit":1,"is_default":1,"sort_order":0},
      {"p":"p4","unit_name":"علبة","unit_name_en":"box","barcode":"","f":1.0,"sell_price":1.0,"cost_price":0.5,"is_base_unit":1,"is_default":1,"sort_order":0},
      {"p":"p5","unit_name":"عبوة","unit_name_en":"pack","barcode":"","f":1.0,"sell_price":1.0,"cost_price":0.5,"is_base_unit":1,"is_default":1,"sort_order":0},
      {"p":"p6","unit_name":"حبة","unit_name_en":"piece","barcode":"","f":1.0,"sell_price":1.0,"cost_price":0.5,"is_base_unit":1,"is_default":1,"sort_order":0},
      {"p":"p7","unit_name":"حبة","unit_name_en":"dozen","barcode":"","f":1.0,"sell_price":1.0,"cost_price":0.5,"is_base_unit":1,"is_default":1,"sort_order":0},
      {"p":"p8","unit_name":"حبة","unit_name_en":null,"barcode":"","f":1.0,"sell_price":1.0,"cost_price":0.5,"is_base_unit":1,"is_default":1,"sort_order":0}
    ])");
    EXPECT_EQ(units, expected);

    // Migration 5 gave the old rows its defaults; migration 10 gave every row its own uid.
    EXPECT_EQ(q(sql, "SELECT customer_type, credit_limit, balance FROM customers")[0],
              json::parse(R"({"customer_type":"retail","credit_limit":0.0,"balance":0.0})"));
    // NULL here means that no wholesale price was set; the upgrade must not put a zero or the
    // selling price in its place.
    EXPECT_EQ(count("product_units WHERE wholesale_price IS NULL AND half_wholesale_price IS NULL"), 8);
    // One number checks form and uniqueness together: a malformed uid would drop out of the
    // subquery and a shared one would be counted once, so either leaves fewer than 8.
    EXPECT_EQ(count("(SELECT DISTINCT uid FROM products WHERE length(uid) = 32 AND uid NOT GLOB '*[^0-9a-f]*')"), 8);
    // The test never inserts this user; it comes from the migrations and needs a uid like every
    // other row.
    EXPECT_EQ(count("users WHERE id = 1 AND length(uid) = 32"), 1);

    // The backfill statement, run again, adds nothing.
    const std::string script(migration_scripts()[3].sql);
    // Index 3 holds version 4. The script is run from the backfill statement to its end, so the
    // statements before it are not repeated. If that text were no longer found, substr would throw
    // and the test would fail.
    x(sql, script.substr(script.find("INSERT INTO product_units")));
    // Products that already have a unit are passed over, so there are still 8 rows and not 16.
    EXPECT_EQ(count("product_units"), 8);
}

// First tries the deletes that a reference forbids, then those that cascade or clear a reference,
// and finally repeats two forbidden ones after their obstacle has gone. The steps share one set of
// rows, so their order matters.
TEST_F(SchemaTest, DeletesFollowTheDeclaredActions) {
    load(sql);
    // Parents come before the rows that refer to them, since each statement is checked as it ends.
    // The ids are given explicitly so that the deletes below can name them, and products 5, 6 and
    // 7 are each held by a different kind of document.
    const char* setup = R"(
        INSERT INTO categories (id, name_ar, parent_id) VALUES (1, 'root', NULL), (2, 'mid', 1), (3, 'leaf', 2), (4, 'other', NULL);
        INSERT INTO products (id, name_ar, sell_price, category_id) VALUES (1, 'p1', 1, 1), (2, 'p2', 1, 2), (3, 'p3', 1, 3),
            (4, 'p4', 1, 4), (5, 'on order', 1, NULL), (6, 'counted', 1, NULL), (7, 'returned', 1, NULL);
        INSERT INTO product_units (product_id, unit_name) VALUES (1, 'u');
        INSERT INTO stock_log (product_id, change_qty) VALUES (1, -1);
        INSERT INTO invoices (id, invoice_number) VALUES (1, 'INV-1'), (2, 'INV-2');
        INSERT INTO invoice_items (invoice_id, product_id, product_name, quantity, unit_price, total) VALUES (1, 1, 'p1', 1, 1, 1), (2, 4, 'p4', 1, 1, 1);
        INSERT INTO purchase_orders (id, po_number) VALUES (1, 'PO-1');
        INSERT INTO purchase_order_items (po_id, product_id, product_name, quantity, unit_cost, total) VALUES (1, 5, 'x', 1, 1, 1);
        INSERT INTO stocktakes (id, name) VALUES (1, 'count');
        INSERT INTO stocktake_items (stocktake_id, product_id, product_name, system_qty) VALUES (1, 6, 'x', 1);
        INSERT INTO returns (invoice_id, product_id, product_name, quantity, unit_price, total) VALUES (2, 7, 'x', 1, 1, 1);
        INSERT INTO users (id, name, pin) VALUES (2, 'cashier', '');
        INSERT INTO shifts (id, user_id) VALUES (1, 2), (2, 1);
        INSERT INTO vouchers (voucher_number, type, amount, shift_id) VALUES ('VCH-1', 'receipt', 1, 2);
        INSERT INTO fiscal_years (id, year_label, start_date, end_date) VALUES (1, '2025', '2025-01-01', '2025-12-31');
        INSERT INTO fiscal_year_snapshots (fiscal_year_id, snapshot_type) VALUES (1, 'product_stock');
        INSERT INTO restaurant_tables (id, name) VALUES (1, 'T1');
        INSERT INTO table_orders (table_id) VALUES (1);
    )";
    // The text is cut at every semicolon and sent as one batch, so no literal in the setup may
    // contain one.
    ok(sql, "batch", {{"db", "sqlite:pos.db"}, {"statements", [&] {
        json list = json::array();
        std::string text(setup);
        // What follows the last semicolon is only white space and is dropped, because the loop
        // ends as soon as find has no further match.
        for (std::size_t start = 0, end; (end = text.find(';', start)) != std::string::npos; start = end + 1)
            list.push_back({{"sql", text.substr(start, end - start)}});
        return list;
    }()}});

    // Each delete meets a reference with NO ACTION: a purchase line, a stocktake line and a return
    // hold products 5 to 7, the same return holds invoice 2, shift 1 holds user 2, a voucher holds
    // shift 2, a snapshot holds the year and an order holds the table. Invoice 2 also has a line
    // that would cascade, but one blocking reference stops the whole statement.
    const char* refused[] = {
        "DELETE FROM products WHERE id = 5", "DELETE FROM products WHERE id = 6", "DELETE FROM products WHERE id = 7",
        "DELETE FROM invoices WHERE id = 2", "DELETE FROM users WHERE id = 2",    "DELETE FROM shifts WHERE id = 2",
        "DELETE FROM fiscal_years WHERE id = 1", "DELETE FROM restaurant_tables WHERE id = 1",
    };
    for (const char* stmt : refused) EXPECT_EQ(xfail(sql, stmt), "FOREIGN KEY constraint failed") << stmt;
    EXPECT_EQ(count("products"), 7);
    EXPECT_EQ(count("users WHERE id = 2"), 1);

    // A three-level tree goes as a whole; its products stay without a category.
    x(sql, "DELETE FROM categories WHERE id = 1");
    // Category 4 lies outside the tree and must survive.
    EXPECT_EQ(q(sql, "SELECT id FROM categories"), json::parse(R"([{"id":4}])"));
    // Products 1 to 3 sit on the three levels of the tree, so this shows that the reference is
    // cleared at every depth and not just for the category named in the DELETE.
    EXPECT_EQ(count("products WHERE id IN (1, 2, 3) AND category_id IS NULL"), 3);

    // A sold product: its lines stay without it, its units and stock movements go.
    x(sql, "DELETE FROM products WHERE id = 1");
    // The line stores the product's name itself, so an old invoice stays readable after the
    // product is gone.
    EXPECT_EQ(q(sql, "SELECT product_id, product_name FROM invoice_items WHERE invoice_id = 1"),
              json::parse(R"([{"product_id":null,"product_name":"p1"}])"));
    EXPECT_EQ(count("product_units"), 0);
    EXPECT_EQ(count("stock_log"), 0);

    // Documents take their lines with them.
    x(sql, "DELETE FROM invoices WHERE id = 1");
    // These two deletes do double duty: by removing their lines they also release products 5 and
    // 6, whose deletion was refused above.
    x(sql, "DELETE FROM purchase_orders WHERE id = 1");
    x(sql, "DELETE FROM stocktakes WHERE id = 1");
    // Limited to invoice 1, since the line of invoice 2 is still there.
    EXPECT_EQ(count("invoice_items WHERE invoice_id = 1"), 0);
    EXPECT_EQ(count("purchase_order_items"), 0);
    EXPECT_EQ(count("stocktake_items"), 0);
    // Now nothing refers to them any more.
    x(sql, "DELETE FROM products WHERE id IN (5, 6)");
    // Of the seven products, 1, 5 and 6 are gone, which leaves 2, 3, 4 and 7; product 7 is still
    // held by its return.
    EXPECT_EQ(count("products"), 4);
}

TEST_F(SchemaTest, UniqueCodesAcceptManyNullsButOneEmptyText) {
    load(sql);
    // Both rows leave sku and barcode NULL. SQLite treats NULLs in a unique index as different
    // from one another, so any number of products may lack a code.
    x(sql, "INSERT INTO products (name_ar, sell_price) VALUES ('a', 1), ('b', 1)");
    // An empty text is an ordinary value, and the first product may hold it. Code that saves
    // products has to turn an empty input into NULL, or the second such product is refused.
    x(sql, "INSERT INTO products (name_ar, sell_price, sku, barcode) VALUES ('c', 1, '', '')");
    // The barcode is left NULL so that only the sku can collide; the next statement does it the
    // other way round.
    EXPECT_EQ(xfail(sql, "INSERT INTO products (name_ar, sell_price, sku) VALUES ('d', 1, '')"),
              "UNIQUE constraint failed: products.sku");
    EXPECT_EQ(xfail(sql, "INSERT INTO products (name_ar, sell_price, barcode) VALUES ('d', 1, '')"),
              "UNIQUE constraint failed: products.barcode");
    // Barcodes of units are not unique at all: two units share the empty text and two units of
    // different products share X. A lookup by unit barcode can therefore return more than one row.
    x(sql, "INSERT INTO product_units (product_id, unit_name, barcode) VALUES (1, 'a', ''), (1, 'b', ''), (2, 'c', 'X'), (3, 'd', 'X')");
    x(sql, "INSERT INTO discounts (code, value) VALUES ('C1', 5)");
    EXPECT_EQ(xfail(sql, "INSERT INTO discounts (code, value) VALUES ('C1', 6)"), "UNIQUE constraint failed: discounts.code");
    x(sql, "INSERT INTO sync_queue (event_id, device_id, table_name, action, row_id, data) VALUES ('e', 'd', 't', 'a', 1, '{}')");
    // The same event a second time is refused by its event_id, so one event can stand in the queue
    // only once.
    EXPECT_EQ(xfail(sql, "INSERT INTO sync_queue (event_id, device_id, table_name, action, row_id, data) VALUES ('e', 'd', 't', 'a', 1, '{}')"),
              "UNIQUE constraint failed: sync_queue.event_id");
}

TEST_F(SchemaTest, InsertsGetAUidUnlessTheyBringOne) {
    load(sql);
    const std::regex hex32("[0-9a-f]{32}");
    x(sql, "INSERT INTO products (name_ar, sell_price) VALUES ('none', 1)");
    // An empty uid counts as missing. If it were stored as it is, the unique index would refuse
    // the second such row.
    x(sql, "INSERT INTO products (name_ar, sell_price, uid) VALUES ('empty', 1, '')");
    x(sql, "INSERT INTO products (name_ar, sell_price, uid) VALUES ('given', 1, 'my-own-id')");
    const json rows = q(sql, "SELECT name_ar, uid FROM products ORDER BY id");
    EXPECT_TRUE(std::regex_match(rows[0]["uid"].get<std::string>(), hex32));
    EXPECT_TRUE(std::regex_match(rows[1]["uid"].get<std::string>(), hex32));
    EXPECT_NE(rows[0]["uid"], rows[1]["uid"]);
    EXPECT_EQ(rows[2]["uid"], "my-own-id");

    // A uid that the insert brings is never replaced by a fresh one, so a duplicate is reported
    // instead of quietly becoming a second row.
    EXPECT_EQ(xfail(sql, "INSERT INTO products (name_ar, sell_price, uid) VALUES ('again', 1, 'my-own-id')"),
              "UNIQUE constraint failed: products.uid");
    EXPECT_EQ(count("products"), 3);
    // An upsert by uid updates the row that holds it.
    x(sql, "INSERT INTO products (name_ar, sell_price, uid) VALUES ('pulled', 2, 'my-own-id') "
           "ON CONFLICT(uid) DO UPDATE SET name_ar = excluded.name_ar, sell_price = excluded.sell_price");
    // The row inserted as 'given' now reads 'pulled' with price 2: the conflict on uid leads to an
    // update of the existing row and not to a new one.
    EXPECT_EQ(q(sql, "SELECT name_ar, sell_price FROM products WHERE uid = 'my-own-id'")[0],
              json::parse(R"({"name_ar":"pulled","sell_price":2.0})"));
    // Only inserts are filled.
    x(sql, "UPDATE products SET uid = NULL WHERE name_ar = 'none'");
    // Code that updates rows must leave uid alone. An update to NULL is stored, the unique index
    // does not object to it, and nothing fills it in again.
    EXPECT_TRUE(q(sql, "SELECT uid FROM products WHERE name_ar = 'none'")[0]["uid"].is_null());
}

TEST_F(SchemaTest, MigrationTenGivesExistingRowsDistinctUids) {
    // Version 9 is the last one without uids, so the rows have to get theirs from migration 10 and
    // not from the insert trigger.
    build_version(9, "INSERT INTO categories (name_ar) VALUES ('a'), ('b'), ('c');"
                     "INSERT INTO restaurant_tables (name) VALUES ('t1'), ('t2');"
                     "INSERT INTO settings (key, value) VALUES ('store_name', 'x')");
    load(sql);
    // Two of these tables hold rows from the test; the users come from the migrations alone.
    for (const char* t : {"categories", "restaurant_tables", "users"}) {
        const std::string table(t);
        EXPECT_EQ(count(table + " WHERE uid IS NULL OR length(uid) <> 32 OR uid GLOB '*[^0-9a-f]*'"), 0) << t;
        // As many distinct uids as rows means that a new value was drawn for each row, not one
        // value for the whole UPDATE.
        EXPECT_EQ(count("(SELECT DISTINCT uid FROM " + table + ")"), count(table)) << t;
    }
    // Filling in uids touches every existing row, yet the upgrade must not leave these changes in
    // the journal.
    EXPECT_EQ(count("sync_dirty"), 0);
}

TEST_F(SchemaTest, UpgradingIndexesTheExistingProductsForSearch) {
    // Products stored before the index exists never pass its insert trigger, so the migration has
    // to bring them in itself. The second product has NULL in every optional text.
    build_version(11, "INSERT INTO products (id, name_ar, name_en, sku, barcode, sell_price) VALUES "
                      "(1, 'شاي أخضر', 'Green tea', 'TEA-1', '6221000000017', 5), (2, 'قهوة', NULL, NULL, NULL, 9)");
    load(sql);
    // The rowid of an index entry is the product's id, which is how a search hit leads back to its
    // product. NULL stays NULL in the index.
    EXPECT_EQ(q(sql, "SELECT rowid AS id, name_ar, name_en, sku, barcode FROM products_fts ORDER BY rowid"),
              json::parse(R"([{"id":1,"name_ar":"شاي أخضر","name_en":"Green tea","sku":"TEA-1","barcode":"6221000000017"},
                              {"id":2,"name_ar":"قهوة","name_en":null,"sku":null,"barcode":null}])"));
    // REEN lies inside Green and in another case, so matching works on parts of words and ignores
    // case, as with the FTS5 trigram tokenizer. The inner double quotes make the term a literal
    // string in the FTS5 query language.
    EXPECT_EQ(q(sql, "SELECT rowid AS id FROM products_fts WHERE products_fts MATCH '\"REEN\"'"), json::parse(R"([{"id":1}])"));
    // The last three letters of a four-letter word. Three characters are the shortest term a
    // trigram index can match.
    EXPECT_EQ(q(sql, "SELECT rowid AS id FROM products_fts WHERE products_fts MATCH '\"هوة\"'"), json::parse(R"([{"id":2}])"));
}

TEST_F(SchemaTest, UpgradingGivesSetAsideChangesTheCodeTheirReasonNames) {
    // The file as the build before the reason codes left it, with the texts that build stored.
    const auto& all = migration_scripts();
    // Looked up by its description, because versions after the eleventh may skip numbers and so do
    // not give the position in the list.
    const auto codes = std::find_if(all.begin(), all.end(), [](const MigrationScript& m) {
        return m.description == "set_aside_reason_codes";
    });
    // Without this stop, a renamed migration would make the test build the newest schema and then
    // blame the codes.
    ASSERT_NE(codes, all.end());
    // Stored error texts with the code each must receive. Different texts may share one code, as
    // the four malformed ones do, and the table, uid and column inside a text must not affect the
    // result. The last text fits no known pattern and must stay without a code.
    const std::vector<std::pair<std::string, std::string>> rows = {
        {"users u1: a PIN arrives only in its salted stored form", "pin-not-salted"},
        {"users u2: a received change may not add an administrator", "new-administrator"},
        {"users u3: a received change may not make a user an active administrator", "raise-to-administrator"},
        {"users u4: an administrator's PIN is changed only on the till itself", "administrator-pin"},
        {"users u5: a received change may not leave this till without an active administrator", "keep-an-administrator"},
        {"an earlier change of the same row was set aside", "earlier-set-aside"},
        {"waiting for an earlier change of the same row", "waiting"},
        {"product_units x: its product_id names a row not held here (products y)", "missing-parent"},
        {"products p: unknown action \"drop\"", "malformed"},
        {"products p: its data must be an object of columns", "malformed"},
        {"products p: sell_price must be a number within \u00b19007199254740992, not \"abc\"", "malformed"},
        {"products p: name_ar is longer than the 64 MB one value may hold", "malformed"},
        {"UNIQUE constraint failed: products.barcode", "database"},
        {"NOT NULL constraint failed: product_units.product_id", "database"},
        {"disk I/O error", ""},
    };
    std::string inserts;
    for (const auto& [error, _] : rows) {
        std::string quoted;
        // The texts go into the script as literals, so each single quote is doubled:
        // administrator's becomes administrator''s.
        for (char c : error) quoted += c == '\'' ? std::string("''") : std::string(1, c);
        // The insert names no reason, so a code read back later was assigned during the upgrade.
        inserts += "INSERT INTO sync_failed (table_name, uid, data, error, set_aside) VALUES ('t', 'u', '{}', '" + quoted + "', 1);";
    }
    // The distance from the start is the number of scripts before this one, so the file stops just
    // short of it and load begins with it.
    build_version(static_cast<std::size_t>(codes - all.begin()), inserts);
    load(sql);
    // Ids follow the order of insertion, so result i belongs to pair i. COALESCE turns a missing
    // reason into the empty text that the last pair expects.
    const json stored = q(sql, "SELECT error, COALESCE(reason, '') AS reason FROM sync_failed ORDER BY id");
    ASSERT_EQ(stored.size(), rows.size());
    for (std::size_t i = 0; i < rows.size(); ++i) {
        // The upgrade adds the code beside the message and must not alter the message.
        EXPECT_EQ(stored[i]["error"], rows[i].first);
        EXPECT_EQ(stored[i]["reason"], rows[i].second) << rows[i].first;
    }
}

// Walks through the capture triggers: when they are off, what they write for one row, how deletes
// of a parent appear, and what a failed batch leaves. Every part reads the whole journal, so it
// has to be cleared between them.
TEST_F(SchemaTest, ChangeCaptureFollowsTheSyncModeSetting) {
    load(sql);
    // Ordered by id, which is the order of writing; the comparisons below depend on it.
    const auto journal = [&] { return q(sql, "SELECT table_name AS t, row_id AS r, uid, action AS a FROM sync_dirty ORDER BY id"); };
    // Off without the setting and with exactly "standalone".
    for (const char* mode : {static_cast<const char*>(nullptr), "standalone"}) {
        if (mode) x(sql, "INSERT OR REPLACE INTO settings (key, value) VALUES ('sync_mode', $1)", json::array({mode}));
        x(sql, "INSERT INTO categories (name_ar) VALUES ('c')");
        x(sql, "UPDATE categories SET name_ar = 'd'");
        x(sql, "INSERT INTO invoices (invoice_number) VALUES ($1)", json::array({mode ? "I2" : "I1"}));
        // Emptying both tables exercises the delete triggers and lets the next round start without
        // rows.
        x(sql, "DELETE FROM invoices");
        x(sql, "DELETE FROM categories");
        EXPECT_TRUE(journal().empty()) << (mode ? mode : "no setting");
    }

    // Every value except the exact text standalone switches capture on, including another spelling
    // and the empty text. A mistyped mode therefore records too much instead of losing changes.
    for (const char* mode : {"primary", "Standalone", ""}) {
        SCOPED_TRACE(mode);
        x(sql, "DELETE FROM sync_dirty");
        x(sql, "INSERT OR REPLACE INTO settings (key, value) VALUES ('sync_mode', $1)", json::array({mode}));
        // The capture trigger inserts into sync_dirty as well, but SQLite restores the last insert
        // id when a trigger ends, so this is still the category's id.
        const auto id = x(sql, "INSERT INTO categories (name_ar) VALUES ('c')")["lastInsertId"];
        const auto uid = q(sql, "SELECT uid FROM categories WHERE id = $1", json::array({id}))[0]["uid"];
        // The triggers do not compare old and new values: an UPDATE that changes nothing is
        // journalled too.
        x(sql, "UPDATE categories SET name_ar = name_ar WHERE id = $1", json::array({id}));  // unchanged value
        x(sql, "DELETE FROM categories WHERE id = $1", json::array({id}));
        // Three statements give four entries. The insert is recorded while uid is still NULL; the
        // uid trigger then fills it with an UPDATE of its own, which is the first update entry.
        // The second comes from the statement above. A reader of the journal must expect an insert
        // without a uid, followed by an update that carries it.
        EXPECT_EQ(journal(), json::array({{{"t", "categories"}, {"r", id}, {"uid", nullptr}, {"a", "insert"}},
                                          {{"t", "categories"}, {"r", id}, {"uid", uid}, {"a", "update"}},
                                          {{"t", "categories"}, {"r", id}, {"uid", uid}, {"a", "update"}},
                                          {{"t", "categories"}, {"r", id}, {"uid", uid}, {"a", "delete"}}}));
    }

    // Cascades are journalled before the parent's delete; tables outside sync never are.
    x(sql, "INSERT OR REPLACE INTO settings (key, value) VALUES ('sync_mode', 'primary')");
    // Fixed ids and uids let the expected entries be written out, and each child table has exactly
    // one row that refers to product 50.
    x(sql, "INSERT INTO products (id, name_ar, sell_price, uid) VALUES (50, 'p', 1, 'P50')");
    x(sql, "INSERT INTO product_units (id, product_id, unit_name, uid) VALUES (60, 50, 'u', 'U60')");
    x(sql, "INSERT INTO stock_log (id, product_id, change_qty, uid) VALUES (70, 50, -1, 'S70')");
    x(sql, "INSERT INTO invoices (id, invoice_number, uid) VALUES (80, 'INV-80', 'I80')");
    x(sql, "INSERT INTO invoice_items (id, invoice_id, product_id, product_name, quantity, unit_price, total, uid) "
           "VALUES (90, 80, 50, 'p', 1, 1, 1, 'L90')");
    x(sql, "INSERT INTO fiscal_years (year_label, start_date, end_date) VALUES ('y', 'a', 'b')");
    x(sql, "INSERT INTO activity_log (action) VALUES ('a')");
    x(sql, "INSERT INTO sync_devices (id, name) VALUES ('d', 'n')");
    // Drops the entries of the setup, so only the delete and the three updates after it can show.
    x(sql, "DELETE FROM sync_dirty");
    x(sql, "DELETE FROM products WHERE id = 50");
    x(sql, "UPDATE fiscal_years SET notes = 'x'");
    x(sql, "UPDATE activity_log SET details = 'x'");
    x(sql, "UPDATE sync_devices SET name = 'm'");
    // The order among the cascaded entries is not checked, but a multiset still notices one that
    // was recorded twice.
    std::multiset<std::string> cascaded;
    const json rows = journal();
    // One entry for the unit, one for the stock movement, one for the invoice line and one for the
    // product. The updates of fiscal_years, activity_log and sync_devices add nothing.
    ASSERT_EQ(rows.size(), 4u);
    for (std::size_t i = 0; i + 1 < rows.size(); ++i)
        cascaded.insert(rows[i]["t"].get<std::string>() + "/" + rows[i]["a"].get<std::string>() + "/" +
                        rows[i]["uid"].get<std::string>());
    // The invoice line appears as an update, not a delete, because its reference is set to NULL
    // and the line itself stays.
    EXPECT_EQ(cascaded, (std::multiset<std::string>{"product_units/delete/U60", "stock_log/delete/S70",
                                                    "invoice_items/update/L90"}));
    // The parent comes last, so whoever replays the journal in order removes or detaches the
    // children before the product.
    EXPECT_EQ(rows[3], json({{"t", "products"}, {"r", 50}, {"uid", "P50"}, {"a", "delete"}}));

    // Journal rows vanish with a rolled-back batch.
    x(sql, "DELETE FROM sync_dirty");
    // The mode is still primary, so the first insert does write a journal entry. The second breaks
    // the NOT NULL rule of name_ar, and the batch is undone together with that entry.
    fails(sql, "batch", {{"db", "sqlite:pos.db"},
                         {"statements", {{{"sql", "INSERT INTO categories (name_ar) VALUES ('x')"}},
                                         {{"sql", "INSERT INTO categories (name_ar) VALUES (NULL)"}}}}});
    EXPECT_TRUE(journal().empty());
}

}  // namespace
}  // namespace pos
