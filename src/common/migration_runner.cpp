/*
 * Compares the rows of the migration table with the given list and runs the scripts that have no
 * row yet. run_migrations reads the rows once into a map, checks map and list against each other,
 * and hands each missing script to apply, which writes the new row beside the script's own
 * changes. Nothing is kept between calls: the table alone carries the state. Engine failures
 * travel as sql::Error and leave run_migrations as MigrationError, while a MigrationError thrown
 * inside passes its catch untouched.
 */
#include "migration_runner.h"

#include <chrono>
#include <map>

#include <glib.h>

#include "sql_statement.h"

namespace pos {
namespace {

// The checksum is the raw digest, not hex, so it compares directly with what migration_checksum
// returns.
struct Recorded {
    bool success = false;
    std::string checksum;
};

void exec(sqlite3* db, const std::string& sql) { sql::execute_script(db, sql); }

std::map<long, Recorded> recorded_migrations(sqlite3* db) {
    std::map<long, Recorded> out;
    sql::StmtPtr stmt = sql::prepare_one(
        db, "SELECT version, success, checksum FROM " + std::string(kMigrationTable) + " ORDER BY version");
    int rc;
    // rc outlives the loop because the end of the rows and a failed step both stop it; only
    // SQLITE_DONE means the map is complete.
    while ((rc = sqlite3_step(stmt.get())) == SQLITE_ROW) {
        Recorded r;
        r.success = sqlite3_column_int(stmt.get(), 1) != 0;
        // An empty blob comes back as a null pointer; it is read as an empty checksum, which
        // equals no 48-byte digest.
        const auto* blob = static_cast<const char*>(sqlite3_column_blob(stmt.get(), 2));
        r.checksum.assign(blob ? blob : "", static_cast<std::size_t>(sqlite3_column_bytes(stmt.get(), 2)));
        out[static_cast<long>(sqlite3_column_int64(stmt.get(), 0))] = std::move(r);
    }
    if (rc != SQLITE_DONE) sql::throw_engine_error(db);
    return out;
}

// Code 0 marks an error raised by the statement helpers themselves, whose text stands alone; an
// engine error with code 1 reads "error returned from database: (code: 1) ...".
std::string database_error(const sql::Error& e) {
    if (e.code() == 0) return e.what();
    return "error returned from database: (code: " + std::to_string(e.code()) + ") " + e.what();
}

void apply(sqlite3* db, const MigrationScript& m) {
    const auto started = std::chrono::steady_clock::now();
    try {
        exec(db, "BEGIN");
        sql::execute_script(db, m.sql);
        sql::StmtPtr insert = sql::prepare_one(
            db, "INSERT INTO " + std::string(kMigrationTable) +
                    " (version, description, success, checksum, execution_time) VALUES (?1, ?2, TRUE, ?3, -1)");
        const std::string sum = migration_checksum(m.sql);
        sqlite3_bind_int64(insert.get(), 1, m.version);
        sqlite3_bind_text(insert.get(), 2, m.description.data(), static_cast<int>(m.description.size()),
                          SQLITE_TRANSIENT);
        sqlite3_bind_blob(insert.get(), 3, sum.data(), static_cast<int>(sum.size()), SQLITE_TRANSIENT);
        if (sqlite3_step(insert.get()) != SQLITE_DONE) sql::throw_engine_error(db);
        exec(db, "COMMIT");
    } catch (const sql::Error& e) {
        const std::string text = database_error(e);
        // Some failures make the engine roll back by itself; autocommit is then on again and
        // another ROLLBACK would fail.
        if (!sqlite3_get_autocommit(db)) sqlite3_exec(db, "ROLLBACK", nullptr, nullptr, nullptr);
        throw MigrationError("while executing migration " + std::to_string(m.version) + ": " + text);
    }
    const auto elapsed =
        std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now() - started).count();
    // The measured time includes the COMMIT, so it can be written only afterwards, outside the
    // transaction. If this update fails, the migration stays applied and its row keeps the -1.
    sql::execute(db,
                 "UPDATE " + std::string(kMigrationTable) + " SET execution_time = $1 WHERE version = $2",
                 sql::json::array({static_cast<std::int64_t>(elapsed), m.version}));
}

// Whether the database has the migration record, and whether it has tables of any other kind.
std::pair<bool, bool> record_and_tables(sqlite3* db) {
    // MAX over no rows is NULL, which COALESCE turns into 0: an empty database gives {false,
    // false}, one with just an `orders` table {false, true}. The escaped underscore makes LIKE
    // match it literally, so the engine's sqlite_ tables do not count.
    sql::StmtPtr stmt = sql::prepare_one(
        db, "SELECT COALESCE(MAX(name = '" + std::string(kMigrationTable) + "'), 0), "
            "COALESCE(MAX(name <> '" + std::string(kMigrationTable) + "' AND name NOT LIKE 'sqlite\\_%' ESCAPE '\\'), 0) "
            "FROM sqlite_master WHERE type = 'table'");
    if (sqlite3_step(stmt.get()) != SQLITE_ROW) sql::throw_engine_error(db);
    return {sqlite3_column_int(stmt.get(), 0) != 0, sqlite3_column_int(stmt.get(), 1) != 0};
}

}  // namespace

