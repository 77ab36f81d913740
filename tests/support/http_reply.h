// Reading HTTP answers off a raw socket: where one answer ends among the bytes received, and its status.
#pragma once

#include <string>

namespace pos::test_support {

// The size of the first whole answer in `text` (its head and a body of its Content-Length), or
// npos while its head is not complete.
inline std::size_t http_reply_size(const std::string& text) {
    const auto head_end = text.find("\r\n\r\n");
    if (head_end == std::string::npos) return std::string::npos;
    std::size_t length = 0;
    const auto at = text.find("Content-Length: ");
    if (at != std::string::npos && at < head_end) length = std::stoul(text.substr(at + 16));
    return head_end + 4 + length;
}

inline bool http_reply_whole(const std::string& text) {
    const std::size_t size = http_reply_size(text);
    return size != std::string::npos && text.size() >= size;
}

inline int status_of(const std::string& reply) {
    return reply.rfind("HTTP/1.1 ", 0) == 0 ? std::stoi(reply.substr(9, 3)) : 0;
}

}  // namespace pos::test_support
