// JSON text in and out of the servers: parsing with a nesting limit, writing that never fails on
// invalid UTF-8, and the pieces of a fast writer for large answers.
#pragma once

#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace pos {

using json = nlohmann::json;

// Deeper than any request of the interface; far below what would exhaust a thread's stack.
inline constexpr std::size_t kMaxJsonDepth = 512;

class JsonTextError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Parses `text`; throws JsonTextError with a plain reason when it is not JSON, holds a number no
// double can hold, or nests deeper than `max_depth` arrays and objects.
json parse_json(std::string_view text, std::size_t max_depth = kMaxJsonDepth);

// The compact text of `value`; bytes that are not UTF-8 become U+FFFD instead of failing.
std::string dump_json(const json& value);

// Appends `text` as a JSON string (quotes included); invalid UTF-8 becomes U+FFFD.
void append_json_string(std::string& out, std::string_view text);

void append_json_number(std::string& out, std::int64_t value);
// Shortest text that reads back as the same double; infinities (not JSON) are written as null.
void append_json_number(std::string& out, double value);

// The shortest text that reads back as the same double, as a script's JSON writer gives it: an
// integral value without a fraction, an exponent only from 1e21 up and below 1e-6 ("1e+21",
// "1.5e-7"), -0 as 0; infinities and NaN (not JSON) as null.
void append_json_number_shortest(std::string& out, double value);

// Appends `bytes` as standard base64 (with padding), without quotes.
void append_base64(std::string& out, const unsigned char* bytes, std::size_t size);

}  // namespace pos
