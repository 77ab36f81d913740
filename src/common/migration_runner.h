// Brings a database up to the migration list: checks what it has applied (by version and
// checksum) and applies the missing migrations in order, each in one transaction.
#pragma once

#include <span>
#include <stdexcept>
#include <string>
#include <string_view>

#include <sqlite3.h>

#include "migrations.h"

namespace pos {

// The table in which applied migrations are recorded; it belongs to the runner.
inline constexpr std::string_view kMigrationTable = "_schema_migrations";

class MigrationError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// SHA-384 of the migration's exact bytes (48 bytes).
std::string migration_checksum(std::string_view sql);

// Refuses a database that records a failed, unknown or changed migration (and then changes
// nothing); otherwise applies every missing migration of `list` (ascending versions).
// Throws MigrationError with the refusal or failure text.
void run_migrations(sqlite3* db, std::span<const MigrationScript> list);

}  // namespace pos
