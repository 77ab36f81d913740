// The host's own commands: printer listing, raw printing, cash drawer and database reset,
// and the dispatcher that decodes their arguments.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "router.h"

namespace pos {

// A command body's outcome: a success text or an error text.
struct CommandResult {
    bool ok = false;
    std::string text;
};

struct PrinterListing {
    bool ok = false;
    std::vector<std::string> names;
    std::string error;
};

inline constexpr std::chrono::milliseconds kPrintTimeLimit{30'000};
inline constexpr std::chrono::milliseconds kListTimeLimit{10'000};

// The five ESC/POS bytes that pulse the drawer on connector pin 2 (ESC p 0 25 250).
inline constexpr uint8_t kDrawerPulse[5] = {0x1B, 0x70, 0x00, 0x19, 0xFA};

// Splits the listing tool's output into printer names: lines (LF, CR LF), the first dropped when
// `has_header`, each trimmed of Unicode white space, empty ones dropped, order kept.
std::vector<std::string> parse_printer_lines(std::string_view text, bool has_header = true);

// Names of the print queues known to CUPS (`lpstat -e`, which prints no header line).
PrinterListing get_printers(std::chrono::milliseconds limit = kListTimeLimit);

// Sends `data` unchanged to the queue `printer` as one raw job (`lp -d NAME -o raw FILE`).
CommandResult print_escpos(const std::string& printer, const std::vector<uint8_t>& data,
                           std::chrono::milliseconds limit = kPrintTimeLimit);
CommandResult open_cash_drawer(const std::string& printer, std::chrono::milliseconds limit = kPrintTimeLimit);

// Deletes pos.db and its side files (pos.db-wal, pos.db-shm) and says what was deleted.
CommandResult delete_database_files(const std::filesystem::path& database);

// Runs `job` where no database call can run meanwhile (the SQL service's worker), telling it
// whether a connection to pos.db is open.
using ExclusiveRunner = std::function<void(std::function<void(bool database_open)> job)>;

// Deletes the database files off the main thread and answers `done`. With `run_exclusive` the
// check that no connection is open and the deletion run in order with the SQL service's calls, so a
// load cannot open the file in between; while a connection is open the files are not touched (on
// Linux an open file can be unlinked and the live connection would go on writing to a file nobody
// can open again). Without it (no SQL service) GLib's worker pool runs the deletion.
void reset_database(std::function<std::filesystem::path()> data_dir, ExclusiveRunner run_exclusive, Done done);

// The dispatcher: true when `cmd` is one of the four commands (it is then answered through `done`).
bool invoke_handler(const Router& router, const std::string& cmd, const json& args, Done& done);

}  // namespace pos
