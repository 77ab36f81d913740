/*
 * Decides whether a call may go ahead, answering nullopt to admit it or the refusal text. A
 * service call has to pass three checks in turn: its "service|operation" key is in the table, it
 * comes from the one permitted window, and its origin is local. A host command is checked for its
 * origin alone.
 */
#include "allow_list.h"

#include <algorithm>
#include <array>
#include <string_view>

namespace pos {
namespace {

// Every operation the interface may call, sorted; granted to window `main`, local pages only.
constexpr std::array<std::string_view, 18> kAllowed = {
    "app|name",
    "app|platform",
    "app|version",
    "dialog|message",
    "dialog|save",
    "fs|write_text_file",
    "opener|open_url",
    "process|exit",
    "process|restart",
    "sql|batch",
    "sql|close",
    "sql|execute",
    "sql|load",
    "sql|select",
    "updater|check",
    "updater|download",
    "updater|download_and_install",
    "updater|install",
};

constexpr std::string_view kWindowLabel = "main";

}  // namespace

std::optional<std::string> admit_service_call(const std::string& service, const std::string& operation,
                                              const CallOrigin& origin) {
    const std::string key = service + "|" + operation;
    const std::string name = "plugin:" + key;
    // The binary search relies on the table's order: an entry added out of place could be missed,
    // or hide others. The match is exact and case-sensitive, so "sql|Select" is refused.
    if (!std::binary_search(kAllowed.begin(), kAllowed.end(), std::string_view(key)))
        return name + " not allowed. Command not found";
    if (origin.window_label != kWindowLabel)
        return name + " not allowed on window \"" + origin.window_label + "\"";
    if (!origin.local) return name + " not allowed from a non-local origin";
    return std::nullopt;
}

std::optional<std::string> admit_command(const std::string& cmd, const CallOrigin& origin) {
    if (!origin.local) return cmd + " not allowed from a non-local origin";
    return std::nullopt;
}

}  // namespace pos
