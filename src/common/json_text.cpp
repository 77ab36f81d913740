/*
 * Converts between JSON text and `json` values, and writes JSON fragments straight into a caller's
 * string. Incoming text passes a nesting scan before the parser runs, and parse or number-range
 * failures leave as `JsonTextError`. The append functions hold no shared state and only add to the
 * end of `out`, so a caller can build a document piece by piece, supplying commas, colons and
 * brackets itself. Strings are checked as UTF-8 while they are escaped, so malformed bytes do not
 * reach the output.
 */
#include "json_text.h"

#include <charconv>
#include <cmath>
#include <cstdlib>

namespace pos {
namespace {

// Nesting of arrays and objects outside strings, checked before the parser sees the text.
bool nests_deeper_than(std::string_view text, std::size_t max_depth) {
    // Brackets are counted without matching their kinds, and a closer at depth 0 is ignored so the
    // unsigned count cannot wrap; rejecting malformed text is left to the parser. With `max_depth`
    // 2, "[[1]]" passes and "[[[" stops at the third bracket.
    std::size_t depth = 0;
    bool in_string = false, escaped = false;
    for (char c : text) {
        if (in_string) {
            // The character after a backslash is skipped, so an escaped quote does not end the
            // string and expose brackets that are only text.
            if (escaped) escaped = false;
            else if (c == '\\') escaped = true;
            else if (c == '"') in_string = false;
            continue;
        }
        if (c == '"') in_string = true;
        else if (c == '[' || c == '{') {
            if (++depth > max_depth) return true;
        } else if ((c == ']' || c == '}') && depth > 0) --depth;
    }
    return false;
}

// Length of the well-formed UTF-8 sequence at `p`, or 0 when the bytes there are not one.
std::size_t utf8_sequence(const unsigned char* p, const unsigned char* end) {
    const unsigned char c = *p;
    const auto avail = static_cast<std::size_t>(end - p);
    // The bounds test comes first, so a sequence cut off by the end of the text yields 0 instead
    // of a read past it. The caller must ensure `p < end` for the lead byte.
    auto cont = [&](std::size_t i, unsigned char lo = 0x80, unsigned char hi = 0xBF) {
        return i < avail && p[i] >= lo && p[i] <= hi;
    };
    if (c >= 0xC2 && c <= 0xDF) return cont(1) ? 2 : 0;
    // The narrowed second byte after E0 and F0 excludes overlong forms, after ED the surrogates,
    // and after F4 values above U+10FFFF.
    if (c == 0xE0) return cont(1, 0xA0) && cont(2) ? 3 : 0;
    if ((c >= 0xE1 && c <= 0xEC) || c == 0xEE || c == 0xEF) return cont(1) && cont(2) ? 3 : 0;
    if (c == 0xED) return cont(1, 0x80, 0x9F) && cont(2) ? 3 : 0;
    if (c == 0xF0) return cont(1, 0x90) && cont(2) && cont(3) ? 4 : 0;
    if (c >= 0xF1 && c <= 0xF3) return cont(1) && cont(2) && cont(3) ? 4 : 0;
    if (c == 0xF4) return cont(1, 0x80, 0x8F) && cont(2) && cont(3) ? 4 : 0;
    return 0;
}

}  // namespace

json parse_json(std::string_view text, std::size_t max_depth) {
    if (nests_deeper_than(text, max_depth))
        throw JsonTextError("the JSON nests deeper than " + std::to_string(max_depth) + " levels");
    try {
        return json::parse(text.begin(), text.end());
    } catch (const json::parse_error& e) {
        throw JsonTextError(std::string("not valid JSON: ") + e.what());
    } catch (const json::out_of_range& e) {
        // A number beyond the range of a double (1e999) is the sender's mistake, like bad syntax.
        throw JsonTextError(std::string("a number is out of range: ") + e.what());
    }
}

// Writes on one line and leaves non-ASCII text unescaped; invalid UTF-8 in a string is replaced,
// where the library's default would throw.
std::string dump_json(const json& value) { return value.dump(-1, ' ', false, json::error_handler_t::replace); }

void append_json_string(std::string& out, std::string_view text) {
    static constexpr char kHex[] = "0123456789abcdef";
    out.push_back('"');
    const auto* p = reinterpret_cast<const unsigned char*>(text.data());
    const auto* end = p + text.size();
    const auto* run = p;  // start of the bytes still to copy as they are
    // Copies the pending stretch `[run, p)` in one append. It must run before an escape or
    // replacement is written, or the output would be out of order.
    auto flush = [&] { out.append(reinterpret_cast<const char*>(run), static_cast<std::size_t>(p - run)); };
    while (p < end) {
        const unsigned char c = *p;
        if (c >= 0x20 && c < 0x80 && c != '"' && c != '\\') {
            ++p;
            continue;
        }
        if (c >= 0x80) {
            if (const std::size_t n = utf8_sequence(p, end)) {
                p += n;
                continue;
            }
            // One replacement character (U+FFFD) stands for one bad byte, and scanning resumes at
            // the next: a lone E2 82 at the end gives two.
            flush();
            out.append("\xEF\xBF\xBD");
        } else {
            flush();
            switch (c) {
            case '"': out.append("\\\""); break;
            case '\\': out.append("\\\\"); break;
            case '\n': out.append("\\n"); break;
            case '\r': out.append("\\r"); break;
            case '\t': out.append("\\t"); break;
            case '\b': out.append("\\b"); break;
            case '\f': out.append("\\f"); break;
            default:
                out.append("\\u00");
                out.push_back(kHex[c >> 4]);
                out.push_back(kHex[c & 0xF]);
            }
        }
        run = ++p;
    }
    flush();
    out.push_back('"');
}

void append_json_number(std::string& out, std::int64_t value) {
    // The longest value, -9223372036854775808, takes 20 characters. `to_chars` writes no
    // terminator, so the length comes from `r.ptr`.
    char buffer[24];
    const auto r = std::to_chars(buffer, buffer + sizeof buffer, value);
    out.append(buffer, r.ptr);
}

void append_json_number(std::string& out, double value) {
    // JSON has no notation for infinity or NaN.
    if (!std::isfinite(value)) {
        out.append("null");
        return;
    }
    char buffer[32];
    const auto r = std::to_chars(buffer, buffer + sizeof buffer, value);
    const std::string_view written(buffer, static_cast<std::size_t>(r.ptr - buffer));
    out.append(written);
    // A real number keeps a fraction, so readers that tell integers apart still see a real.
    if (written.find_first_of(".e") == std::string_view::npos) out.append(".0");
}

void append_json_number_shortest(std::string& out, double value) {
    if (!std::isfinite(value)) {
        out.append("null");
        return;
    }
    // Also catches -0.0, which therefore loses its sign.
    if (value == 0) {
        out.push_back('0');
        return;
    }
    // The shortest digits come as "d.ddde±x"; they are laid out again by the script's rules.
    char buffer[40];
    const auto r = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::scientific);
    std::string_view text(buffer, static_cast<std::size_t>(r.ptr - buffer));
    if (text.front() == '-') {
        out.push_back('-');
        text.remove_prefix(1);
    }
    const std::size_t e = text.find('e');
    std::string digits(text.substr(0, e));
    if (digits.size() > 1) digits.erase(1, 1);  // the point after the first digit
    std::string_view exponent = text.substr(e + 1);
    const bool negative_exponent = exponent.front() == '-';
    // The sign is removed by hand because `from_chars` does not accept a leading '+'.
    exponent.remove_prefix(1);
    int power = 0;
    std::from_chars(exponent.data(), exponent.data() + exponent.size(), power);
    if (negative_exponent) power = -power;
    const int k = static_cast<int>(digits.size());
    // For 1234.5 the text is "1.2345e+03": `digits` "12345", `k` 5, `n` 4, so the point goes after
    // the fourth digit.
    const int n = power + 1;  // the place of the point after the digits' first
    // Whole numbers are padded with zeros: 1500 has digits "15" and `n` 4, giving two zeros. 1e21
    // has `n` 22 and falls through to the exponent form, "1e+21".
    if (k <= n && n <= 21) {
        out.append(digits);
        out.append(static_cast<std::size_t>(n - k), '0');
    } else if (0 < n && n <= 21) {
        out.append(digits, 0, static_cast<std::size_t>(n));
        out.push_back('.');
        out.append(digits, static_cast<std::size_t>(n));
    } else if (-6 < n && n <= 0) {
        // 0.00015 has digits "15" and `n` -3, so three zeros follow the point. 1e-7 has `n` -6 and
        // is written "1e-7".
        out.append("0.");
        out.append(static_cast<std::size_t>(-n), '0');
        out.append(digits);
    } else {
        out.push_back(digits.front());
        if (k > 1) {
            out.push_back('.');
            out.append(digits, 1);
        }
        out.push_back('e');
        out.push_back(n - 1 < 0 ? '-' : '+');
        out.append(std::to_string(std::abs(n - 1)));
    }
}

