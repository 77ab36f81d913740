// The backup service (`plugin:backup|…`): the host itself writes the backup document, to the file
// the user chose or to an unnamed file that a front end hands to the page as a download, and
// restores a document from a file the user chose or one the page uploads. The page only shows the
// progress (events `backup://progress`) and the result.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "fs_service.h"
#include "host.h"
#include "sql_service.h"
#include "unique_fd.h"

namespace pos {

inline constexpr std::string_view kBackupProgressEvent = "backup://progress";
inline constexpr std::string_view kBackupDoneEvent = "backup://done";

class BackupService final : public Service {
public:
    // `saved` holds the files chosen in the save dialog, `opened` those chosen in the open dialog;
    // unnamed files go to the folder `data_dir` gives.
    BackupService(std::shared_ptr<SqlService> sql, std::shared_ptr<FileScope> saved, std::shared_ptr<FileScope> opened,
                  EventSink* events, std::function<std::filesystem::path()> data_dir = {});

    std::string_view name() const override;
    // `export` {path, date?, id?}: writes the document to a chosen file; answers {date, filename,
    // bytes, tables, path}. `restore` {path, id?}: restores a chosen file; answers {tablesRestored,
    // recordsRestored}. Refusals and failures are the error's text.
    void call(const std::string& operation, const json& args, const CallOrigin& origin, Done done) override;

    // A document built for a download: its bytes in an unnamed file, to be read from its start.
    struct Document {
        UniqueFd file;
        std::uint64_t bytes = 0;
        std::string date;
        std::string filename;
        int tables = 0;
    };
    using DocumentReady = std::function<void(std::optional<Document> document, std::string error)>;
    // The headers of a document's download: its type, file name, date and number of tables.
    static std::vector<std::pair<std::string, std::string>> download_headers(const Document& document);
    // Builds the document dated `date` (now, when it is not a document's date); `ready` is called on
    // the main loop with it, or with the error's text.
    void build_document(const std::string& date, const std::string& id, DocumentReady ready);
    // Tells the page that the download `id` ended: handed over whole, or failed with `error`.
    void download_ended(const std::string& id, const Document* document, const std::string& error);

    // An unnamed file for an upload, in the data folder; empty (with `error` set) when none can be made.
    UniqueFd upload_file(std::string& error) const;
    // Restores the document in `file`; `done` hears the same answer as the `restore` operation.
    void restore(UniqueFd file, const std::string& id, Done done);

    // The page's name for one piece of work, checked before it is echoed in events: short plain text.
    static std::string work_id(const json& value);

private:
    void emit_progress(const std::string& id, const char* stage, std::uint64_t done, std::uint64_t total);
    void export_to(const std::filesystem::path& path, const std::string& date, const std::string& id, Done done);

    std::shared_ptr<SqlService> sql_;
    std::shared_ptr<FileScope> saved_, opened_;
    EventSink* events_;
    std::function<std::filesystem::path()> data_dir_;
};

}  // namespace pos
