// The fixed list of service operations that the window `main` may call.
#pragma once

#include <optional>
#include <string>

#include "host.h"

namespace pos {

// nullopt when the call is admitted, otherwise the refusal text.
std::optional<std::string> admit_service_call(const std::string& service, const std::string& operation,
                                              const CallOrigin& origin);

// Host commands skip the list but must come from the interface's own pages.
std::optional<std::string> admit_command(const std::string& cmd, const CallOrigin& origin);

}  // namespace pos
