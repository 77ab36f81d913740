// print_escpos and open_cash_drawer: one raw CUPS job holding exactly the given bytes.
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "child_process.h"
#include "commands.h"
#include "file_write.h"

namespace pos {
namespace {

// A name that starts with "-" would be read by lp as an option; control characters have no
// place in a queue name.
bool acceptable_printer_name(const std::string& name) {
    if (!name.empty() && name.front() == '-') return false;
    for (unsigned char c : name)
        if (c < 0x20 || c == 0x7F) return false;
    return true;
}

// The job file: a fresh private file (mode 0600, unique name) in the temporary folder, removed
// again when the job has been handed over, whatever happened.
class JobFile {
public:
    ~JobFile() {
        if (!path_.empty()) ::unlink(path_.c_str());
    }
    const std::string& path() const { return path_; }

    // Returns an empty text on success, else the system's description of the failure.
    std::string write(const std::vector<uint8_t>& data) {
        const char* tmp = std::getenv("TMPDIR");
        std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/pos_receipt-XXXXXX.bin";
        const int fd = ::mkostemps(pattern.data(), 4, O_CLOEXEC);
        if (fd < 0) return std::strerror(errno);
        path_ = pattern;
        return write_all_and_close(fd, data.data(), data.size());
    }

private:
    std::string path_;
};

}  // namespace

CommandResult print_escpos(const std::string& printer, const std::vector<uint8_t>& data,
                           std::chrono::milliseconds limit) {
    if (!acceptable_printer_name(printer))
        return {false, "Invalid printer name: it must not begin with \"-\" or contain control characters"};

    JobFile job;
    if (std::string error = job.write(data); !error.empty()) return {false, "Failed to write temp file: " + error};

    ChildRun run = run_child("lp", {"-d", printer, "-o", "raw", job.path()}, limit);
    if (!run.result) return {false, "Failed to execute print command: " + run.start_error};
    if (run.result->timed_out) {
        const auto ms = limit.count();
        const std::string span = ms % 1000 == 0 ? std::to_string(ms / 1000) + " s" : std::to_string(ms) + " ms";
        return {false, "Print failed: the print command did not finish within " + span};
    }
    if (run.result->exit_status == 0) return {true, "Printed successfully"};
    return {false, "Print failed: " + utf8_lossy(run.result->err)};
}

CommandResult open_cash_drawer(const std::string& printer, std::chrono::milliseconds limit) {
    return print_escpos(printer, std::vector<uint8_t>(std::begin(kDrawerPulse), std::end(kDrawerPulse)), limit);
}

}  // namespace pos
