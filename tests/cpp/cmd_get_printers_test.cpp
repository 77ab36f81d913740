// Printer listing: the line parser and the listing command over a stand-in lpstat.
#include <gtest/gtest.h>

#include "cmd_test_support.h"
#include "commands.h"

namespace pos {
namespace {

using testing::ScopedEnv;
using testing::StandIns;
using Names = std::vector<std::string>;

TEST(ParsePrinterLines, Cases) {
    struct Case { std::string text; Names names; };
    const Case cases[] = {
        {"Name  \r\r\nEPSON TM-T20  \r\r\nHP LaserJet  \r\r\n", {"EPSON TM-T20", "HP LaserJet"}},
        {"Name\r\n", {}},
        {"", {}},
        {"Kitchen\nBar\n", {"Bar"}},                       // the first line is a header, always dropped
        {"\nKitchen\n", {"Kitchen"}},                     // even when it is empty
        {"Name\n  Front  Desk  \n", {"Front  Desk"}},     // inner spaces stay
        {"Name\nA\n\n   \nB\n\n", {"A", "B"}},
        {"Name\n\t\xC2\xA0\xE3\x80\x80\xE2\x80\x83\n", {}},   // tab, no-break, ideographic, em space
        {"Name\n\xE2\x80\xAF" "Bar\xC2\x85\n", {"Bar"}},
        {"Name\nSame\nSame\n", {"Same", "Same"}},
        {"Name\nLast without line feed", {"Last without line feed"}},
        {"Name\r\nA\rB\r\n", {"A\rB"}},                    // a lone CR inside a line is kept
    };
    for (const auto& c : cases) EXPECT_EQ(parse_printer_lines(c.text), c.names) << c.text;
    EXPECT_EQ(parse_printer_lines("Kitchen\nBar\n", /*has_header=*/false), (Names{"Kitchen", "Bar"}));
}

TEST(GetPrinters, ListsQueuesFromLpstatWithoutLosingTheFirst) {
    StandIns standins;
    standins.set("listing", "POS_80\r\nKitchen \xFF Printer\n\nPOS_80\n");
    const PrinterListing listing = get_printers();
    ASSERT_TRUE(listing.ok) << listing.error;
    EXPECT_EQ(listing.names, (Names{"POS_80", "Kitchen \xEF\xBF\xBD Printer", "POS_80"}));
    // Asked for the bare queue names: the listing has no header line to drop.
    EXPECT_EQ(standins.lpstat_args(), "-e\n");
}

TEST(GetPrinters, ExitStatusAndErrorsAreIgnored) {
    StandIns standins;
    standins.set("status", "1");
    EXPECT_EQ(get_printers().names, Names{});
    standins.set("listing", "Bar\n");
    const PrinterListing listing = get_printers();
    EXPECT_TRUE(listing.ok);
    EXPECT_EQ(listing.names, Names{"Bar"});
}

TEST(GetPrinters, MissingToolFailsTheCall) {
    testing::TempDir empty;
    ScopedEnv path("PATH", empty.path().string());
    const PrinterListing listing = get_printers();
    EXPECT_FALSE(listing.ok);
    EXPECT_EQ(listing.error.rfind("Failed to list printers: ", 0), 0u) << listing.error;
}

}  // namespace
}  // namespace pos
