// File service: writes a whole text file (or adds a piece to its end, for documents too large to
// send at once), only to a path in the file scope. The scope starts
// empty and grows by the files the user picks in the save dialog, for the life of the process.
#pragma once

#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <set>

#include "host.h"

namespace pos {

class FileScope {
public:
    // Adds one file (not its folder). A relative path is ignored.
    void allow(const std::filesystem::path& file);
    bool allows(const std::filesystem::path& file) const;

    // The absolute, lexically normal form of `p`, or nullopt when `p` is relative.
    static std::optional<std::filesystem::path> normal_form(const std::filesystem::path& p);

private:
    mutable std::mutex mutex_;
    std::set<std::filesystem::path> files_;
};

class FsService final : public Service {
public:
    explicit FsService(std::shared_ptr<FileScope> scope);
    std::string_view name() const override;
    void call(const std::string& operation, const json& args, const CallOrigin& origin, Done done) override;

private:
    std::shared_ptr<FileScope> scope_;
};

}  // namespace pos
