// Save and open dialogs and file writes: only the file the user picked to save may be written; a
// file picked to open joins a scope of its own (files a restore may read).
#include <gtest/gtest.h>

#include "cmd_test_support.h"
#include "dialog_service.h"
#include "fs_service.h"

namespace pos {
namespace {

using testing::await_answer;
using testing::TempDir;
namespace fs = std::filesystem;

// Drives DialogService and FsService through the calls a page would make, with hooks standing in
// for the front end. The Services fixture gives both one FileScope: a save dialog's answer adds
// the picked path, and a write is checked against it, so save() has to come before write(). Calls
// go through await_answer, which pumps the main loop until the answer is there. The tests vary the
// pick, the spelling of the path and the hooks present, then check the answers and often the disk
// as well.
const CallOrigin kMain{"main", true};

struct Services {
    // `pick` is what the save dialog will answer: a path, or nullopt for a cancelled dialog.
    explicit Services(std::optional<std::string> pick) {
        // The hooks capture `this`, so a Services object must stay where it was built; a moved one
        // would leave them pointing at the old object.
        hooks.save_dialog = [this, pick](const json& options, std::function<void(std::optional<std::string>)> answer) {
            seen_options = options;
            answer(pick);
        };
        hooks.message_box = [this](const std::string& title, const std::string& message) {
            messages.push_back(title + "|" + message);
        };
        // Both services must share this one scope. With a scope each, a picked file would never
        // become writable.
        dialog = std::make_unique<DialogService>(hooks, scope);
        files = std::make_unique<FsService>(scope);
    }
    Answer call(Service& s, const std::string& op, const json& args) {
        return await_answer([&](Done done) { s.call(op, args, kMain, done); });
    }
    Answer save(const json& options = json::object()) { return call(*dialog, "save", options); }
    Answer write(const std::string& path, const std::string& contents) {
        return call(*files, "write_text_file", json{{"path", path}, {"contents", contents}});
    }

