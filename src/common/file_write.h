// Writing a whole buffer to a freshly opened file.
#pragma once

#include <cstddef>
#include <string>

namespace pos {

// Writes all `size` bytes to `fd` (interrupted writes are retried) and closes it in every case.
// Returns an empty text on success, else the system's description of the failure.
std::string write_all_and_close(int fd, const void* data, std::size_t size);

}  // namespace pos
