/*
 * Drives a Frontend through start-up in a fixed order: hooks, services, context, window, setup
 * step, event loop. The context is built on a separate thread whose exceptions come back as text,
 * while the other steps throw straight into `run`. Both kinds of failure end in one line on stderr
 * and the same exit code.
 */
#include "startup.h"

#include <pthread.h>

#include <charconv>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <stdexcept>

#include "config.h"

namespace pos {
namespace {

constexpr int kStartupFailed = 101;

// Lives on the stack of `build_context_on_thread`, which joins the thread before it returns, so
// the pointer given to the thread stays valid.
struct ThreadJob {
    const std::function<AppContext()>* build;
    ContextOutcome outcome;
};

void* context_thread_main(void* data) {
    auto* job = static_cast<ThreadJob*>(data);
    pthread_setname_np(pthread_self(), kContextThreadName);
    // An exception that left a thread's start routine would terminate the process, so each one is
    // turned into text for the waiting caller.
    try {
        job->outcome.context = (*job->build)();
    } catch (const std::exception& e) {
        job->outcome.error = e.what();
    } catch (...) {
        job->outcome.error = "unknown error";
    }
    return nullptr;
}

}  // namespace

// Reads a number three times and requires a dot after the first two. "1.3.0" gives 1, 3 and 0;
// "1.3" fails for want of the second dot, and "1.3.0-rc1" fails the final check for leftover text.
SemVer parse_semver(std::string_view text) {
    SemVer v;
    int* parts[] = {&v.major, &v.minor, &v.patch};
    const char* p = text.data();
    const char* end = text.data() + text.size();
    for (size_t i = 0; i < 3; ++i) {
        auto [next, ec] = std::from_chars(p, end, *parts[i]);
        // from_chars reports overflow through `ec` and accepts a minus sign, hence the separate
        // test for negative numbers.
        if (ec != std::errc() || next == p || *parts[i] < 0)
            throw std::invalid_argument("invalid version \"" + std::string(text) + "\"");
        p = next;
        if (i < 2) {
            if (p == end || *p != '.') throw std::invalid_argument("invalid version \"" + std::string(text) + "\"");
            ++p;
        }
    }
    if (p != end) throw std::invalid_argument("invalid version \"" + std::string(text) + "\"");
    return v;
}

AppContext generated_context(const std::vector<assets::EmbeddedFile>& files) {
#ifdef POS_TEST_HOOKS
    if (const char* fail = std::getenv("POS_TEST_FAIL_STARTUP"); fail && std::strcmp(fail, "context") == 0)
        throw std::runtime_error("context creation failed on request of POS_TEST_FAIL_STARTUP");
#endif
    AppContext ctx;
    ctx.product_name = std::string(config::kProductName);
    ctx.identifier = std::string(config::kIdentifier);
    ctx.version = parse_semver(config::kVersion);
    ctx.window.label = std::string(config::kWindowLabel);
    ctx.window.title = std::string(config::kWindowTitle);
    ctx.window.width = config::kWindowWidth;
    ctx.window.height = config::kWindowHeight;
    ctx.window.min_width = config::kWindowMinWidth;
    ctx.window.min_height = config::kWindowMinHeight;
    ctx.window.centred = true;
    ctx.window.resizable = true;
    ctx.content_security_policy = config::content_security_policy();
    // Fails here, before a window exists, when the entry page is not among the embedded files.
    if (!assets::resolve_in(files, "/index.html")) throw std::runtime_error("the interface has no /index.html");
    // Only a pointer is kept, so the file table must outlive the context.
    ctx.files = &files;
    return ctx;
}

ContextOutcome build_context_on_thread(const std::function<AppContext()>& build) {
    ThreadJob job{&build, {}};
    pthread_attr_t attr;
    pthread_attr_init(&attr);
    int rc = pthread_attr_setstacksize(&attr, kContextThreadStack);
    pthread_t thread;
    // pthread functions return their error number instead of setting errno, so `rc` carries the
    // first failure and goes to strerror. A refused stack size skips the creation.
    if (rc == 0) rc = pthread_create(&thread, &attr, &context_thread_main, &job);
    pthread_attr_destroy(&attr);
    if (rc != 0) {
        job.outcome.error = std::string("unable to create thread with 8MiB stack: ") + std::strerror(rc);
        return std::move(job.outcome);
    }
    // The outcome may be read only after the join, which also makes the thread's writes visible
    // here.
    pthread_join(thread, nullptr);
    return std::move(job.outcome);
}

int run(Frontend& frontend) {
    // Updated before each step so that the handler below can name the one that threw.
    const char* stage = "assembling the application";
    try {
        // Services in their fixed order (migrations handed to SQL) and the command dispatcher.
        FrontendHooks hooks = frontend.hooks();
        // The router and the context outcome are locals of this function, so both exist until the
        // event loop has returned.
        std::unique_ptr<Router> router = assemble_application(hooks);

        stage = "building the application context";
        ContextOutcome outcome = build_context_on_thread([] { return generated_context(assets::files()); });
        if (!outcome.context) {
            std::cerr << "talvorin-pos: the generated context panicked during its creation: " << outcome.error
                      << std::endl;
            return kStartupFailed;
        }

        stage = "creating the window";
        frontend.open(*outcome.context, *router);
        stage = "running the setup step";
        frontend.setup();
        return frontend.run_loop();
    } catch (const std::exception& e) {
        std::cerr << "talvorin-pos: start-up failed while " << stage << ": " << e.what() << std::endl;
        return kStartupFailed;
    }
}

}  // namespace pos
