// pos-cloud: the cloud service of the point of sale, and its administration command line.
//   pos-cloud [serve] [--database ADDRESS | --data-dir DIR] [--host IP] [--port N] ...
//   pos-cloud admin COMMAND ... [--database ADDRESS | --data-dir DIR]  (the storage options anywhere)
#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <string>
#include <vector>

#include "admin.h"
#include "server.h"

namespace {

// Goes to standard output for --help and to standard error after an unknown option. The defaults
// and limits in it are plain text, tied to no constant, so a changed default or a new option has
// to be written here too.
const char* const kUsage = R"(usage:
  pos-cloud [serve] [options]          run the service
  pos-cloud admin COMMAND [options]    administer it (see pos-cloud admin --help); the storage
                                       options go before or after the command
options:
  --database postgresql://...   keep everything in PostgreSQL (several instances may share it);
                                also read from POS_CLOUD_DATABASE
  --data-dir DIR                folder of the SQLite file cloud.db (default: $XDG_DATA_HOME/talvorin-cloud)
serve options:
  --port N                      port on 127.0.0.1 (default 8787; 0 picks a free one); shops reach it
                                through a TLS reverse proxy (see the README)
  --public-url URL              how shops reach the service, for download addresses in answers
  --workers N                   request workers, each with its own database connection (default 4)
  --max-backup-mb N             largest backup (default 1024; a year of a big shop is about 300)
  --max-backups N               backups kept per account (default 10)
  --backup-retention-days N     days a backup is kept (default 90)
)";

// An empty variable counts as unset. With XDG_DATA_HOME unset and HOME=/home/pos the result is
// /home/pos/.local/share/talvorin-cloud; with neither set it is relative to the working directory.
std::string default_data_dir() {
    if (const char* xdg = std::getenv("XDG_DATA_HOME"); xdg && *xdg) return std::string(xdg) + "/talvorin-cloud";
    const char* home = std::getenv("HOME");
    return std::string(home && *home ? home : ".") + "/.local/share/talvorin-cloud";
}

// The whole text must be the number: for "80x" strtol stops at the x, so *end is not zero and the
// value is refused. Empty text needs its own test, since strtol reads it as 0, which --port would
// accept. A number too big for long comes back as the largest long, above every max passed here. A
// refusal ends the process with status 2.
long number_option(const std::string& name, const std::string& value, long min, long max) {
    char* end = nullptr;
    const long n = std::strtol(value.c_str(), &end, 10);
    if (value.empty() || !end || *end || n < min || n > max) {
        std::cerr << "pos-cloud: " << name << " takes a whole number from " << min << " to " << max << "\n";
        std::exit(2);
    }
    return n;
}

}  // namespace

int main(int argc, char** argv) {
    std::vector<std::string> args(argv + 1, argv + argc);
    bool admin = false;
    // Only the first argument can name the mode, and without one the service runs.
    if (!args.empty() && (args[0] == "admin" || args[0] == "serve")) {
        admin = args[0] == "admin";
        args.erase(args.begin());
    }

    pos::cloud::ServeOptions options;
    std::string data_dir;
    // Read before the arguments, so that --database overrides it.
    if (const char* db = std::getenv("POS_CLOUD_DATABASE"); db && *db) options.database = db;
    std::vector<std::string> rest;
    for (size_t i = 0; i < args.size(); ++i) {
        const std::string& a = args[i];
        if (a == "--help" || a == "-h") {
            std::cout << kUsage << (admin ? pos::cloud::kAdminUsage : "");
            return 0;
        }
        // Moves i onto the value, so the loop does not read it again as an option. The reference a
        // was bound before that and still names the option in messages.
        auto value = [&]() -> std::string {
            if (i + 1 >= args.size()) {
                std::cerr << "pos-cloud: " << a << " needs a value\n";
                std::exit(2);
            }
            return args[++i];
        };
        // The storage options stand anywhere, before or after an administration command's name;
        // everything else of `admin` is the command's own (which refuses what it does not know).
        if (a == "--database") options.database = value();
        else if (a == "--data-dir") data_dir = value();
        else if (!admin && a == "--port") options.port = static_cast<unsigned>(number_option(a, value(), 0, 65535));
        else if (!admin && a == "--public-url") options.public_url = value();
        else if (!admin && a == "--workers") options.workers = static_cast<int>(number_option(a, value(), 1, 256));
        else if (!admin && a == "--max-backup-mb")
            options.api.backups.max_bytes = number_option(a, value(), 1, 2047) * 1024L * 1024L;
        else if (!admin && a == "--max-backups") options.api.backups.max_copies = number_option(a, value(), 1, 100000);
        else if (!admin && a == "--backup-retention-days")
            options.api.backups.retention_days = number_option(a, value(), 1, 36500);
        else if (admin) rest.push_back(a);
        else {
            std::cerr << "pos-cloud: unknown option " << a << "\n" << kUsage;
            return 2;
        }
    }
    while (!options.public_url.empty() && options.public_url.back() == '/') options.public_url.pop_back();

    // An address from --database or the environment wins: --data-dir is then ignored and no folder
    // is made.
    if (options.database.empty()) {
        if (data_dir.empty()) data_dir = default_data_dir();
        std::error_code ec;
        // A folder made here holds account data: only its owner may look in.
        if (std::filesystem::create_directories(data_dir, ec)) ::chmod(data_dir.c_str(), 0700);
        // create_directories returns false for a folder that already exists as well as for a
        // failure, so only ec tells them apart. An existing folder keeps its permissions.
        if (ec) {
            std::cerr << "pos-cloud: cannot create " << data_dir << ": " << ec.message() << "\n";
            return 1;
        }
        options.database = data_dir + "/cloud.db";
    }
    // The same prefix test by which connect picks the engine.
    options.api.storage_name = pos::cloud::is_postgres_address(options.database) ? "postgresql" : "sqlite";

    // Here rest holds the command's words in their order, without the storage options: "admin
    // --data-dir /d X --y" leaves X and --y.
    if (admin) return pos::cloud::run_admin(options.database, rest, std::cout, std::cerr);
    return pos::cloud::run_server(options);
}
