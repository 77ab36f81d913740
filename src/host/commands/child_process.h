// Runs a helper program as a child process: argument vector only (never a shell), no standard
// input, both output streams captured, and a time limit so a hung device cannot freeze the host.
#pragma once

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace pos {

struct ChildResult {
    int exit_status = -1;   // the exit code, or -1 when the child was ended by a signal
    bool timed_out = false; // the child overran its time limit and was killed
    std::string out;        // everything written to standard output
    std::string err;        // everything written to standard error
};

// Either the result of a child that ran, or the system's description of why it could not start.
struct ChildRun {
    std::optional<ChildResult> result;
    std::string start_error;
};

// Finds `program` in the host executable's folder, then in the absolute folders of PATH.
// The working folder is never searched (relative and empty PATH entries are skipped).
std::optional<std::filesystem::path> find_program(std::string_view program);

// Runs `program` (looked up with find_program) with `args`. Waits at most `limit`; a child that
// is still running then is killed together with its process group.
ChildRun run_child(std::string_view program, const std::vector<std::string>& args,
                   std::chrono::milliseconds limit);

// Decodes bytes as UTF-8, replacing every ill-formed sequence by U+FFFD (maximal subparts).
std::string utf8_lossy(std::string_view bytes);

}  // namespace pos
