// Moments as ISO 8601 text in UTC with milliseconds: "2025-03-05T21:04:09.123Z".
#pragma once

#include <chrono>
#include <string>

namespace pos {

std::string utc_text(std::chrono::system_clock::time_point t);

}  // namespace pos
