/*
 * Works out each path afresh from the environment and creates no directory.
 */
#include "paths.h"

#include <cstdlib>

#include <glib.h>

#include "config.h"

namespace pos::paths {

std::filesystem::path data_dir() {
    std::filesystem::path base;
    // A relative value is passed over like an empty one, since it would depend on the working
    // directory.
    if (const char* xdg = std::getenv("XDG_DATA_HOME"); xdg && *xdg && std::filesystem::path(xdg).is_absolute())
        base = xdg;
    else
        base = std::filesystem::path(g_get_home_dir()) / ".local" / "share";
    return base / std::string(config::kIdentifier);
}

std::filesystem::path database_file() { return data_dir() / "pos.db"; }
std::filesystem::path webview_data_dir() { return data_dir() / "webview"; }

}  // namespace pos::paths