    FrontendHooks hooks;
    // Initialised here, before the constructor body runs, so the services built there never
    // receive a null scope.
    std::shared_ptr<FileScope> scope = std::make_shared<FileScope>();
    std::unique_ptr<DialogService> dialog;
    std::unique_ptr<FsService> files;
    json seen_options;
    std::vector<std::string> messages;
};

// The ok test comes first because a successful answer may hold null or a boolean, on which
// get<std::string>() would throw.
bool refused_as_forbidden(const Answer& a) {
    return !a.ok && a.value.get<std::string>().rfind("forbidden path: ", 0) == 0;
}

TEST(FileScope, OnlyThePickedFileMayBeWritten) {
#ifdef POS_TEST_HOOKS
    ::unsetenv("POS_TEST_SAVE_PATH");
#endif
    TempDir dir;
    const std::string chosen = (dir / "تقرير المبيعات.csv").string();
    Services s(chosen);
    // Before the dialog nothing is writable, the picked file included.
    EXPECT_TRUE(refused_as_forbidden(s.write(chosen, "early")));
    EXPECT_FALSE(fs::exists(chosen));

    const json options{{"title", "Export"}, {"defaultPath", "sales.csv"},
                       {"filters", {{{"name", "CSV"}, {"extensions", {"csv"}}}}}};
    Answer picked = s.save(options);
    ASSERT_TRUE(picked.ok);
    EXPECT_EQ(picked.value, chosen);
    EXPECT_EQ(s.seen_options, options) << "the dialog gets the page's options";

    // Begins with the UTF-8 byte order mark and is read back in binary, so a dropped mark or
    // altered byte would show.
    const std::string text = "\xEF\xBB\xBFالاسم,الكمية\nشاي,2\n";
    ASSERT_TRUE(s.write(chosen, text).ok);
    EXPECT_EQ(testing::read_file(chosen), text);
    ASSERT_TRUE(s.write(chosen, "short").ok) << "a second write replaces the whole file";
    EXPECT_EQ(testing::read_file(chosen), "short");

    // The same path spelled differently is the same file.
    EXPECT_TRUE(s.write((dir / "." / "تقرير المبيعات.csv").string(), "again").ok);

    // Near misses of the picked path. The third uses the picked file as if it were a folder; in
    // the fourth, sub/../.. climbs out of the temporary folder, so escape.csv would land beside
    // it, which the last check looks for.
    const std::string others[] = {
        (dir / "other.csv").string(),                        // another file in the chosen folder
        dir.path().string(),                                 // the folder itself
        (dir / "تقرير المبيعات.csv" / "x").string(),
        (dir / "sub" / ".." / ".." / "escape.csv").string(),
        "تقرير المبيعات.csv",                                  // relative
        "",
    };
    for (const auto& p : others) {
        const Answer a = s.write(p, "no");
        EXPECT_TRUE(refused_as_forbidden(a)) << p << " -> " << a.value;
    }
    EXPECT_FALSE(fs::exists(dir / "other.csv"));
    EXPECT_FALSE(fs::exists(dir.path().parent_path() / "escape.csv"));
}

TEST(FileScope, CancelledDialogAddsNothingAndANewProcessStartsEmpty) {
#ifdef POS_TEST_HOOKS
    ::unsetenv("POS_TEST_SAVE_PATH");
#endif
    TempDir dir;
    const std::string file = (dir / "backup.json").string();
    Services cancelled(std::nullopt);
    Answer a = cancelled.save();
    ASSERT_TRUE(a.ok);
    // Cancelling is a success with a null value, which keeps it apart from a failed answer.
    EXPECT_TRUE(a.value.is_null());
    EXPECT_TRUE(refused_as_forbidden(cancelled.write(file, "{}")));

    // Permission belongs to the scope and not to the file: `first` has already written this path,
    // yet the second object is refused it.
    Services first(file);
    ASSERT_TRUE(first.save().ok);
    ASSERT_TRUE(first.write(file, "{}").ok);
    Services restarted(std::nullopt);  // a fresh scope, as after a restart
    EXPECT_TRUE(refused_as_forbidden(restarted.write(file, "{}")));
}

TEST(FileService, PiecesAddedToTheEndMakeOneFile) {
#ifdef POS_TEST_HOOKS
    ::unsetenv("POS_TEST_SAVE_PATH");
#endif
    TempDir dir;
    const std::string chosen = (dir / "نسخة.json").string();
    Services s(chosen);
    ASSERT_TRUE(s.save().ok);
    // write() leaves the "append" key out, and a call without it replaces the file.
    const auto append = [&](const std::string& piece) {
        return s.call(*s.files, "write_text_file", json{{"path", chosen}, {"contents", piece}, {"append", true}});
    };
    // Longer than the piece written next, so an overwrite that did not truncate would leave a
    // visible tail.
    ASSERT_TRUE(s.write(chosen, "old contents that are longer").ok);
    ASSERT_TRUE(s.write(chosen, "{\n").ok) << "the first piece replaces the file";
    ASSERT_TRUE(append("  \"جدول\": [],\n").ok);
    ASSERT_TRUE(append("}").ok);
    EXPECT_EQ(testing::read_file(chosen), "{\n  \"جدول\": [],\n}");

    // Adding to a file outside the scope is refused like any write, and creates nothing.
    const std::string other = (dir / "other.json").string();
    const Answer refused = s.call(*s.files, "write_text_file", json{{"path", other}, {"contents", "x"}, {"append", true}});
    EXPECT_TRUE(refused_as_forbidden(refused));
    EXPECT_FALSE(fs::exists(other));
    // A string is not accepted as the flag. Reading "yes" as false would replace the whole file,
    // so the contents are compared again below.
    const Answer bad = s.call(*s.files, "write_text_file", json{{"path", chosen}, {"contents", "x"}, {"append", "yes"}});
    EXPECT_FALSE(bad.ok);
    EXPECT_EQ(testing::read_file(chosen), "{\n  \"جدول\": [],\n}") << "a refused call writes nothing";
}

TEST(FileService, BadArgumentsAndWriteFailures) {
    TempDir dir;
    // The picked path lies in a folder that does not exist. Picking it still permits it, so the
    // write passes the scope check and fails only at the file system, with the system's own
    // message.
    Services s((dir / "missing-folder" / "x.csv").string());
    ASSERT_TRUE(s.save().ok);
    const Answer failed = s.write((dir / "missing-folder" / "x.csv").string(), "x");
    EXPECT_FALSE(failed.ok);
    EXPECT_NE(failed.value.get<std::string>().find("No such file or directory"), std::string::npos);

    // In turn: both fields missing, a path of the wrong type, and contents missing.
    for (const json& args : {json::object(), json{{"path", 1}, {"contents", "x"}}, json{{"path", "/tmp/x"}}}) {
        const Answer a = s.call(*s.files, "write_text_file", args);
        EXPECT_FALSE(a.ok) << args.dump();
    }
    EXPECT_FALSE(s.call(*s.files, "remove", json{{"path", "/tmp/x"}}).ok);
}

TEST(DialogService, MessageBoxGoesToTheFrontEnd) {
    Services s(std::nullopt);
    // The hook takes only a title and a message, so "kind" does not appear in the recorded text.
    const Answer a = s.call(*s.dialog, "message", json{{"message", "تم الحفظ"}, {"title", "POS"}, {"kind", "info"}});
    ASSERT_TRUE(a.ok);
    EXPECT_EQ(a.value, true);
    EXPECT_EQ(s.messages, std::vector<std::string>{"POS|تم الحفظ"});
    EXPECT_FALSE(s.call(*s.dialog, "message", json::object()).ok);
}

TEST(FileScope, AFrontEndWithoutASaveDialogSaysSoInsteadOfCancelling) {
#ifdef POS_TEST_HOOKS
    ::unsetenv("POS_TEST_SAVE_PATH");
#endif
    FrontendHooks hooks;  // pos-serve: no display, no save dialog
    DialogService dialog(hooks, std::make_shared<FileScope>());
    const Answer a = await_answer([&](Done done) { dialog.call("save", json::object(), kMain, done); });
    EXPECT_FALSE(a.ok);
    // A fixed failure text, where a cancelled dialog would give ok with null; the page can tell
    // the two apart.
    EXPECT_EQ(a.value, std::string(kNoSaveDialog));
}

TEST(FileScope, AFileChosenToOpenIsReadableOnlyAndWithoutADialogThePageIsTold) {
#ifdef POS_TEST_HOOKS
    ::unsetenv("POS_TEST_OPEN_PATH");
#endif
    TempDir dir;
    const std::string chosen = (dir / "نسخة قديمة.json").string();
    FrontendHooks hooks;
    json seen;
    hooks.open_dialog = [&](const json& options, std::function<void(std::optional<std::string>)> answer) {
        seen = options;
        answer(chosen);
    };
    // The dialog gets both scopes but FsService only `saved`. A file picked to open lands in
    // `opened` alone, so the write below is refused although the user chose that very path.
    auto saved = std::make_shared<FileScope>();
    auto opened = std::make_shared<FileScope>();
    DialogService dialog(hooks, saved, opened);
    FsService files(saved);
    const json options{{"title", "استعادة"}, {"filters", {{{"name", "JSON"}, {"extensions", {"json"}}}}}};
    const Answer a = await_answer([&](Done done) { dialog.call("open", options, kMain, done); });
    ASSERT_TRUE(a.ok);
    EXPECT_EQ(a.value, chosen);
    EXPECT_EQ(seen, options);
    EXPECT_TRUE(opened->allows(chosen));
    EXPECT_FALSE(saved->allows(chosen));
    const Answer write = await_answer(
        [&](Done done) { files.call("write_text_file", json{{"path", chosen}, {"contents", "x"}}, kMain, done); });
    EXPECT_TRUE(refused_as_forbidden(write));

    DialogService headless(FrontendHooks{}, saved, opened);
    const Answer none = await_answer([&](Done done) { headless.call("open", json::object(), kMain, done); });
    ASSERT_FALSE(none.ok);
    EXPECT_EQ(none.value, std::string(kNoOpenDialog));
}

}  // namespace
}  // namespace pos
