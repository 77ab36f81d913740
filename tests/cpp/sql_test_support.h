// Helpers for the SQL service tests: a temporary data folder, calls that wait for their answer,
// and a second, plain connection for looking at the file.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <future>
#include <string>

#include "migration_runner.h"
#include "paths.h"
#include "sql_service.h"
#include "sql_statement.h"
#include "../support/temp_dir.h"

namespace pos::testing_sql {

// Points XDG_DATA_HOME at a fresh temporary folder for the life of the object.
class TempDataHome {
public:
    TempDataHome() { setenv("XDG_DATA_HOME", dir_.path().c_str(), 1); }
    std::filesystem::path db_file() const { return paths::database_file(); }

private:
    test_support::TempDir dir_;
};

inline Answer call(SqlService& s, const std::string& op, json args = json::object()) {
    std::promise<Answer> answer;
    auto future = answer.get_future();
    s.call(op, args, CallOrigin{"main", true}, [&answer](Answer a) { answer.set_value(std::move(a)); });
    Answer a = future.get();
    a.value = a.json_value();
    return a;
}

// The value of a call that must succeed.
inline json ok(SqlService& s, const std::string& op, json args = json::object()) {
    Answer a = call(s, op, std::move(args));
    EXPECT_TRUE(a.ok) << op << " failed: " << a.value.dump();
    return a.value;
}

// The error text of a call that must fail.
inline std::string fails(SqlService& s, const std::string& op, json args = json::object()) {
    Answer a = call(s, op, std::move(args));
    EXPECT_FALSE(a.ok) << op << " unexpectedly answered " << a.value.dump();
    return a.value.is_string() ? a.value.get<std::string>() : a.value.dump();
}

inline json q(SqlService& s, const std::string& sql, json values = json::array()) {
    return ok(s, "select", {{"db", "sqlite:pos.db"}, {"query", sql}, {"values", values}});
}
inline json x(SqlService& s, const std::string& sql, json values = json::array()) {
    return ok(s, "execute", {{"db", "sqlite:pos.db"}, {"query", sql}, {"values", values}});
}
inline std::string xfail(SqlService& s, const std::string& sql, json values = json::array()) {
    return fails(s, "execute", {{"db", "sqlite:pos.db"}, {"query", sql}, {"values", values}});
}
inline json load(SqlService& s) { return ok(s, "load", {{"db", "sqlite:pos.db"}}); }

// A plain connection to a file, for building old databases and reading what the service left.
inline sql::DbPtr open_plain(const std::filesystem::path& file) {
    std::filesystem::create_directories(file.parent_path());
    sqlite3* raw = nullptr;
    sqlite3_open(file.c_str(), &raw);
    sql::DbPtr db(raw);
    sql::execute_script(db.get(), "PRAGMA foreign_keys = ON");
    return db;
}

// The first `n` migrations of the build.
inline std::vector<MigrationScript> first_migrations(std::size_t n) {
    const auto& all = migration_scripts();
    return {all.begin(), all.begin() + static_cast<long>(std::min(n, all.size()))};
}

// Everything a refusal must leave untouched: the schema and the bookkeeping rows.
inline json snapshot(sqlite3* db) {
    return json{{"schema", sql::select_rows(db, "SELECT type, name, sql FROM sqlite_master ORDER BY name", nullptr)},
                {"book", sql::select_rows(db, "SELECT version, description, installed_on, success, hex(checksum) AS c, "
                                              "execution_time FROM _schema_migrations ORDER BY version", nullptr)}};
}

}  // namespace pos::testing_sql
