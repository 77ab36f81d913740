// What the SQL benchmarks share: a real SqlService on a fresh data folder, filled straight
// through SQLite before the measured calls, which then go through the service's worker thread.
#pragma once

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <functional>
#include <future>
#include <iostream>
#include <string>

#include "paths.h"
#include "sql_service.h"
#include "sql_statement.h"

namespace bench {

using pos::json;

inline pos::SqlService*& service() {
    static pos::SqlService* s = nullptr;
    return s;
}

// One call through the service; a failure ends the program with its text.
inline json call(const std::string& op, json args) {
    std::promise<pos::Answer> answer;
    auto future = answer.get_future();
    service()->call(op, args, pos::CallOrigin{"main", true}, [&answer](pos::Answer a) { answer.set_value(std::move(a)); });
    pos::Answer a = future.get();
    if (!a.ok) {
        std::cerr << op << " failed: " << a.value.dump() << "\n";
        std::abort();
    }
    return a.value;
}

inline json select(const std::string& query, json values) {
    return call("select", {{"db", "sqlite:pos.db"}, {"query", query}, {"values", std::move(values)}});
}

inline json batch(json statements) {
    return call("batch", {{"db", "sqlite:pos.db"}, {"statements", std::move(statements)}});
}

// Runs the script on the migrated file in one connection of its own (no service in between).
inline void seed_script(const std::string& script) {
    sqlite3* raw = nullptr;
    sqlite3_open(pos::paths::database_file().c_str(), &raw);
    pos::sql::DbPtr db(raw);
    pos::sql::execute_script(db.get(), script);
}

// The whole program: a temporary data folder, the schema, `seed`, a report of `counts`, the benchmarks.
inline int run(int argc, char** argv, const std::string& seed, const std::string& counts) {
    benchmark::Initialize(&argc, argv);
    std::string tmpl = (std::filesystem::temp_directory_path() / "pos-bench-XXXXXX").string();
    const std::filesystem::path home = mkdtemp(tmpl.data());
    setenv("XDG_DATA_HOME", home.c_str(), 1);
    {
        pos::SqlService sql;
        service() = &sql;
        call("load", {{"db", "sqlite:pos.db"}});
        call("close", json::object());
        seed_script(seed);
        call("load", {{"db", "sqlite:pos.db"}});
        std::cerr << "seeded: " << select(counts, json::array()).dump() << "\n";
        benchmark::RunSpecifiedBenchmarks();
        service() = nullptr;
    }
    benchmark::Shutdown();
    std::filesystem::remove_all(home);
    return 0;
}

}  // namespace bench
