// The start-up sequence of the desktop program: services, the application context built on a
// thread of its own, the window, its setup step and the event loop.
#pragma once

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "app.h"
#include "assets.h"

namespace pos {

struct SemVer {
    int major = 0, minor = 0, patch = 0;
};

// Parses "MAJOR.MINOR.PATCH"; throws std::invalid_argument on anything else.
SemVer parse_semver(std::string_view text);

struct WindowSettings {
    std::string label;
    std::string title;
    int width = 0, height = 0;
    int min_width = 0, min_height = 0;
    bool centred = false;
    bool resizable = false;
};

// The fixed configuration the window is built from.
struct AppContext {
    std::string product_name;
    std::string identifier;
    SemVer version;
    WindowSettings window;
    std::string content_security_policy;
    const std::vector<assets::EmbeddedFile>* files = nullptr;
};

// Builds the context from the embedded file table. Throws when it cannot be built.
AppContext generated_context(const std::vector<assets::EmbeddedFile>& files);

inline constexpr std::size_t kContextThreadStack = 8u * 1024u * 1024u;
// Thread names are limited to 15 characters on Linux.
inline constexpr const char* kContextThreadName = "gen-ctx-create";

struct ContextOutcome {
    std::optional<AppContext> context;
    std::string error;  // set when `context` is empty
};

// Runs `build` on one thread with an 8 MiB stack and the fixed name, and waits for it.
// An exception thrown there, or a thread that cannot be started, becomes the error text.
ContextOutcome build_context_on_thread(const std::function<AppContext()>& build);

// The window side of start-up. Each step throws std::exception on failure.
class Frontend {
public:
    virtual ~Frontend() = default;
    // Hooks for the services; they may refer to a window that does not exist yet.
    virtual FrontendHooks hooks() = 0;
    // Creates the window `main` from the context, with the interface's scheme registered.
    virtual void open(const AppContext& context, Router& router) = 0;
    // The setup step once the window exists: loads the interface's entry page.
    virtual void setup() = 0;
    // Runs the event loop until the window closes; returns the exit code.
    virtual int run_loop() = 0;
};

// The whole start-up and life of the program; returns the process exit code
// (the loop's code, or 101 when start-up fails, after one line on stderr).
int run(Frontend& frontend);

}  // namespace pos