void append_base64(std::string& out, const unsigned char* bytes, std::size_t size) {
    static constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    const std::size_t start = out.size();
    // Three bytes become four characters, rounded up for padding: 4 bytes reserve 8. The exact
    // size matters because the writes through `w` are unchecked.
    out.resize(start + (size + 2) / 3 * 4);
    char* w = out.data() + start;
    std::size_t i = 0;
    for (; i + 3 <= size; i += 3) {
        const unsigned v = (bytes[i] << 16) | (bytes[i + 1] << 8) | bytes[i + 2];
        *w++ = kAlphabet[v >> 18];
        *w++ = kAlphabet[(v >> 12) & 63];
        *w++ = kAlphabet[(v >> 6) & 63];
        *w++ = kAlphabet[v & 63];
    }
    // One leftover byte gives two characters and "==", two give three and "=". The byte 0x4D
    // yields indices 19 and 16, so "TQ==".
    if (i < size) {
        const unsigned v = (bytes[i] << 16) | (i + 1 < size ? bytes[i + 1] << 8 : 0);
        *w++ = kAlphabet[v >> 18];
        *w++ = kAlphabet[(v >> 12) & 63];
        *w++ = i + 1 < size ? kAlphabet[(v >> 6) & 63] : '=';
        *w++ = '=';
    }
}

}  // namespace pos
