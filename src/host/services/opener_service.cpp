/*
 * Answers the single operation open_url by passing an address to the desktop's default handler. A
 * call is checked in steps, argument shape first and then the scheme list, and nothing is launched
 * until both pass; each path ends in one call of done.
 */
#include "opener_service.h"

#include <gio/gio.h>

#include <cstdlib>
#include <fstream>

#include "gobject_ptr.h"

namespace pos {

bool url_in_opener_scope(std::string_view url) {
    for (std::string_view prefix : {"mailto:", "tel:", "http://", "https://"})
        if (url.substr(0, prefix.size()) == prefix) return true;
    return false;
}

std::string_view OpenerService::name() const { return "opener"; }

void OpenerService::call(const std::string& operation, const json& args, const CallOrigin&, Done done) {
    if (operation != "open_url") return done(Answer::failure("plugin:opener|" + operation + " not found"));
    if (!args.is_object() || !args.contains("url") || !args["url"].is_string())
        return done(Answer::failure("invalid args `url` for command `open_url`: expected a string"));
    const std::string url = args["url"].get<std::string>();
    // A null `with` counts as absent; any other value is refused, since the launch below goes to
    // the default handler.
    if (args.contains("with") && !args["with"].is_null())
        return done(Answer::failure("Not allowed to open url " + url + " with a named program"));
    if (!url_in_opener_scope(url)) return done(Answer::failure("Not allowed to open url " + url));
#ifdef POS_TEST_HOOKS
    // Tests record the address instead of starting a browser.
    if (const char* log = std::getenv("POS_TEST_OPEN_LOG"); log && *log) {
        std::ofstream(log, std::ios::app) << url << "\n";
        return done(Answer::success(nullptr));
    }
#endif
    GError* raw = nullptr;
    if (!g_app_info_launch_default_for_uri(url.c_str(), nullptr, &raw)) {
        GErrorPtr error(raw);
        return done(Answer::failure("Failed to open url " + url + ": " + (error ? error->message : "unknown error")));
    }
    done(Answer::success(nullptr));
}

}  // namespace pos
