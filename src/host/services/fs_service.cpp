/*
 * Keeps the set of files that may be used and writes text files that belong to it. Paths are
 * stored and looked up in one normal form, so different spellings of a path match. A write checks
 * its arguments first, then the scope, and only then opens the file, so a refused call changes
 * nothing on disk.
 */
#include "fs_service.h"

#include <fcntl.h>

#include "file_write.h"

#include <cerrno>
#include <cstring>

namespace pos {
namespace fs = std::filesystem;

// Works on the text of the path alone, so the file need not exist yet: "/home/a/../b.txt" becomes
// "/home/b.txt".
std::optional<fs::path> FileScope::normal_form(const fs::path& p) {
    if (!p.is_absolute()) return std::nullopt;
    fs::path normal = p.lexically_normal();
    return normal;
}

void FileScope::allow(const fs::path& file) {
    auto normal = normal_form(file);
    if (!normal) return;
    std::lock_guard lock(mutex_);
    files_.insert(*normal);
}

// Matches whole files only: allowing a folder's path does not allow what is in it. The lock lets
// threads ask while another adds a file.
bool FileScope::allows(const fs::path& file) const {
    auto normal = normal_form(file);
    if (!normal) return false;
    std::lock_guard lock(mutex_);
    return files_.count(*normal) > 0;
}

FsService::FsService(std::shared_ptr<FileScope> scope) : scope_(std::move(scope)) {}

std::string_view FsService::name() const { return "fs"; }

namespace {

// Creates or empties the file (or, with `append`, adds to its end) and writes all of `contents`;
// an empty text on success.
std::string write_file(const fs::path& path, const std::string& contents, bool append) {
    // Without `append` existing contents are lost as soon as the file opens, even if the write
    // then fails.
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC | (append ? O_APPEND : O_TRUNC), 0644);
    if (fd < 0) return std::strerror(errno);
    return write_all_and_close(fd, contents.data(), contents.size());
}

}  // namespace

void FsService::call(const std::string& operation, const json& args, const CallOrigin&, Done done) {
    if (operation != "write_text_file") return done(Answer::failure("plugin:fs|" + operation + " not found"));
    if (!args.is_object() || !args.contains("path") || !args["path"].is_string())
        return done(Answer::failure("invalid args `path` for command `write_text_file`: expected a string"));
    if (!args.contains("contents") || !args["contents"].is_string())
        return done(Answer::failure("invalid args `contents` for command `write_text_file`: expected a string"));
    if (args.contains("append") && !args["append"].is_boolean())
        return done(Answer::failure("invalid args `append` for command `write_text_file`: expected a boolean"));
    // Left out, `append` means replace, so a document sent in pieces starts without it and sets it
    // for the rest.
    const bool append = args.value("append", false);
    const std::string path = args["path"].get<std::string>();
    if (!scope_->allows(path)) return done(Answer::failure("forbidden path: " + path));
    if (std::string error = write_file(path, args["contents"].get_ref<const std::string&>(), append); !error.empty())
        return done(Answer::failure("failed to write file " + path + ": " + error));
    done(Answer::success(nullptr));
}

}  // namespace pos
