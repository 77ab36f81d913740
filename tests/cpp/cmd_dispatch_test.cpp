// The command dispatcher: exact names, argument decoding and its rejections.
#include <gtest/gtest.h>

#include "cmd_test_support.h"
#include "commands.h"

namespace pos {
namespace {

using testing::await_answer;
using testing::StandIns;

struct Dispatched {
    bool handled = false;
    std::optional<Answer> answer;
};

Dispatched dispatch(const std::string& cmd, const json& args) {
    Router router;
    Dispatched d;
    Answer a = await_answer([&](Done done) {
        d.handled = invoke_handler(router, cmd, args, done);
        // await_answer has to return an Answer, so an unknown command gets a placeholder here. It
        // is dropped afterwards, and answer stays empty.
        if (!d.handled) done(Answer::failure("<not handled>"));
    });
    if (d.handled) d.answer = a;
    return d;
}

TEST(CommandDispatch, MatchesTheFourNamesExactly) {
    StandIns standins;
    struct Case { std::string name; bool handled; };
    const Case cases[] = {
        {"get_printers", true},      {"print_escpos", true},   {"open_cash_drawer", true},
        {"Get_Printers", false},     {"get_printers ", false}, {" get_printers", false},
        {"GET_PRINTERS", false},     {"getPrinters", false},   {"reset-database", false},
        {"print_escpos\n", false},   {"", false},              {"plugin:sql|select", false},
    };
    // The arguments hold no data, so print_escpos answers with a failure and still counts as
    // handled: bad arguments do not make a name unknown.
    for (const auto& c : cases)
        EXPECT_EQ(dispatch(c.name, json{{"printerName", "q"}}).handled, c.handled) << "'" << c.name << "'";
}

TEST(CommandDispatch, RejectsUndecodableArgumentsWithoutPrinting) {
    StandIns standins;
    struct Case { std::string cmd; json args; std::string names; };
    // An element of data must be a JSON integer from 0 to 255. 256 and -1 are out of range, while
    // 10.0 and 1e1 are whole numbers in value but are parsed as floating point and refused too.
    // Arguments given by position, as an array, fail at the first key.
    const Case cases[] = {
        {"print_escpos", json{{"printerName", "q"}, {"data", {256}}}, "`data`"},
        {"print_escpos", json{{"printerName", "q"}, {"data", {-1}}}, "`data`"},
        {"print_escpos", json{{"printerName", "q"}, {"data", {1.5}}}, "`data`"},
        {"print_escpos", json{{"printerName", "q"}, {"data", {10.0}}}, "`data`"},
        {"print_escpos", json{{"printerName", "q"}, {"data", {27, json::parse("1e1")}}}, "`data`"},
        {"print_escpos", json{{"printerName", "q"}, {"data", "G0BIaQo="}}, "`data`"},
        {"print_escpos", json{{"printerName", "q"}, {"data", {"27"}}}, "`data`"},
        {"print_escpos", json{{"printerName", "q"}, {"data", {nullptr}}}, "`data`"},
        {"print_escpos", json{{"printerName", "q"}}, "missing required key data"},
        {"print_escpos", json{{"data", {27, 64}}}, "missing required key printerName"},
        // The name is checked first: a bad data is not even looked at.
        {"print_escpos", json{{"data", {999}}}, "missing required key printerName"},
        {"print_escpos", json{{"printer_name", "q"}, {"data", {1}}}, "missing required key printerName"},
        {"print_escpos", json{{"PrinterName", "q"}, {"data", {1}}}, "missing required key printerName"},
        {"print_escpos", json{{"printerName", 7}, {"data", {1}}}, "`printerName`"},
        {"print_escpos", json{{"printerName", nullptr}, {"data", {1}}}, "`printerName`"},
        {"print_escpos", json::array({"q", {1}}), "`printerName`"},
        {"open_cash_drawer", json::object(), "missing required key printerName"},
        {"open_cash_drawer", json{{"printerName", {"q"}}}, "`printerName`"},
    };
    for (const auto& c : cases) {
        Dispatched d = dispatch(c.cmd, c.args);
        ASSERT_TRUE(d.handled);
        ASSERT_FALSE(d.answer->ok) << c.args.dump();
        const std::string text = d.answer->value.get<std::string>();
        EXPECT_NE(text.find(c.names), std::string::npos) << text;
        // The rejection has to name the command as well as the argument, both in the same text.
        EXPECT_NE(text.find("`" + c.cmd + "`"), std::string::npos) << text;
        // One StandIns serves the whole loop, so a job sent by an earlier case would show here as
        // well.
        EXPECT_FALSE(standins.job_sent()) << c.args.dump();
    }
}

TEST(CommandDispatch, PrintsDecodedBytesInOrder) {
    StandIns standins;
    Dispatched d = dispatch("print_escpos", json{{"printerName", "Receipt Printer"}, {"data", {27, 64, 72, 105, 10}}});
    ASSERT_TRUE(d.answer->ok) << d.answer->value;
    EXPECT_EQ(d.answer->value, "Printed successfully");
    // The decimal values 27, 64, 72, 105, 10 are 1B 40 48 69 0A in hex; the last three are "Hi"
    // and a line feed.
    EXPECT_EQ(standins.job(), std::string("\x1B\x40\x48\x69\x0A", 5));
}

TEST(CommandDispatch, DrawerIgnoresDataAndSendsThePulse) {
    StandIns standins;
    Dispatched d = dispatch("open_cash_drawer", json{{"printerName", "q"}, {"data", {1, 2, 3}}});
    ASSERT_TRUE(d.answer->ok);
    EXPECT_EQ(d.answer->value, "Printed successfully");
    // The explicit length is needed because the third byte is zero, and a plain C string would end
    // after two bytes. The 1, 2, 3 from the arguments must not appear.
    EXPECT_EQ(standins.job(), std::string("\x1B\x70\x00\x19\xFA", 5));
}

TEST(CommandDispatch, PrinterFailureIsTheCallsRejection) {
    StandIns standins;
    standins.set("status", "3");
    standins.set("stderr", "lp: The printer or class does not exist.\n");
    // An empty data array is valid, so this call gets as far as lp, and the failure comes from its
    // exit status. The error text is passed on with its line feed.
    Dispatched d = dispatch("print_escpos", json{{"printerName", "nope"}, {"data", json::array()}});
    ASSERT_FALSE(d.answer->ok);
    EXPECT_EQ(d.answer->value, "Print failed: lp: The printer or class does not exist.\n");
}

TEST(CommandDispatch, GetPrintersIgnoresArguments) {
    StandIns standins;
    standins.set("listing", "Kitchen\nFront desk\n");
    const json expected = json::array({"Kitchen", "Front desk"});
    // The printing commands would refuse a printerName of 5, and a bare string is not even an
    // object. Both are accepted here because this command needs no arguments.
    for (const json& args : {json::object(), json{{"printerName", 5}, {"anything", {1, 2}}}, json("x")}) {
        Dispatched d = dispatch("get_printers", args);
        ASSERT_TRUE(d.answer->ok) << args.dump();
        EXPECT_EQ(d.answer->value, expected);
    }
}

}  // namespace
}  // namespace pos
