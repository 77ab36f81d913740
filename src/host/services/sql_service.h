// The SQL service (`plugin:sql|…`): one connection to pos.db, kept on a worker thread of its own,
// which runs the calls one after another in the order they arrive.
#pragma once

#include <atomic>
#include <condition_variable>
#include <deque>
#include <filesystem>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

#include "host.h"
#include "migrations.h"
#include "sql_statement.h"

namespace pos {

class SqlService final : public Service {
public:
    // The only connection string that load accepts.
    static constexpr std::string_view kConnection = "sqlite:pos.db";

    // `migrations` are applied on every load; `database_file` gives the file's path at each load.
    explicit SqlService(std::vector<MigrationScript> migrations = migration_scripts(),
                        std::function<std::filesystem::path()> database_file = {});
    ~SqlService() override;
    SqlService(const SqlService&) = delete;
    SqlService& operator=(const SqlService&) = delete;

    std::string_view name() const override;
    void call(const std::string& operation, const json& args, const CallOrigin& origin, Done done) override;

    // True while the connection to pos.db is open. Safe from any thread.
    bool has_open_connection() const;

    // Runs `job` on the service's worker, in arrival order with the calls, so no call runs while
    // it does; `job` is told whether the connection to pos.db is open. The database reset uses it.
    void run_exclusive(std::function<void(bool connection_open)> job);

private:
    using Job = std::function<void()>;
    void post(Job job);
    void worker_loop();

    // Worker-thread side.
    Answer load();
    Answer close_connection();
    Answer select(const json& args);
    Answer execute(const json& args);
    Answer batch(const json& args);
    sqlite3* connection_for(const json& args);

    std::vector<MigrationScript> migrations_;
    std::function<std::filesystem::path()> database_file_;
    sql::DbPtr db_;  // touched only on the worker thread
    std::atomic<bool> open_{false};

    std::mutex mutex_;
    std::condition_variable wake_;
    std::deque<Job> jobs_;
    bool stopping_ = false;
    std::thread worker_;
};

}  // namespace pos
