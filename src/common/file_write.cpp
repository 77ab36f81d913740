/*
 * Loops over partial writes until the buffer is used up, then closes.
 */
#include "file_write.h"

#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace pos {

std::string write_all_and_close(int fd, const void* data, std::size_t size) {
    const auto* bytes = static_cast<const char*>(data);
    std::size_t written = 0;
    while (written < size) {
        const ssize_t n = ::write(fd, bytes + written, size - written);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            // Saved first, since close may overwrite errno.
            const int e = errno;
            ::close(fd);
            return std::strerror(e);
        }
        written += static_cast<std::size_t>(n);
    }
    // An interrupted close is not retried: Linux has already freed the descriptor number.
    if (::close(fd) != 0 && errno != EINTR) return std::strerror(errno);
    return {};
}

}  // namespace pos
