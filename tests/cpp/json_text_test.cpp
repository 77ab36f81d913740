// JSON text helpers: the nesting limit, text that is not UTF-8, numbers and base64.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "json_text.h"

namespace pos {
namespace {

std::string nested(std::size_t depth, char open = '[', char close = ']') {
    return std::string(depth, open) + std::string(depth, close);
}

TEST(JsonTextTest, NestingIsLimitedBeforeParsing) {
    EXPECT_NO_THROW(parse_json(nested(kMaxJsonDepth)));
    EXPECT_THROW(parse_json(nested(kMaxJsonDepth + 1)), JsonTextError);
    // The depth that used to end the host: refused with a reason, not by running out of stack.
    try {
        parse_json(nested(75000, '{', '}'));
        FAIL() << "accepted";
    } catch (const JsonTextError& e) {
        EXPECT_STREQ(e.what(), "the JSON nests deeper than 512 levels");
    }
    // Brackets inside strings, escaped quotes included, are text.
    const std::string text = "{\"a\":\"" + nested(2000) + "\\\"[[[\"}";
    EXPECT_EQ(parse_json(text)["a"].get<std::string>().size(), 4000u + 4u);
    EXPECT_THROW(parse_json("{\"a\":"), JsonTextError);
    EXPECT_THROW(parse_json("\"\xff\""), JsonTextError);  // the parser checks UTF-8 itself
}

TEST(JsonTextTest, TextThatIsNotUtf8IsWrittenWithReplacementCharacters) {
    struct Case {
        std::string in;
        std::string out;
    };
    const Case cases[] = {
        {"plain", "\"plain\""},
        {"عربي ✓ 😀", "\"عربي ✓ 😀\""},
        {"a\xff" "b", "\"a\xEF\xBF\xBD" "b\""},
        {"\xC3", "\"\xEF\xBF\xBD\""},                              // cut short at the end
        {"\xE0\x80\x80", "\"\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\""},  // overlong
        {"\xED\xA0\x80", "\"\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\""},  // a surrogate
        {std::string("q\"\\\n\t\x01\0z", 8), "\"q\\\"\\\\\\n\\t\\u0001\\u0000z\""},
    };
    for (const auto& c : cases) {
        std::string out;
        append_json_string(out, c.in);
        EXPECT_EQ(out, c.out);
        EXPECT_NO_THROW(json::parse(out));
    }
    // Whole values with such text are written instead of failing.
    EXPECT_EQ(dump_json(json{{"error", "no such table: \xff"}}), "{\"error\":\"no such table: \xEF\xBF\xBD\"}");
}

TEST(JsonTextTest, NumbersReadBackAsTheSameValue) {
    const double reals[] = {0.1, 1.25, -3.0, 1e300, 5e-324, 123456789.125, 2.0 / 3.0};
    for (double d : reals) {
        std::string out;
        append_json_number(out, d);
        const json back = json::parse(out);
        EXPECT_TRUE(back.is_number_float()) << out;
        EXPECT_EQ(back.get<double>(), d) << out;
    }
    std::string inf;
    append_json_number(inf, std::numeric_limits<double>::infinity());
    EXPECT_EQ(inf, "null");
    std::string big;
    append_json_number(big, std::numeric_limits<std::int64_t>::min());
    EXPECT_EQ(big, "-9223372036854775808");
}

// The backup document writes real numbers as the interface's own JSON writer does.
TEST(JsonTextTest, ShortestNumbersAreWrittenAsAScriptWritesThem) {
    const std::pair<double, std::string> cases[] = {
        {0.0, "0"},
        {-0.0, "0"},
        {7.0, "7"},
        {-3.0, "-3"},
        {25.25, "25.25"},
        {0.1, "0.1"},
        {2.0 / 3.0, "0.6666666666666666"},
        {1e21, "1e+21"},
        {1e20, "100000000000000000000"},
        {123456789012345680000.0, "123456789012345680000"},
        {1e-6, "0.000001"},
        {1e-7, "1e-7"},
        {1.5e-7, "1.5e-7"},
        {0.000123, "0.000123"},
        {-1e300, "-1e+300"},
        {5e-324, "5e-324"},
        {1.7976931348623157e308, "1.7976931348623157e+308"},
        {100000.0, "100000"},
        {4.35, "4.35"},
        {1234.5e10, "12345000000000"},
        {std::numeric_limits<double>::quiet_NaN(), "null"},
        {-std::numeric_limits<double>::infinity(), "null"},
    };
    for (const auto& [value, text] : cases) {
        std::string out;
        append_json_number_shortest(out, value);
        EXPECT_EQ(out, text);
    }
}

TEST(JsonTextTest, Base64) {
    const std::pair<std::string, std::string> cases[] = {
        {"", ""}, {"f", "Zg=="}, {"fo", "Zm8="}, {"foo", "Zm9v"}, {"foob", "Zm9vYg=="}, {std::string("\0\xff\xfe", 3), "AP/+"},
    };
    for (const auto& [in, out] : cases) {
        std::string written;
        append_base64(written, reinterpret_cast<const unsigned char*>(in.data()), in.size());
        EXPECT_EQ(written, out);
    }
}

}  // namespace
}  // namespace pos
