// get_printers: the queue names known to CUPS.
#include "child_process.h"
#include "commands.h"

namespace pos {
namespace {

// Length of the Unicode White_Space character that starts `s`, or 0.
size_t white_space_at_start(std::string_view s) {
    if (s.empty()) return 0;
    const unsigned char c = static_cast<unsigned char>(s[0]);
    if (c == ' ' || (c >= 0x09 && c <= 0x0D)) return 1;
    static constexpr std::string_view kMultiByte[] = {
        "\xC2\x85", "\xC2\xA0", "\xE1\x9A\x80", "\xE2\x80\x80", "\xE2\x80\x81", "\xE2\x80\x82",
        "\xE2\x80\x83", "\xE2\x80\x84", "\xE2\x80\x85", "\xE2\x80\x86", "\xE2\x80\x87", "\xE2\x80\x88",
        "\xE2\x80\x89", "\xE2\x80\x8A", "\xE2\x80\xA8", "\xE2\x80\xA9", "\xE2\x80\xAF", "\xE2\x81\x9F",
        "\xE3\x80\x80"};
    for (auto ws : kMultiByte)
        if (s.substr(0, ws.size()) == ws) return ws.size();
    return 0;
}

size_t white_space_at_end(std::string_view s) {
    // White space characters are at most three bytes long.
    for (size_t len = 1; len <= 3 && len <= s.size(); ++len)
        if (white_space_at_start(s.substr(s.size() - len)) == len) return len;
    return 0;
}

std::string_view trim(std::string_view s) {
    while (size_t n = white_space_at_start(s)) s.remove_prefix(n);
    while (size_t n = white_space_at_end(s)) s.remove_suffix(n);
    return s;
}

}  // namespace

std::vector<std::string> parse_printer_lines(std::string_view text, bool has_header) {
    std::vector<std::string> names;
    bool first = true;
    while (!text.empty()) {
        const size_t lf = text.find('\n');
        std::string_view line = text.substr(0, lf);
        if (lf != std::string_view::npos && !line.empty() && line.back() == '\r') line.remove_suffix(1);
        text = lf == std::string_view::npos ? std::string_view() : text.substr(lf + 1);
        if (first && has_header) {
            first = false;
            continue;
        }
        first = false;
        if (auto name = trim(line); !name.empty()) names.emplace_back(name);
    }
    return names;
}

PrinterListing get_printers(std::chrono::milliseconds limit) {
    PrinterListing listing;
    ChildRun run = run_child("lpstat", {"-e"}, limit);
    if (!run.result) {
        listing.error = "Failed to list printers: " + run.start_error;
        return listing;
    }
    // The tool's exit status and error output are not looked at: a scheduler that is down or
    // has no queues simply yields no names.
    listing.ok = true;
    listing.names = parse_printer_lines(utf8_lossy(run.result->out), /*has_header=*/false);
    return listing;
}

}  // namespace pos
