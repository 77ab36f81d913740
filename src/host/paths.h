// Where the program keeps its data.
#pragma once

#include <filesystem>

namespace pos::paths {

// $XDG_DATA_HOME (else ~/.local/share) joined with the application identifier.
std::filesystem::path data_dir();
std::filesystem::path database_file();     // data_dir()/pos.db
std::filesystem::path webview_data_dir();  // data_dir()/webview

}  // namespace pos::paths
