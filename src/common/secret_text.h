// Secrets as text: random tokens written as hex, and comparing a given secret with the expected
// one in a time that does not tell how much of it matched. libsodium must be initialised.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace pos {

// `bytes` random bytes as 2 * `bytes` lowercase hex digits.
std::string random_hex(std::size_t bytes);

// Whether `given` equals `expected`; the time taken depends only on their lengths.
bool same_secret(std::string_view given, std::string_view expected);

}  // namespace pos