std::string migration_checksum(std::string_view sql) {
    GChecksum* sum = g_checksum_new(G_CHECKSUM_SHA384);
    g_checksum_update(sum, reinterpret_cast<const guchar*>(sql.data()), static_cast<gssize>(sql.size()));
    std::string digest(48, '\0');
    // len goes in as the room available and comes back as the bytes written, 48 for SHA-384.
    gsize len = digest.size();
    g_checksum_get_digest(sum, reinterpret_cast<guint8*>(digest.data()), &len);
    g_checksum_free(sum);
    digest.resize(len);
    return digest;
}

void run_migrations(sqlite3* db, std::span<const MigrationScript> list) {
    try {
        // Without its record a database's schema cannot be told: migrations run over tables they
        // did not make would fail half-way or build on something else. It is refused, unchanged.
        if (const auto [recorded, tables] = record_and_tables(db); !recorded && tables)
            throw MigrationError("pos.db has tables but no record of the migrations that made them (table " +
                                 std::string(kMigrationTable) +
                                 " is missing), so its schema cannot be told; it was left as it is. "
                                 "Restore pos.db from a backup.");
        exec(db, "CREATE TABLE IF NOT EXISTS " + std::string(kMigrationTable) +
                     " (\n    version BIGINT PRIMARY KEY,\n    description TEXT NOT NULL,\n"
                     "    installed_on TIMESTAMP NOT NULL DEFAULT CURRENT_TIMESTAMP,\n"
                     "    success BOOLEAN NOT NULL,\n    checksum BLOB NOT NULL,\n"
                     "    execution_time BIGINT NOT NULL\n)");
        const auto recorded = recorded_migrations(db);

        // Every refusal is decided before anything is applied, so a refused database stays as it was.
        for (const auto& [version, row] : recorded)
            if (!row.success)
                throw MigrationError("migration " + std::to_string(version) +
                                     " is partially applied; fix and remove row from " +
                                     std::string(kMigrationTable) + " table");
        std::map<long, const MigrationScript*> known;
        for (const auto& m : list) known[m.version] = &m;
        for (const auto& [version, row] : recorded)
            if (!known.count(version))
                throw MigrationError("migration " + std::to_string(version) +
                                     " was previously applied but is missing in the resolved migrations");
        for (const auto& m : list) {
            auto it = recorded.find(m.version);
            // Exact bytes are compared, so even a changed space or comment in an applied script
            // refuses the database.
            if (it != recorded.end() && it->second.checksum != migration_checksum(m.sql))
                throw MigrationError("migration " + std::to_string(m.version) +
                                     " was previously applied but has been modified");
        }

        // The list's order is taken as it stands. With 1 recorded and 1, 2, 3 listed, a failure in
        // 3 leaves 2 committed, and the next run starts at 3.
        for (const auto& m : list)
            if (!recorded.count(m.version)) apply(db, m);
    } catch (const sql::Error& e) {
        throw MigrationError(database_error(e));
    }
}

}  // namespace pos
