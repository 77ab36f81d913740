// The start-up sequence: the context thread, the context itself, and the order and exit codes of `run`.
#include <gtest/gtest.h>

#include <pthread.h>

#include <cstdlib>
#include <stdexcept>
#include <string>
#include <vector>

#include "config.h"
#include "startup.h"

namespace pos {
namespace {

// Exercises start-up in layers: building the context on its own thread, the context's contents,
// version parsing, and finally `run` itself. `FakeFrontend` stands in for the window side, noting
// each call in `steps` and throwing at a chosen one, which makes the order and exit code of `run`
// visible without a display. Failures are followed outwards: an exception on the context thread
// comes back as error text, while a failed step in `run` becomes exit code 101 and one line on
// stderr.
TEST(ContextThread, RunsOnItsOwnThreadWithAnEightMiBStackAndItsName) {
    // A small default stack for new threads, so only an explicit 8 MiB request passes.
    pthread_attr_t saved, small;
    // The default attributes belong to the whole process, so they are kept here and put back
    // below.
    pthread_getattr_default_np(&saved);
    pthread_attr_init(&small);
    pthread_attr_setstacksize(&small, 1024u * 1024u);
    pthread_setattr_default_np(&small);
    pthread_attr_destroy(&small);
    const pthread_t caller = pthread_self();
    size_t stack = 0;
    char name[32] = {};
    bool other_thread = false;
    // The lambda writes to this test's locals by reference, and they are read only after the call
    // has returned.
    ContextOutcome outcome = build_context_on_thread([&] {
        pthread_attr_t attr;
        pthread_getattr_np(pthread_self(), &attr);
        pthread_attr_getstacksize(&attr, &stack);
        pthread_attr_destroy(&attr);
        pthread_getname_np(pthread_self(), name, sizeof name);
        other_thread = !pthread_equal(pthread_self(), caller);
        return generated_context(assets::files());
    });
    // Restored before the first ASSERT, because a failed ASSERT leaves the test at once and later
    // threads would keep the 1 MiB default.
    pthread_setattr_default_np(&saved);
    pthread_attr_destroy(&saved);
    ASSERT_TRUE(outcome.context) << outcome.error;
    EXPECT_TRUE(other_thread);
    EXPECT_GE(stack, 8u * 1024u * 1024u);
    // Allows up to 64 KiB above 8388608 bytes for rounding, so a much larger stack fails as well
    // as a smaller one.
    EXPECT_LT(stack, 8u * 1024u * 1024u + 64u * 1024u);
    EXPECT_STREQ(name, kContextThreadName);
}

TEST(ContextThread, AFailureThereBecomesAnErrorText) {
    // The return type is spelled out because a body that only throws would be deduced as returning
    // void.
    ContextOutcome outcome =
        build_context_on_thread([]() -> AppContext { throw std::runtime_error("table is damaged"); });
    EXPECT_FALSE(outcome.context);
    EXPECT_EQ(outcome.error, "table is damaged");
}

TEST(Context, CarriesTheWindowIdentityAndPolicy) {
    const AppContext ctx = generated_context(assets::files());
    EXPECT_EQ(ctx.product_name, "Talvorin");
    EXPECT_EQ(ctx.identifier, "com.talvorin.pos");
    EXPECT_EQ(ctx.version.major, 1);
    EXPECT_EQ(ctx.version.minor, 3);
    EXPECT_EQ(ctx.version.patch, 0);
    EXPECT_EQ(ctx.window.label, "main");
    EXPECT_EQ(ctx.window.title, "تالفورين — نظام نقاط البيع");
    EXPECT_EQ(ctx.window.width, 1280);
    EXPECT_EQ(ctx.window.height, 800);
    EXPECT_EQ(ctx.window.min_width, 1024);
    EXPECT_EQ(ctx.window.min_height, 600);
    EXPECT_TRUE(ctx.window.centred);
    EXPECT_TRUE(ctx.window.resizable);
    EXPECT_EQ(ctx.content_security_policy, config::content_security_policy());
    // Compares addresses: the context must point at the embedded table itself, not at a copy.
    EXPECT_EQ(ctx.files, &assets::files());
}

TEST(Context, RefusesAnInterfaceWithoutItsEntryPage) {
    const std::vector<assets::EmbeddedFile> no_index;
    EXPECT_THROW(generated_context(no_index), std::runtime_error);
}

TEST(Version, ParsesOnlyThreeNumbers) {
    const SemVer v = parse_semver("10.20.30");
    EXPECT_EQ(v.major, 10);
    EXPECT_EQ(v.minor, 20);
    EXPECT_EQ(v.patch, 30);
    for (const char* bad : {"", "1.3", "1.3.0.1", "a.b.c", "1..0", "-1.0.0", "1.3.0-beta", " 1.3.0", "1.3.x"})
        EXPECT_THROW(parse_semver(bad), std::invalid_argument) << '"' << bad << '"';
}

// A window side that records what start-up asked of it.
class FakeFrontend final : public Frontend {
public:
    std::vector<std::string> steps;
    // Compared with "open" and "setup"; any other value lets both steps pass.
    std::string fail_at;
    std::string title_seen;
    int loop_code = 0;

