// The schema of pos.db: the migration scripts of src/migrations, embedded verbatim.
#pragma once

#include <string_view>
#include <vector>

namespace pos {

struct MigrationScript {
    long version;
    std::string_view description;  // from the file name, underscores kept
    std::string_view sql;
};

// In ascending version order.
const std::vector<MigrationScript>& migration_scripts();

}  // namespace pos
