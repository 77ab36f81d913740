// Link opening: only mailto:, tel:, http:// and https:// addresses, and no named program.
#include <gtest/gtest.h>

#include "cmd_test_support.h"
#include "opener_service.h"

namespace pos {
namespace {

using testing::await_answer;

TEST(OpenerScope, Patterns) {
    struct Case { std::string url; bool allowed; };
    const Case cases[] = {
        {"https://wa.me/201000000000?text=%D9%81", true}, {"http://localhost:8080/x", true},
        {"mailto:shop@example.com", true},                {"tel:+201000000000", true},
        {"https://", true},                               {"HTTPS://example.com", false},
        {"file:///etc/passwd", false},                    {"javascript:alert(1)", false},
        {"ftp://example.com", false},                     {"http:/example.com", false},
        {" https://example.com", false},                  {"smb://server/share", false},
        {"", false},                                      {"data:text/html,hi", false},
    };
    for (const auto& c : cases) EXPECT_EQ(url_in_opener_scope(c.url), c.allowed) << c.url;
}

TEST(OpenerService, RefusesOutOfScopeAddressesAndNamedPrograms) {
    OpenerService opener;
    // Sends the arguments as the main window's local page would, so a refusal below comes from the
    // arguments and not from the caller.
    auto open = [&](const json& args) {
        return await_answer([&](Done done) { opener.call("open_url", args, {"main", true}, done); });
    };
    // The third case has an allowed address and fails only because "with" names a program; the
    // last two have a url that is a number and no url at all.
    for (const json& args : {json{{"url", "file:///etc/passwd"}}, json{{"url", "javascript:alert(1)"}},
                             json{{"url", "https://example.com"}, {"with", "firefox"}}, json{{"url", 5}},
                             json::object()}) {
        const Answer a = open(args);
        EXPECT_FALSE(a.ok) << args.dump();
    }
#ifdef POS_TEST_HOOKS
    testing::TempDir dir;
    testing::ScopedEnv log("POS_TEST_OPEN_LOG", (dir / "opened").string());
    EXPECT_FALSE(open(json{{"url", "file:///etc/passwd"}}).ok);
    EXPECT_TRUE(open(json{{"url", "https://example.com/a b"}}).ok);
    // A null "with" counts as naming no program.
    EXPECT_TRUE(open(json{{"url", "tel:123"}, {"with", nullptr}}).ok);
    // The exact match also shows that the refused file address left no line in the log.
    EXPECT_EQ(testing::read_file(dir / "opened"), "https://example.com/a b\ntel:123\n");
#endif
}

}  // namespace
}  // namespace pos
