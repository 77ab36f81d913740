/*
 * Both functions hand the byte work to libsodium and keep no state between calls.
 */
#include "secret_text.h"

#include <sodium.h>

#include <vector>

namespace pos {

std::string random_hex(std::size_t bytes) {
    std::vector<unsigned char> raw(bytes);
    randombytes_buf(raw.data(), raw.size());
    // The extra byte takes sodium_bin2hex's closing NUL, dropped again below: 16 bytes give 33,
    // then 32.
    std::string hex(bytes * 2 + 1, '\0');
    sodium_bin2hex(hex.data(), hex.size(), raw.data(), raw.size());
    hex.pop_back();
    return hex;
}

bool same_secret(std::string_view given, std::string_view expected) {
    return given.size() == expected.size() && sodium_memcmp(given.data(), expected.data(), given.size()) == 0;
}

}  // namespace pos
