// Raw jobs: byte-exact data, the result texts, safe handling of names and a hung printer.
#include <gtest/gtest.h>

#include "child_process.h"
#include "cmd_test_support.h"
#include "commands.h"

namespace pos {
namespace {

using testing::ScopedEnv;
using testing::StandIns;
using testing::TempDir;

std::vector<std::string> lines(const std::string& text) {
    std::vector<std::string> out;
    size_t pos = 0;
    while (pos < text.size()) {
        size_t lf = text.find('\n', pos);
        out.push_back(text.substr(pos, lf - pos));
        pos = lf + 1;
    }
    return out;
}

TEST(PrintEscpos, EveryByteValueReachesThePrinterUnchanged) {
    StandIns standins;
    std::vector<uint8_t> all;
    // The counter is an int because a uint8_t would wrap from 255 to 0 and the loop would not end.
    for (int i = 0; i < 256; ++i) all.push_back(static_cast<uint8_t>(i));
    // These two values can be taken for an end of file or an end of string, so they are repeated
    // at the tail, where a cut would lose them.
    all.push_back(0x1A);
    all.push_back(0x00);
    const CommandResult r = print_escpos("POS-80", all);
    ASSERT_TRUE(r.ok) << r.text;
    EXPECT_EQ(r.text, "Printed successfully");
    EXPECT_EQ(standins.job(), std::string(all.begin(), all.end()));
    // lp gets the argument vector, the job as a raw file.
    const auto args = lines(standins.args());
    // The fifth argument is the path of the job file, which the next test examines.
    ASSERT_EQ(args.size(), 5u);
    EXPECT_EQ(args[0], "-d");
    EXPECT_EQ(args[1], "POS-80");
    EXPECT_EQ(args[2], "-o");
    EXPECT_EQ(args[3], "raw");
}

TEST(PrintEscpos, JobFileIsPrivateFreshAndRemoved) {
    StandIns standins;
    TempDir tmp;
    ScopedEnv tmpdir("TMPDIR", tmp.path().string());
    // A file left at the old fixed name must neither be reused nor appended to.
    testing::write_file(tmp / "pos_receipt.bin", "STALE");
    ASSERT_TRUE(print_escpos("q", {1, 2, 3}).ok);
    EXPECT_EQ(standins.job(), std::string("\x01\x02\x03", 3));
    const std::string job_path = lines(standins.args()).back();
    EXPECT_EQ(std::filesystem::path(job_path).parent_path(), tmp.path());
    EXPECT_NE(job_path, (tmp / "pos_receipt.bin").string());
    EXPECT_EQ(standins.args().find("STALE"), std::string::npos);
    // The job file is gone by now, so its listing has to come from the time of the job. The ten
    // characters are the file type and permissions: read and write for the owner, nothing for
    // group and others.
    EXPECT_EQ(testing::read_file(standins.bin() / "job.ls").substr(0, 10), "-rw-------");
    EXPECT_FALSE(std::filesystem::exists(job_path)) << "the job file is deleted after the job";

    // An empty job is still handed to lp.
    ASSERT_TRUE(print_escpos("q", {}).ok);
    EXPECT_EQ(standins.job(), "");
}

TEST(PrintEscpos, NamesReachLpAsOneArgumentWhateverTheyHold) {
    StandIns standins;
    // A shell would act on the quotes, pipes, $(id) and backticks. Unchanged text in a single
    // argument shows that none of them was interpreted.
    for (const std::string name : {"Receipt Printer", "a\"b & c | d < e > f ^ %PATH% $(id) `id` ;x", "\\\\server\\share",
                                   "طابعة الإيصالات"}) {
        ASSERT_TRUE(print_escpos(name, {65}).ok) << name;
        EXPECT_EQ(lines(standins.args())[1], name);
    }
}

TEST(PrintEscpos, RefusesNamesThatLpWouldReadAsOptionsOrThatHoldControls) {
    StandIns standins;
    // "-dother" would be read as option -d with the value "other". The last name needs its length
    // of 5, or it would end at the zero byte and become the harmless "nul".
    for (const std::string& name : std::vector<std::string>{"-o", "--help", "-dother", std::string("a\nb"), std::string("a\rb"),
                                   std::string("tab\there"), std::string("del\x7f"), std::string("nul\0x", 5)}) {
        const CommandResult r = print_escpos(name, {65});
        EXPECT_FALSE(r.ok) << name;
        // rfind with position 0 is a prefix test; the rest of the message is left open.
        EXPECT_EQ(r.text.rfind("Invalid printer name", 0), 0u) << r.text;
        EXPECT_FALSE(standins.job_sent()) << name;
        EXPECT_FALSE(open_cash_drawer(name).ok);
    }
}

TEST(PrintEscpos, FailureTexts) {
    struct Case { std::string status, err, expected; };
    const Case cases[] = {
        {"1", "lp: Error - The printer or class does not exist.\n", "Print failed: lp: Error - The printer or class does not exist.\n"},
        {"1", "", "Print failed: "},
        {"2", "bad \xFF\xFE byte\n", "Print failed: bad \xEF\xBF\xBD\xEF\xBF\xBD byte\n"},
        {"0", "a warning on stderr\n", "Printed successfully"},
    };
    for (const auto& c : cases) {
        StandIns standins;
        standins.set("status", c.status);
        standins.set("stderr", c.err);
        const CommandResult r = print_escpos("q", {1});
        // The exit status alone decides: with status 0, text on stderr does not turn the job into
        // a failure.
        EXPECT_EQ(r.ok, c.status == "0");
        EXPECT_EQ(r.text, c.expected);
        EXPECT_EQ(open_cash_drawer("q").text, c.expected) << "the drawer answers exactly like a print";
    }
}

TEST(PrintEscpos, MissingLpCannotStart) {
    TempDir empty;
    ScopedEnv path("PATH", empty.path().string());
    const CommandResult r = print_escpos("q", {1});
    EXPECT_FALSE(r.ok);
    // This text is for an lp that could not be started; "Print failed" is for one that ran.
    EXPECT_EQ(r.text.rfind("Failed to execute print command: ", 0), 0u) << r.text;
}

TEST(PrintEscpos, UnwritableTempFolder) {
    StandIns standins;
    ScopedEnv tmpdir("TMPDIR", "/nonexistent/folder");
    const CommandResult r = print_escpos("q", {1});
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.text, "Failed to write temp file: No such file or directory");
    // The job file is written before lp is started, so a failed write leaves nothing sent.
    EXPECT_FALSE(standins.job_sent());
}

TEST(PrintEscpos, AHungPrinterIsGivenUpAfterTheTimeLimit) {
    StandIns standins;
    // The background sleep inherits the script's output streams. If only the script were stopped,
    // a reader waiting for those streams to close would still hang for 30 seconds. The 10-second
    // bound below lies between the 300 ms limit and that hang, with room for a slow machine.
    testing::write_script(standins.bin() / "lp", "sleep 30 & sleep 30\n");
    const auto start = std::chrono::steady_clock::now();
    const CommandResult r = print_escpos("q", {1}, std::chrono::milliseconds(300));
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10));
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.text, "Print failed: the print command did not finish within 300 ms");
}

