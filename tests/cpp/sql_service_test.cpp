// The SQL service against real database files: opening, binding, value types, errors, batches,
// order of calls and closing.
#include "sql_test_support.h"

#include <cmath>
#include <fstream>

namespace pos {
namespace {

using namespace testing_sql;

// These tests drive a real SqlService against a database file under a temporary home, and both
// objects are built anew for each test. Most requests go through the support helpers: q reads rows
// as a JSON list, x runs one statement and yields its rowsAffected and lastInsertId, ok expects
// success, and fails and xfail return the error text. A load has to come before any statement,
// because without an open database the service answers that it is not loaded. Later checks in a
// test often rely on rows that its earlier steps wrote, so the steps cannot be reordered freely.
class SqlServiceTest : public ::testing::Test {
protected:
    // Members are destroyed in reverse order, so home has to stay above sql: the service is then
    // gone before the home is torn down.
    TempDataHome home;
    SqlService sql;
};

TEST_F(SqlServiceTest, LoadCreatesTheFolderAndAWalFileWithTheWholeSchema) {
    // The folder must be absent at this point, otherwise the existence checks after the load would
    // not prove that load created anything.
    ASSERT_FALSE(std::filesystem::exists(home.db_file().parent_path()));
    EXPECT_FALSE(sql.has_open_connection());
    EXPECT_EQ(load(sql), "sqlite:pos.db");
    EXPECT_TRUE(sql.has_open_connection());
    EXPECT_TRUE(std::filesystem::exists(home.db_file()));
    EXPECT_EQ(q(sql, "PRAGMA journal_mode")[0]["journal_mode"], "wal");
    // SQLite leaves foreign key enforcement off by default and keeps the setting per connection,
    // not in the file, so a 1 here has to come from how the connection was opened.
    EXPECT_EQ(q(sql, "PRAGMA foreign_keys")[0]["foreign_keys"], 1);

    // For a blob, length() counts bytes, so n is the size of the stored checksum.
    const json book = q(sql, "SELECT version, description, success, length(checksum) AS n, execution_time "
                             "FROM _schema_migrations ORDER BY version");
    const char* descriptions[] = {"create_initial_tables", "add_purchase_orders_loyalty_stocktake",
                                  "fix_missing_columns", "multi_unit_products", "pricing_tiers_and_customer_types",
                                  "payment_vouchers", "fiscal_years", "sync_tables", "restaurant_tables",
                                  "global_uuid_identity_for_sync", "sync_change_capture_triggers"};
    // Every embedded migration is recorded; the first eleven are the original schema.
    ASSERT_EQ(book.size(), migration_scripts().size());
    // Rows and scripts are paired by index. This works because the query sorts by version and the
    // script list is expected in the same ascending order.
    for (std::size_t i = 0; i < book.size(); ++i) {
        const json& row = book[i];
        EXPECT_EQ(row["version"], migration_scripts()[i].version);
        // The test i < 11 also guards the array: descriptions holds eleven entries, and later rows
        // are compared with the script's own description.
        EXPECT_EQ(row["description"], i < 11 ? descriptions[i] : std::string(migration_scripts()[i].description));
        EXPECT_EQ(row["success"], 1);
        // 384 bits are 48 bytes.
        EXPECT_EQ(row["n"], 48);
        EXPECT_GE(row["execution_time"].get<std::int64_t>(), 0);
    }
    // The recorded checksum is the SHA-384 of the script's exact bytes.
    const json sum = q(sql, "SELECT hex(checksum) AS c FROM _schema_migrations WHERE version = 1");
    std::string expected;
    for (unsigned char c : migration_checksum(migration_scripts()[0].sql)) {
        // Two hex digits plus the terminating null. The digits are upper case and zero-padded to
        // match SQLite's hex(), so byte 10 becomes 0A.
        char hex[3];
        std::snprintf(hex, sizeof hex, "%02X", c);
        expected += hex;
    }
    EXPECT_EQ(sum[0]["c"], expected);

    // Only the length of uid is compared, so the check does not depend on its value. Comparing the
    // whole list also fails if the schema seeds a second user.
    const json users = q(sql, "SELECT id, name, pin, role, is_active, length(uid) AS uid_len FROM users");
    EXPECT_EQ(users, json::parse(R"([{"id":1,"name":"Admin","pin":"","role":"admin","is_active":1,"uid_len":32}])"));
}

TEST_F(SqlServiceTest, EveryLoadChecksTheSchemaButAppliesNothingTwice) {
    load(sql);
    // Selecting all columns includes execution_time and the checksum, so a migration that was
    // recorded again would probably show as a difference, not just one that added a row.
    const json before = q(sql, "SELECT * FROM _schema_migrations ORDER BY version");
    // This load meets a connection that is already open; the one after the close has to reopen the
    // file. Both must leave the bookkeeping rows unchanged.
    load(sql);
    EXPECT_TRUE(ok(sql, "close").get<bool>());
    load(sql);
    EXPECT_EQ(q(sql, "SELECT * FROM _schema_migrations ORDER BY version"), before);
}

TEST_F(SqlServiceTest, PlaceholdersBindByNumberOrPosition) {
    load(sql);
    struct Case {
        const char* sql;
        json values;
        json row;
    };
    // A number picks the value whatever its place in the text: "$2 AS a, $1 AS b" with 1 and 2
    // gives a = 2 and b = 1. A bare ? takes the values from left to right.
    const Case cases[] = {
        {"SELECT $1 AS a, $1 AS b, $2 AS c", json::array({7, "x"}), {{"a", 7}, {"b", 7}, {"c", "x"}}},
        {"SELECT $2 AS a, $1 AS b", {1, 2}, {{"a", 2}, {"b", 1}}},
        {"SELECT ? AS a, ? AS b", {1, 2}, {{"a", 1}, {"b", 2}}},
        {"SELECT ?2 AS a, ?1 AS b", {1, 2}, {{"a", 2}, {"b", 1}}},
        {"SELECT $1 AS a", {1, 2, 3}, {{"a", 1}}},  // extra values are unused
    };
    for (const auto& c : cases) EXPECT_EQ(q(sql, c.sql, c.values), json::array({c.row})) << c.sql;

    // A repeated $1 is one value: the statement needs only one.
    x(sql, "INSERT INTO settings (key, value) VALUES ($1, $1)", {"same"});
    EXPECT_EQ(q(sql, "SELECT value FROM settings WHERE key = $1", {"same"})[0]["value"], "same");

    // SQLite itself treats an unbound parameter as NULL. The service has to refuse the call
    // instead, so that a forgotten value cannot be stored as NULL unnoticed.
    const json select_args = {{"db", "sqlite:pos.db"}, {"query", "SELECT $1, $2"}, {"values", {1}}};
    EXPECT_EQ(fails(sql, "select", select_args), "placeholder $2 has no value (1 given)");
    const json named = {{"db", "sqlite:pos.db"}, {"query", "SELECT :name"}, {"values", {1}}};
    EXPECT_EQ(fails(sql, "select", named), "unsupported placeholder :name: use $1..$n or ?");
    // A lone text is refused and not treated as a list of one, even though the query needs exactly
    // one value.
    const json not_list = {{"db", "sqlite:pos.db"}, {"query", "SELECT $1"}, {"values", "x"}};
    EXPECT_EQ(fails(sql, "select", not_list), "values must be a list");
}

TEST_F(SqlServiceTest, ValuesBindWithTheirTypes) {
    load(sql);
    // type is what SQLite's typeof() reports for the bound value, and stored is what the same
    // value looks like when it is read back.
    struct Case {
        json value;
        const char* type;
        json stored;
    };
    // The storage class follows the value, not its JSON spelling: 3.0 parses as a floating-point
    // number but binds as an integer. 18446744073709551615 is above the signed 64-bit maximum of
    // 9223372036854775807, so it can only be kept as a real. Booleans become 1 and 0, NaN becomes
    // null, and a nested list is stored as its compact JSON text.
    const Case cases[] = {
        {42, "integer", 42},
        {-7, "integer", -7},
        {json::parse("3.0"), "integer", 3},  // an integral number, however written
        {2.5, "real", 2.5},
        {json::parse("1e300"), "real", 1e300},
        {json::parse("18446744073709551615"), "real", 18446744073709551615.0},
        {true, "integer", 1},
        {false, "integer", 0},
        {nullptr, "null", nullptr},
        {std::nan(""), "null", nullptr},
        {"نص عربي", "text", "نص عربي"},
        {"", "text", ""},
        {json::array({1, "a"}), "text", R"([1,"a"])"},
    };
    for (const auto& c : cases) {
        // json::array makes sure that the value is wrapped in a list of one. With plain braces a
        // single json element may be copied instead, and the list case would then be spread over
        // several placeholders.
        const json row = q(sql, "SELECT typeof($1) AS t, $1 AS v", json::array({c.value}))[0];
        EXPECT_EQ(row["t"], c.type) << c.value.dump();
        EXPECT_EQ(row["v"], c.stored) << c.value.dump();
    }
}

TEST_F(SqlServiceTest, ColumnsComeBackAsNumbersTextsNullsAndBytes) {
    load(sql);
    // The row mixes every storage class with two awkward values: a text holding the stray byte FF,
    // and 2^53 + 1, the first positive integer that a double cannot represent.
    const json row = q(sql, "SELECT 5 AS i, 1.25 AS r, 'abc' AS t, NULL AS n, x'00ff' AS b, "
                            "CAST(x'61ff62' AS TEXT) AS bad, 9007199254740993 AS big")[0];
    EXPECT_TRUE(row["i"].is_number_integer());
    EXPECT_EQ(row["i"], 5);
    EXPECT_EQ(row["r"], 1.25);
    EXPECT_EQ(row["t"], "abc");
    EXPECT_TRUE(row["n"].is_null());
    EXPECT_EQ(row["b"], json::parse(R"({"$blob":"AP8="})"));  // bytes travel as base64
    // EF BF BD is U+FFFD, the replacement character. The literal is split before the b because b
    // is a hex digit and would otherwise be read as part of the \xBD escape.
    EXPECT_EQ(row["bad"], "a\xEF\xBF\xBD" "b");  // invalid UTF-8 cannot travel as JSON text
    // A detour through a double would return 9007199254740992, so this exact match shows that the
    // integer stayed a 64-bit integer.
    EXPECT_EQ(row["big"].get<std::int64_t>(), 9007199254740993LL);
    // dump() throws on invalid UTF-8 by default, so reaching the next statement is the check.
    row.dump();  // serialisable
    // An aggregate over no rows still returns its row.
    EXPECT_EQ(q(sql, "SELECT COUNT(*) AS n, SUM(total) AS s FROM invoices"),
              json::parse(R"([{"n":0,"s":null}])"));
}

TEST_F(SqlServiceTest, ExecuteReportsItsOwnRowsAndTheNewId) {
    load(sql);
    // SQLite's change counter keeps the count of the last INSERT, UPDATE or DELETE, and a CREATE
    // TABLE does not reset it. The 0 therefore shows that an older count is not passed on.
    EXPECT_EQ(x(sql, "CREATE TABLE IF NOT EXISTS scratch (id INTEGER PRIMARY KEY, v TEXT)")["rowsAffected"], 0);
    json r = x(sql, "INSERT INTO categories (name_ar) VALUES ($1)", {"أ"});
    EXPECT_EQ(r["rowsAffected"], 1);  // the uid fill of the trigger is not counted
    // The id is taken now because the following insert adds rows of its own; the DELETE further
    // down needs the first row's id.
    const auto id = r["lastInsertId"].get<std::int64_t>();
    x(sql, "INSERT INTO categories (name_ar) VALUES ('ب'), ('ج')");
    // One row from the first insert and two from the second make three. The next update matches
    // nothing and must report 0, not this 3 again.
    EXPECT_EQ(x(sql, "UPDATE categories SET sort_order = 1")["rowsAffected"], 3);
    EXPECT_EQ(x(sql, "UPDATE categories SET sort_order = 1 WHERE id < 0")["rowsAffected"], 0);
    EXPECT_EQ(x(sql, "DELETE FROM categories WHERE id = $1", {id})["rowsAffected"], 1);

    // With change capture on, triggers insert journal rows; the id reported is still the invoice's.
    x(sql, "INSERT INTO settings (key, value) VALUES ('sync_mode', 'primary')");
    r = x(sql, "INSERT INTO invoices (invoice_number, total) VALUES ($1, $2)", {"INV-1", 10});
    // The id is looked up by invoice number, independently of the reported one, so a journal row's
    // id in the answer would show as a mismatch.
    const json inv = q(sql, "SELECT id FROM invoices WHERE invoice_number = 'INV-1'");
    EXPECT_EQ(r["lastInsertId"], inv[0]["id"]);
    EXPECT_EQ(r["rowsAffected"], 1);
}

TEST_F(SqlServiceTest, ErrorsCarryTheEnginesTextOrAClearReason) {
    // This has to run before any load, since it checks the answer given while no database is open.
    EXPECT_EQ(fails(sql, "select", {{"db", "sqlite:pos.db"}, {"query", "SELECT 1"}}),
              "database sqlite:pos.db is not loaded");
    struct Load {
        json args;
        const char* error;
    };
    // The name must match exactly. A path that also ends in pos.db is refused, and a missing db
    // gets the same answer as a wrong one.
    const Load refused_loads[] = {
        {{{"db", "sqlite:other.db"}}, "only sqlite:pos.db can be loaded"},
        {{{"db", "sqlite:../pos.db"}}, "only sqlite:pos.db can be loaded"},
        {json::object(), "only sqlite:pos.db can be loaded"},
    };
    for (const auto& l : refused_loads) EXPECT_EQ(fails(sql, "load", l.args), l.error);
    // Refused loads must not leave a file behind. The check only means something before the
    // successful load below.
    EXPECT_FALSE(std::filesystem::exists(home.db_file()));

    load(sql);
    x(sql, "INSERT INTO products (name_ar, sell_price, sku) VALUES ('a', 1, 'S1')");
    struct Case {
        const char* sql;
        const char* error;
    };
    // The first case relies on the S1 product inserted just above. Two statements in one text are
    // refused as a whole, and a text with only a comment counts as no statement rather than as a
    // success.
    const Case cases[] = {
        {"INSERT INTO products (name_ar, sell_price, sku) VALUES ('b', 1, 'S1')", "UNIQUE constraint failed: products.sku"},
        {"INSERT INTO invoice_items (invoice_id, product_name, quantity, unit_price, total) VALUES (999, 'x', 1, 1, 1)",
         "FOREIGN KEY constraint failed"},
        {"INSERT INTO settings (key, value) VALUES ('k', NULL)", "NOT NULL constraint failed: settings.value"},
        {"SELECT * FROM expense_categories", "no such table: expense_categories"},
        {"SELEC 1", "near \"SELEC\": syntax error"},
        {"SELECT 1; SELECT 2", "the query holds more than one SQL statement; send one at a time or use a batch"},
        {"  -- only a comment", "the query holds no SQL statement"},
        {"ATTACH DATABASE '/tmp/pos-other.db' AS other", "not authorized: other databases cannot be attached"},
        {"SELECT load_extension('/tmp/x.so')", "not authorized"},
    };
    for (const auto& c : cases) EXPECT_EQ(xfail(sql, c.sql), c.error) << c.sql;
    // ATTACH would normally create a missing file, so its absence shows that the statement was
    // stopped before it took effect.
    EXPECT_FALSE(std::filesystem::exists("/tmp/pos-other.db"));
    // A trailing semicolon and comment are one statement.
    EXPECT_EQ(x(sql, "UPDATE products SET stock_qty = 1; -- done")["rowsAffected"], 1);
    EXPECT_EQ(fails(sql, "vacuum_into"), "plugin:sql|vacuum_into not found");
}

TEST_F(SqlServiceTest, CallsRunInArrivalOrderAndEachGetsItsOwnId) {
    load(sql);
    constexpr int kCalls = 60;
    // The vector gets its full size up front and outlives the loops, because each callback keeps a
    // reference to it and fulfils the promise at its own index.
    std::vector<std::promise<Answer>> answers(kCalls);
    // All sixty calls are sent before any answer is read, so the order seen below comes from the
    // service and not from the test waiting between calls.
    for (int i = 0; i < kCalls; ++i)
        sql.call("execute",
                 {{"db", "sqlite:pos.db"},
                  {"query", "INSERT INTO activity_log (action, entity_id) VALUES ('t', $1)"},
                  {"values", {i}}},
                 CallOrigin{"main", true}, [&answers, i](Answer a) { answers[i].set_value(std::move(a)); });
    std::int64_t previous = 0;
    // Answers are read in sending order. If call 5 had run before call 4, call 4 would hold the
    // larger id and the comparison at call 5 would fail.
    for (int i = 0; i < kCalls; ++i) {
        const Answer a = answers[i].get_future().get();
        ASSERT_TRUE(a.ok);
        const auto id = a.value["lastInsertId"].get<std::int64_t>();
        EXPECT_GT(id, previous);
        previous = id;
        // The row with the reported id must carry this call's own number, which rules out an id
        // taken from a neighbouring call.
        EXPECT_EQ(q(sql, "SELECT entity_id FROM activity_log WHERE id = $1", {id})[0]["entity_id"], i);
    }
}

TEST_F(SqlServiceTest, BatchCommitsAllOrNothing) {
    load(sql);
    // {"$lastInsertId", 0} stands for the id produced by statement 0 of the batch, counted from
    // zero. The third statement also names 0: by then the latest insert is the first item, so a
    // plain "last id" would attach the second item to the wrong invoice.
    const json sale = {
        {"db", "sqlite:pos.db"},
        {"statements",
         {{{"sql", "INSERT INTO invoices (invoice_number, total) VALUES ($1, $2)"}, {"values", json::array({"INV-7", 30})}},
          {{"sql", "INSERT INTO invoice_items (invoice_id, product_name, quantity, unit_price, total) "
                   "VALUES ($1, 'a', 1, 10, 10)"},
           {"values", {{{"$lastInsertId", 0}}}}},
          {{"sql", "INSERT INTO invoice_items (invoice_id, product_name, quantity, unit_price, total) "
                   "VALUES ($1, 'b', 2, 10, 20)"},
           {"values", {{{"$lastInsertId", 0}}}}}}}};
    const json results = ok(sql, "batch", sale);
    ASSERT_EQ(results.size(), 3u);
    const auto invoice = results[0]["lastInsertId"];
    EXPECT_EQ(q(sql, "SELECT COUNT(*) AS n FROM invoice_items WHERE invoice_id = $1", json::array({invoice}))[0]["n"], 2);

    // The same sale again fails at its first statement; a failure later on undoes the earlier ones.
    json broken = sale;
    // The new number lets statements 0 and 1 go through, so the missing product_name in statement
    // 2 fails after two inserts that then have to be undone.
    broken["statements"][0]["values"] = json::array({"INV-8", 30});
    broken["statements"][2]["sql"] = "INSERT INTO invoice_items (invoice_id) VALUES ($1)";
    EXPECT_EQ(fails(sql, "batch", broken), "NOT NULL constraint failed: invoice_items.product_name");
    EXPECT_TRUE(q(sql, "SELECT id FROM invoices WHERE invoice_number = 'INV-8'").empty());
    // The two rows are those of the first sale; the item inserted under INV-8 must have gone with
    // its invoice.
    EXPECT_EQ(q(sql, "SELECT COUNT(*) AS n FROM invoice_items")[0]["n"], 2);

    // A guard that matches no row rolls the whole batch back.
    const json guarded = {
        {"db", "sqlite:pos.db"},
        {"statements",
         {{{"sql", "INSERT INTO vouchers (voucher_number, type, amount) VALUES ('VCH-1', 'receipt', 5)"}},
          {{"sql", "UPDATE invoices SET status = 'returned' WHERE id = $1 AND status = 'completed'"},
           {"values", {invoice.get<std::int64_t>() + 100}},
           {"mustChange", true}}}}};
    // An UPDATE that matches no row is no error in SQL. mustChange turns it into one, here by
    // aiming at an id 100 above the only invoice, and the voucher inserted before it must
    // disappear too.
    EXPECT_EQ(fails(sql, "batch", guarded), "batch statement 1 changed no row; nothing was saved");
    EXPECT_TRUE(q(sql, "SELECT id FROM vouchers").empty());

    // Ignored errors keep the rest: the failed follow-up answers null and leaves nothing.
    const json follow_up = {
        {"db", "sqlite:pos.db"},
        {"statements",
         {{{"sql", "INSERT INTO vouchers (voucher_number, type, amount) VALUES ('VCH-2', 'receipt', 5)"}},
          {{"sql", "INSERT INTO customers (name) VALUES ('x')"}, {"ignoreErrors", true}},
          {{"sql", "INSERT INTO vouchers (voucher_number, type, amount) VALUES ('VCH-2', 'dup', 1)"},
           {"ignoreErrors", true}},
          {{"sql", "UPDATE vouchers SET notes = 'ok' WHERE voucher_number = 'VCH-2'"}, {"mustChange", true}}}}};
    const json kept = ok(sql, "batch", follow_up);
    // A failed statement keeps its place in the answer as null, so results stay aligned with the
    // statements by index.
    ASSERT_EQ(kept.size(), 4u);
    EXPECT_TRUE(kept[1].is_object());
    EXPECT_TRUE(kept[2].is_null());
    EXPECT_EQ(q(sql, "SELECT type, notes FROM vouchers"), json::parse(R"([{"type":"receipt","notes":"ok"}])"));
    EXPECT_EQ(q(sql, "SELECT COUNT(*) AS n FROM customers")[0]["n"], 1);
}

TEST_F(SqlServiceTest, BatchRefusesMalformedInputBeforeWritingAnything) {
    load(sql);
    // Wraps a list of statements in the arguments of a batch call, so that each case below shows
    // only what is wrong with it.
    const auto batch = [](json statements) { return json{{"db", "sqlite:pos.db"}, {"statements", statements}}; };
    const json insert = {{"sql", "INSERT INTO categories (name_ar) VALUES ('x')"}};
    struct Case {
        json args;
        const char* error;
    };
    // Where a case starts with insert, that statement is valid and the fault sits in statement 1,
    // so a row in categories would reveal a partial write. A reference must point to a lower
    // index: statement 1 naming 1 means itself. In the last case the reference is well formed, but
    // statement 0 failed and was ignored, so there is no id to use.
    const Case cases[] = {
        {{{"db", "sqlite:pos.db"}}, "statements must be a list of {sql, values}"},
        {batch({insert, {{"values", {1}}}}), "batch statement 1: sql must be a text"},
        {batch({insert, {{"sql", "SELECT $1"}, {"values", {{{"$lastInsertId", 1}}}}}}),
         "batch statement 1: $lastInsertId must name an earlier statement of the batch"},
        {batch({insert, {{"sql", "SELECT 1"}, {"mustChange", true}, {"ignoreErrors", true}}}),
         "batch statement 1: mustChange and ignoreErrors cannot be combined"},
        {batch({{{"sql", "INSERT INTO nowhere VALUES (1)"}, {"ignoreErrors", true}},
                {{"sql", "SELECT $1"}, {"values", {{{"$lastInsertId", 0}}}}}}),
         "batch statement 1: statement 0 failed and has no lastInsertId"},
    };
    for (const auto& c : cases) EXPECT_EQ(fails(sql, "batch", c.args), c.error) << c.args.dump();
    EXPECT_TRUE(q(sql, "SELECT id FROM categories").empty());
    // An empty list is valid input and answers with an empty list, unlike a missing one.
    EXPECT_EQ(ok(sql, "batch", batch(json::array())), json::array());
}

TEST_F(SqlServiceTest, CloseReleasesTheFileAndTheNextLoadBuildsAFreshSchema) {
    load(sql);
    x(sql, "INSERT INTO categories (name_ar) VALUES ('x')");
    // Closing under another name is an error and must leave the open connection untouched.
    EXPECT_EQ(fails(sql, "close", {{"db", "sqlite:other.db"}}), "database sqlite:other.db is not loaded");
    EXPECT_TRUE(sql.has_open_connection());
    EXPECT_TRUE(ok(sql, "close", {{"db", "sqlite:pos.db"}}).get<bool>());
    EXPECT_FALSE(sql.has_open_connection());
    EXPECT_EQ(fails(sql, "select", {{"db", "sqlite:pos.db"}, {"query", "SELECT 1"}}),
              "database sqlite:pos.db is not loaded");

    // What a database reset does while nothing holds the file.
    for (const char* ext : {"", "-wal", "-shm"}) std::filesystem::remove(home.db_file().string() + ext);
    // The migration records went with the deleted file, so this load has to build everything
    // again, including the seeded user, and must not rely on what the earlier load found.
    load(sql);
    EXPECT_EQ(q(sql, "PRAGMA journal_mode")[0]["journal_mode"], "wal");
    EXPECT_TRUE(q(sql, "SELECT id FROM categories").empty());
    EXPECT_EQ(q(sql, "SELECT COUNT(*) AS n FROM _schema_migrations")[0]["n"], migration_scripts().size());
    EXPECT_EQ(q(sql, "SELECT name FROM users"), json::parse(R"([{"name":"Admin"}])"));
}

TEST_F(SqlServiceTest, EveryLoadPutsTheFileIntoWriteAheadLogging) {
    // What an end of the process during the first load, or a file made elsewhere, leaves behind:
    // a shop's file put back into rollback mode, an empty file in rollback mode, or no bytes at all.
    const std::string fixtures[] = {"PRAGMA journal_mode = DELETE; CREATE TABLE kept (v TEXT); INSERT INTO kept VALUES ('x')",
                                    "PRAGMA journal_mode = DELETE", ""};
    for (const std::string& script : fixtures) {
        // Clears the file of the previous pass. On the first pass there is none, and remove() then
        // just returns false.
        std::filesystem::remove(home.db_file());
        if (script.empty()) {
            std::filesystem::create_directories(home.db_file().parent_path());
            std::ofstream(home.db_file()).flush();  // zero bytes
        } else {
            // The shop's file needs the full schema before the script alters it. It is closed
            // again first, because SQLite cannot leave write-ahead logging while another
            // connection has the file open.
            if (script.find("kept") != std::string::npos) {
                load(sql);
                ok(sql, "close");
            }
            // db lives only in this block, so the plain connection is gone before the service
            // loads the file.
            auto db = open_plain(home.db_file());
            sql::execute_script(db.get(), script);
        }
        load(sql);
        EXPECT_EQ(q(sql, "PRAGMA journal_mode")[0]["journal_mode"], "wal") << script;
        EXPECT_EQ(q(sql, "SELECT COUNT(*) AS n FROM _schema_migrations")[0]["n"], migration_scripts().size());
        // The row must survive, which shows that load switched the journal mode of the existing
        // file and did not replace it.
        if (script.find("kept") != std::string::npos) EXPECT_EQ(q(sql, "SELECT v FROM kept")[0]["v"], "x");
        // Releases the file so that the next pass can delete it and start from its own fixture.
        ok(sql, "close");
    }
}

TEST_F(SqlServiceTest, ReadersKeepAPageCacheAsLargeAsTheWriters) {
    load(sql);
    // A plain select runs on a reader, a pragma statement on the writer.
    const json reader = q(sql, "SELECT cache_size FROM pragma_cache_size()")[0]["cache_size"];
    // The cache size belongs to a connection, not to the file, so the reader and the writer have
    // to be asked separately.
    const json writer = q(sql, "PRAGMA cache_size")[0]["cache_size"];
    // Negative sizes are KiB: at least 32 MiB each, the readers' no smaller than the writer's.
    EXPECT_LE(writer.get<int>(), -32768);
    // With negative sizes the smaller number is the larger cache: -65536 is 64 MiB and -32768 is
    // 32 MiB, hence less-or-equal for "at least as large".
    EXPECT_LE(reader.get<int>(), writer.get<int>());
}

}  // namespace
}  // namespace pos
