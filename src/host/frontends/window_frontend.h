// The desktop window: a GTK window `main` holding a WebKitGTK web view that loads the embedded
// interface from pos://localhost and sends its calls to pos://localhost/ipc.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "startup.h"

namespace pos {

// Whether a call to /ipc comes from the interface's own page: the request was made by the window's
// own web view, that view shows a page of pos://localhost, the request itself goes to
// pos://localhost, and its Origin header is absent or pos://localhost.
bool is_local_call(bool from_main_view, std::string_view page_uri, std::string_view request_uri,
                   const char* origin_header);

// The page script that hands clicks on external links (new-window target, or Ctrl/Shift held)
// to the link-opening service.
std::string_view link_click_script();

class WindowFrontend final : public Frontend {
public:
    WindowFrontend();
    ~WindowFrontend() override;
    WindowFrontend(const WindowFrontend&) = delete;
    WindowFrontend& operator=(const WindowFrontend&) = delete;

    FrontendHooks hooks() override;
    void open(const AppContext& context, Router& router) override;
    void setup() override;
    int run_loop() override;

    struct State;

private:
    std::unique_ptr<State> state_;
};

}  // namespace pos