TEST(ChildProcess, LookupSkipsTheWorkingFolderAndRelativePathEntries) {
    TempDir dir;
    testing::write_script(dir / "pos-only-here", "echo found\n");
    // The working folder belongs to the whole process, so it is saved here and put back for later
    // tests.
    const auto cwd = std::filesystem::current_path();
    std::filesystem::current_path(dir.path());
    {
        // The entries are an empty one, ".", "relative" and "/usr/bin". By convention an empty
        // entry means the working folder, where the script lies, so honouring either of the first
        // two would find it.
        ScopedEnv path("PATH", std::string(":.:") + "relative:/usr/bin");
        EXPECT_EQ(find_program("pos-only-here"), std::nullopt);
        EXPECT_FALSE(run_child("pos-only-here", {}, std::chrono::seconds(5)).result);
    }
    {
        ScopedEnv path("PATH", dir.path().string() + ":/usr/bin");
        // The same file is found through an absolute entry, so the misses above came from the kind
        // of entry and not from the file.
        ASSERT_TRUE(find_program("pos-only-here"));
        const ChildRun run = run_child("pos-only-here", {}, std::chrono::seconds(5));
        ASSERT_TRUE(run.result);
        EXPECT_EQ(run.result->out, "found\n");
    }
    std::filesystem::current_path(cwd);
    EXPECT_EQ(find_program("./pos-only-here"), std::nullopt) << "names with a slash are never looked up";
}

TEST(ChildProcess, CapturesBothStreamsAndGivesNoInput) {
    TempDir dir;
    // cat ends at once only when its input is at end of file. An open input would hold the script
    // until the time limit, and any text in it would appear before "out".
    testing::write_script(dir / "talk", "cat; echo out; echo err >&2; exit 4\n");
    // The system folders stay in PATH because the script itself has to find cat.
    ScopedEnv path("PATH", dir.path().string() + ":/usr/bin:/bin");
    const ChildRun run = run_child("talk", {}, std::chrono::seconds(5));
    ASSERT_TRUE(run.result);
    EXPECT_EQ(run.result->out, "out\n");
    EXPECT_EQ(run.result->err, "err\n");
    // A non-zero exit is still a result; result is empty when the program could not be found, as
    // in the lookup test.
    EXPECT_EQ(run.result->exit_status, 4);
}

TEST(Utf8Lossy, ReplacesIllFormedSequences) {
    struct Case { std::string in, out; };
    const std::string R = "\xEF\xBF\xBD";
    const Case cases[] = {
        {"plain", "plain"},
        {"caf\xC3\xA9", "caf\xC3\xA9"},
        {"\xFF", R},
        {"a\xC3", "a" + R},
        {"\xE2\x82", R},                      // truncated three-byte sequence: one replacement
        {"\xF0\x9F\x98\x80", "\xF0\x9F\x98\x80"},
        {"\xED\xA0\x80", R + R + R},          // surrogate
        {"\xC0\xAF", R + R},                  // overlong
        {std::string("\0x", 2), std::string("\0x", 2)},
    };
    // E2 82 is a valid start of a longer character, so the pair gives one replacement. In ED A0 80
    // the second byte may not follow ED, so each of the three bytes is replaced separately.
    for (const auto& c : cases) EXPECT_EQ(utf8_lossy(c.in), c.out);
}

}  // namespace
}  // namespace pos
