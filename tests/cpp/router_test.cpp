// Admission and routing of the interface's calls.
#include <gtest/gtest.h>

#include <glib.h>

#include "allow_list.h"
#include "router.h"
#include "window_frontend.h"

namespace pos {
namespace {

// Stands in for the real service under the name "sql", so the grants for sql apply to it. It
// answers at once and echoes the operation and arguments it was given, which shows what the router
// passed on.
class EchoService final : public Service {
public:
    std::string_view name() const override { return "sql"; }
    void call(const std::string& op, const json& args, const CallOrigin&, Done done) override {
        ++calls;
        done(Answer::success(json{{"op", op}, {"args", args}}));
    }
    // Tells a call refused before the service from one that got there, since the answer alone
    // cannot.
    int calls = 0;
};

// Runs one call through the router and pumps the main loop until it is answered.
Answer call(Router& router, const std::string& cmd, const CallOrigin& origin, json args = json::object()) {
    // Empty until the callback runs, which is what the loop below waits for. The callback writes
    // to this local by reference, so the function must not return before the answer is in; a call
    // that is never answered would hang the test here.
    std::optional<Answer> answer;
    router.invoke(cmd, args, origin, [&](Answer a) { answer = std::move(a); });
    while (!answer) g_main_context_iteration(nullptr, TRUE);
    return *answer;
}

// The window label and whether the call comes from a local page. Admission needs both to be right,
// and the refusal cases change one of them at a time.
const CallOrigin kMain{"main", true};

// An empty result means the call is admitted; a refusal carries a value.
TEST(Admission, GrantsListedOperationsToTheMainWindowsLocalPages) {
    EXPECT_EQ(admit_service_call("sql", "select", kMain), std::nullopt);
    EXPECT_EQ(admit_service_call("fs", "write_text_file", kMain), std::nullopt);
    EXPECT_EQ(admit_service_call("app", "version", kMain), std::nullopt);
}

TEST(Admission, RefusesWhatIsNotGranted) {
    struct Case { std::string service, op; CallOrigin origin; };
    // The last three rows repeat the granted sql select and spoil only the origin, so each refusal
    // can have just one cause.
    const Case cases[] = {
        {"fs", "remove", kMain},                 // operation of a granted service, not listed
        {"window", "set_title", kMain},          // service without grants
        {"sql", "select", {"other", true}},      // wrong window label
        {"sql", "select", {"Main", true}},       // labels match exactly
        {"sql", "select", {"main", false}},      // foreign origin
    };
    for (const auto& c : cases)
        EXPECT_NE(admit_service_call(c.service, c.op, c.origin), std::nullopt) << c.service << "|" << c.op;
}

TEST(Router, RefusedCallsNeverReachTheService) {
    Router router;
    auto sql = std::make_shared<EchoService>();
    router.add_service(sql);
    // Wrong label, foreign page and unlisted operation are tried in turn; the count staying at 0
    // proves the router itself turned them away.
    EXPECT_FALSE(call(router, "plugin:sql|select", {"other", true}).ok);
    EXPECT_FALSE(call(router, "plugin:sql|select", {"main", false}).ok);
    EXPECT_FALSE(call(router, "plugin:sql|drop_everything", kMain).ok);
    EXPECT_EQ(sql->calls, 0);
    // The part after the bar reaches the service as its operation, so "plugin:sql|select" is
    // echoed as "select". This call also shows that the zero count above was not due to a service
    // that could not be reached.
    Answer ok = call(router, "plugin:sql|select", kMain, json{{"query", "SELECT 1"}});
    EXPECT_TRUE(ok.ok);
    EXPECT_EQ(ok.value["op"], "select");
    EXPECT_EQ(sql->calls, 1);
}

TEST(Router, CommandsGoToTheDispatcherOnlyFromLocalPages) {
    Router router;
    int dispatched = 0;
    router.set_command_handler([&](const std::string& cmd, const json&, const CallOrigin&, Done& done) {
        // Returning false without calling done leaves the answer to the router, which then reports
        // the command as not found. A handler that returns true has taken on the answer itself.
        if (cmd != "get_printers") return false;
        ++dispatched;
        done(Answer::success(json::array()));
        return true;
    });
    EXPECT_TRUE(call(router, "get_printers", kMain).ok);
    EXPECT_FALSE(call(router, "get_printers", {"main", false}).ok);
    // Command names match exactly, so other capitals make an unknown command.
    Answer unknown = call(router, "Get_Printers", kMain);
    EXPECT_FALSE(unknown.ok);
    EXPECT_NE(unknown.value.get<std::string>().find("not found"), std::string::npos);
    // Only the first call counts: the foreign one was stopped before the handler, and the unknown
    // one left it before the increment.
    EXPECT_EQ(dispatched, 1);
}

// All inputs must agree for a call to be local: the view, the address of its page, the address
// requested and the Origin header if there is one. A null pointer means no header and is accepted,
// whereas the text "null" is a header value that differs from the page's own origin and is
// refused.
TEST(WindowAdmission, OnlyTheWindowsOwnPageOnPosLocalhostIsLocal) {
    struct Case { const char* name; bool main_view; const char* page; const char* request; const char* origin; bool local; };
    const Case cases[] = {
        {"own page, no Origin", true, "pos://localhost/", "pos://localhost/ipc", nullptr, true},
        {"own page, own Origin", true, "pos://localhost/index.html", "pos://localhost/ipc", "pos://localhost", true},
        {"another view (popup)", false, "pos://localhost/", "pos://localhost/ipc", nullptr, false},
        {"page navigated to the web", true, "https://evil.example/", "pos://localhost/ipc", nullptr, false},
        {"page on another pos host", true, "pos://evil/", "pos://localhost/ipc", nullptr, false},
        {"page with a port", true, "pos://localhost:8080/", "pos://localhost/ipc", nullptr, false},
        {"page with user info", true, "pos://user@localhost/", "pos://localhost/ipc", nullptr, false},
        {"blank page", true, "about:blank", "pos://localhost/ipc", nullptr, false},
        {"no page", true, "", "pos://localhost/ipc", nullptr, false},
        {"foreign Origin", true, "pos://localhost/", "pos://localhost/ipc", "https://evil.example", false},
        {"null Origin", true, "pos://localhost/", "pos://localhost/ipc", "null", false},
        {"request to another host", true, "pos://localhost/", "pos://evil/ipc", nullptr, false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(is_local_call(c.main_view, c.page, c.request, c.origin), c.local) << c.name;
}

TEST(WindowAdmission, CallsFromOtherViewsReachNoServiceAndNoCommand) {
    Router router;
    auto sql = std::make_shared<EchoService>();
    router.add_service(sql);
    int dispatched = 0;
    // Accepts whatever command it is given, so a failed answer below can only come from the router
    // refusing the caller first.
    router.set_command_handler([&](const std::string&, const json&, const CallOrigin&, Done& done) {
        ++dispatched;
        done(Answer::success(nullptr));
        return true;
    });
    const CallOrigin popup{"popup", false};
    EXPECT_FALSE(call(router, "plugin:sql|select", popup).ok);
    EXPECT_FALSE(call(router, "get_printers", popup).ok);
    EXPECT_EQ(sql->calls, 0);
    EXPECT_EQ(dispatched, 0);
}

}  // namespace
}  // namespace pos