    FrontendHooks hooks() override {
        steps.push_back("hooks");
        FrontendHooks h;
        // Answers at once with no value, so a caller waiting for the callback is not left hanging.
        h.save_dialog = [](const json&, std::function<void(std::optional<std::string>)> answer) {
            answer(std::nullopt);
        };
        h.message_box = [](const std::string&, const std::string&) {};
        h.quit = [](int) {};
        return h;
    }
    void open(const AppContext& context, Router&) override {
        // Noted before the possible throw, so a failing step still appears in `steps`.
        steps.push_back("open");
        title_seen = context.window.title;
        if (fail_at == "open") throw std::runtime_error("cannot open the display");
    }
    void setup() override {
        steps.push_back("setup");
        if (fail_at == "setup") throw std::runtime_error("setup refused");
    }
    int run_loop() override {
        steps.push_back("loop");
        return loop_code;
    }
};

TEST(Run, OpensTheWindowFromTheContextThenSetsUpThenRunsTheLoop) {
    FakeFrontend front;
    front.loop_code = 3;  // an exit code asked for through the process service
    EXPECT_EQ(run(front), 3);
    // The parentheses keep the macro from splitting the braced list at its commas.
    EXPECT_EQ(front.steps, (std::vector<std::string>{"hooks", "open", "setup", "loop"}));
    EXPECT_EQ(front.title_seen, "تالفورين — نظام نقاط البيع");
}

TEST(Run, AFailedStepEndsStartUpWith101AndOneLineOnStderr) {
    // `steps` ends with the failing step, which proves that nothing after it ran.
    struct Case { std::string fail_at; std::vector<std::string> steps; };
    const Case cases[] = {
        {"open", {"hooks", "open"}},
        {"setup", {"hooks", "open", "setup"}},
    };
    for (const auto& c : cases) {
        // A new front for each case, since `steps` only grows.
        FakeFrontend front;
        front.fail_at = c.fail_at;
        testing::internal::CaptureStderr();
        const int code = run(front);
        const std::string err = testing::internal::GetCapturedStderr();
        EXPECT_EQ(code, 101) << c.fail_at;
        EXPECT_EQ(front.steps, c.steps) << c.fail_at;
        EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1) << err;
        EXPECT_NE(err.find("start-up failed"), std::string::npos) << err;
    }
}

#ifdef POS_TEST_HOOKS
TEST(Run, AContextFailureEndsWith101BeforeAnyWindow) {
    setenv("POS_TEST_FAIL_STARTUP", "context", 1);
    FakeFrontend front;
    testing::internal::CaptureStderr();
    const int code = run(front);
    const std::string err = testing::internal::GetCapturedStderr();
    // Cleared right after the run, because the environment is shared with later tests.
    unsetenv("POS_TEST_FAIL_STARTUP");
    EXPECT_EQ(code, 101);
    // The hooks are fetched before the context is built, so "hooks" is present although "open" is
    // never reached.
    EXPECT_EQ(front.steps, (std::vector<std::string>{"hooks"}));
    EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1) << err;
    EXPECT_NE(err.find("generated context panicked during its creation"), std::string::npos) << err;
}
#endif

}  // namespace
}  // namespace pos
