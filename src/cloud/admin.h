// The vendor's command line: accounts and device tokens, one-time codes, remote commands, the
// gold price, published updates, and what the service holds (devices, outbox).
#pragma once

#include <iosfwd>
#include <string>
#include <vector>

namespace pos::cloud {

// `args` starts with the command's name. Writes results to `out` and refusals to `err`;
// returns the exit code (0 done, 1 refused or failed, 2 wrong usage).
int run_admin(const std::string& database, const std::vector<std::string>& args, std::ostream& out,
              std::ostream& err);

extern const char* const kAdminUsage;

}  // namespace pos::cloud
