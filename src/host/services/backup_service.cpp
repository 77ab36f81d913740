/*
 * Carries backup and restore requests from the page to the document code and reports back through
 * answers and events. An export checks its arguments and the save scope, then a reader connection
 * writes a temporary file that is renamed over the chosen one. A download is written by a reader
 * too, but into an unnamed file handed on as a Document. A restore runs on the writing connection
 * from an open descriptor, whether the file was chosen or uploaded. Descriptors enter the database
 * callbacks in shared pointers, and progress is thinned before it goes to the main loop.
 */
#include "backup_service.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstring>

#include "backup_document.h"
#include "paths.h"

namespace pos {
namespace fs = std::filesystem;

namespace {

using Clock = std::chrono::steady_clock;
// Progress reaches the page at most this often.
constexpr auto kProgressEvery = std::chrono::milliseconds(100);

// Reads errno, so it has to follow the failing call directly, before another call can overwrite
// it.
std::string system_error(const std::string& what) { return what + ": " + std::strerror(errno); }

// An unnamed file in `folder`: it disappears with its last descriptor, even after a crash.
UniqueFd unnamed_file(const fs::path& folder, std::string& error) {
    // The error code keeps this from throwing: if the folder cannot be made, the opens below fail
    // and give the reason.
    std::error_code ec;
    fs::create_directories(folder, ec);
    UniqueFd fd(::open(folder.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600));
    if (fd) return fd;
    // A file system without unnamed files: a named one, removed at once.
    std::string name = (folder / ".pos-backup-XXXXXX").string();
    // mkostemp fills in the X's in place, so afterwards `name` is the real path that unlink needs.
    fd.reset(::mkostemp(name.data(), O_CLOEXEC));
    if (!fd) {
        error = system_error("cannot make a temporary file in " + folder.string());
        return {};
    }
    ::unlink(name.c_str());
    return fd;
}

json restored_json(const backup::Restored& r) {
    return json{{"tablesRestored", r.tables}, {"recordsRestored", r.records}};
}

// Failure shows in `error`, not in the result: an empty string passes here with `error` still
// empty, and the scope check then turns it down because it is not an absolute path.
std::string path_arg(const json& args, const char* operation, std::string& error) {
    if (!args.is_object() || !args.contains("path") || !args["path"].is_string()) {
        error = std::string("invalid args `path` for command `") + operation + "`: expected a string";
        return {};
    }
    return args["path"].get<std::string>();
}

// A missing or malformed date is not an error: the document is dated now instead. The form matters
// because the file name is derived from the date.
std::string date_arg(const json& args) {
    if (args.is_object() && args.contains("date") && args["date"].is_string()) {
        const std::string& date = args["date"].get_ref<const std::string&>();
        if (backup::is_date(date)) return date;
    }
    return backup::now_date();
}

}  // namespace

BackupService::BackupService(std::shared_ptr<SqlService> sql, std::shared_ptr<FileScope> saved,
                             std::shared_ptr<FileScope> opened, EventSink* events,
                             std::function<fs::path()> data_dir)
    : sql_(std::move(sql)), saved_(std::move(saved)), opened_(std::move(opened)), events_(events),
      data_dir_(std::move(data_dir)) {
    // Kept as a function and called for each unnamed file, so the folder is looked up then and not
    // fixed here.
    if (!data_dir_) data_dir_ = [] { return paths::data_dir(); };
}

std::string_view BackupService::name() const { return "backup"; }

// Accepts 1 to 64 letters, digits, hyphens and underscores: "job-1" comes back unchanged, "job 1"
// comes back empty. An empty id does not stop the work, it only silences its events.
std::string BackupService::work_id(const json& value) {
    if (!value.is_string()) return {};
    const std::string& id = value.get_ref<const std::string&>();
    if (id.empty() || id.size() > 64) return {};
    for (char c : id)
        if (!(std::isalnum(static_cast<unsigned char>(c)) || c == '-' || c == '_')) return {};
    return id;
}

// The payload is built here and moved into the posted call, which holds the sink's pointer and not
// the service; the sink must therefore still exist when the main loop gets to it.
void BackupService::emit_progress(const std::string& id, const char* stage, std::uint64_t done, std::uint64_t total) {
    if (!events_ || id.empty()) return;
    json payload{{"id", id}, {"stage", stage}, {"done", done}, {"total", total}};
    run_on_main([events = events_, payload = std::move(payload)] {
        events->emit(std::string(kBackupProgressEvent), payload);
    });
}

namespace {

// A progress report that reaches the page at most every 100 ms, and always at the end.
backup::Progress paced(std::function<void(std::uint64_t, std::uint64_t)> emit) {
    // Shared, because copies of the returned function must all measure from the same last report.
    auto last = std::make_shared<Clock::time_point>();
    return [emit = std::move(emit), last](std::uint64_t done, std::uint64_t total) {
        const auto now = Clock::now();
        // With a total of 50, a report of 11 that comes 40 ms after the last one is dropped, but
        // 50 passes at any time since it is not below the total. A total of 0 is never held back.
        if (done < total && now - *last < kProgressEvery) return;
        *last = now;
        emit(done, total);
    };
}

}  // namespace

void BackupService::call(const std::string& operation, const json& args, const CallOrigin&, Done done) {
    const std::string id = args.is_object() && args.contains("id") ? work_id(args["id"]) : std::string();
    std::string error;
    if (operation == "export") {
        const std::string path = path_arg(args, "export", error);
        if (!error.empty()) return done(Answer::failure(error));
        // Checked before any file is created, so a path that was not chosen in the save dialog
        // leaves no trace on disk.
        if (!saved_->allows(path)) return done(Answer::failure("forbidden path: " + path));
        return export_to(path, date_arg(args), id, std::move(done));
    }
    if (operation == "restore") {
        const std::string path = path_arg(args, "restore", error);
        if (!error.empty()) return done(Answer::failure(error));
        if (!opened_->allows(path)) return done(Answer::failure("forbidden path: " + path));
        // Opened before the work is handed to the database, so the restore reads this very file
        // even if the path is renamed or replaced in the meantime.
        UniqueFd file(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
        if (!file) return done(Answer::failure(system_error("cannot open " + path)));
        return restore(std::move(file), id, std::move(done));
    }
    done(Answer::failure("plugin:backup|" + operation + " not found"));
}

void BackupService::export_to(const fs::path& path, const std::string& date, const std::string& id, Done done) {
    // Written beside the chosen file and put in its place once whole: a failure leaves no part of a
    // document behind, and an earlier file of that name as it was.
    std::string temp = (path.parent_path() / ".pos_backup-XXXXXX").string();
    UniqueFd file(::mkostemp(temp.data(), O_CLOEXEC));
    if (!file) return done(Answer::failure(system_error("cannot write the backup to " + path.string())));
    // A shared pointer lets the callback be copied while the descriptor keeps a single owner.
    auto shared = std::make_shared<UniqueFd>(std::move(file));
    auto progress = paced([this, id](std::uint64_t d, std::uint64_t t) { emit_progress(id, "write", d, t); });
    sql_->with_reader(
        [shared, temp, path, date, progress](sql::Connection& reader) {
            try {
                const backup::Written written = backup::write_document(reader, date, shared->get(), nullptr, progress);
                // Flushed to disk before the rename, so that the chosen name does not come to
                // stand for contents that are not stored yet.
                if (::fsync(shared->get()) != 0) throw std::runtime_error(system_error("cannot write the backup"));
                shared->reset();
                // Replaces an earlier file in one step. It needs both names on one file system,
                // which is why the temporary file is made in the same folder.
                if (::rename(temp.c_str(), path.c_str()) != 0)
                    throw std::runtime_error(system_error("cannot write the backup to " + path.string()));
                return Answer::success(json{{"date", date},
                                            {"filename", backup::file_name(date)},
                                            {"bytes", written.bytes},
                                            {"tables", written.tables},
                                            {"path", path.string()}});
            } catch (...) {
                // Reached from a failed write, flush or rename alike; the temporary file is
                // removed and the exception passed on to with_reader.
                shared->reset();
                ::unlink(temp.c_str());
                throw;
            }
        },
        std::move(done));
}

void BackupService::build_document(const std::string& date_given, const std::string& id, DocumentReady ready) {
    std::string error;
    UniqueFd file = unnamed_file(data_dir_(), error);
    if (!file) return ready(std::nullopt, error);
    const std::string date = backup::is_date(date_given) ? date_given : backup::now_date();
    auto shared = std::make_shared<UniqueFd>(std::move(file));
    auto progress = paced([this, id](std::uint64_t d, std::uint64_t t) { emit_progress(id, "write", d, t); });
    // Carries the table count from the reader callback to the completion, beside the answer, which
    // holds only the bytes.
    auto tables = std::make_shared<int>(0);
    sql_->with_reader(
        [shared, date, progress, tables](sql::Connection& reader) {
            const backup::Written written = backup::write_document(reader, date, shared->get(), nullptr, progress);
            // Handed over to be read from its start.
            if (::lseek(shared->get(), 0, SEEK_SET) != 0) throw std::runtime_error(system_error("cannot read the backup back"));
            *tables = written.tables;
            return Answer::success(json{{"bytes", written.bytes}});
        },
        [shared, date, tables, ready = std::move(ready)](Answer answer) {
            run_on_main([shared, date, tables, ready, answer = std::move(answer)] {
                // A failed answer carries its error text as the value, so it has to be checked
                // before `bytes` is looked up.
                if (!answer.ok) return ready(std::nullopt, answer.value.get<std::string>());
                Document document;
                // Takes the descriptor out of the shared holder: from here the Document owns it,
                // and the unnamed file lasts as long as that does.
                document.file = std::move(*shared);
                document.bytes = answer.value.at("bytes").get<std::uint64_t>();
                document.date = date;
                document.filename = backup::file_name(date);
                document.tables = *tables;
                ready(std::move(document), {});
            });
        });
}

// The file name is put between the quotes without escaping, which relies on build_document
// deriving it from a date in the document form.
std::vector<std::pair<std::string, std::string>> BackupService::download_headers(const Document& document) {
    return {{"Content-Type", "application/json; charset=utf-8"},
            {"Cache-Control", "no-store"},
            {"Content-Disposition", "attachment; filename=\"" + document.filename + "\""},
            {"X-Backup-Date", document.date},
            {"X-Backup-Tables", std::to_string(document.tables)}};
}

// A null `document` means failure, and only then is `error` used. The event is emitted directly on
// the calling thread, not posted as progress is.
void BackupService::download_ended(const std::string& id, const Document* document, const std::string& error) {
    if (!events_ || id.empty()) return;
    json payload{{"id", id}, {"ok", document != nullptr}};
    if (document) {
        payload["date"] = document->date;
        payload["filename"] = document->filename;
        payload["bytes"] = document->bytes;
        payload["tables"] = document->tables;
    } else {
        payload["error"] = error;
    }
    events_->emit(std::string(kBackupDoneEvent), payload);
}

UniqueFd BackupService::upload_file(std::string& error) const { return unnamed_file(data_dir_(), error); }

void BackupService::restore(UniqueFd file, const std::string& id, Done done) {
    // Answered on the main loop, as every call is, also when a front end calls directly.
    Done on_main = [done = std::move(done)](Answer answer) {
        run_on_main([done, answer = std::move(answer)]() mutable { done(std::move(answer)); });
    };
    auto shared = std::make_shared<UniqueFd>(std::move(file));
    // Each stage has its own pacing, so the last "check" report does not hold back the first
    // "replace" one. The first counts bytes, the second rows.
    auto checking = paced([this, id](std::uint64_t d, std::uint64_t t) { emit_progress(id, "check", d, t); });
    auto replacing = paced([this, id](std::uint64_t d, std::uint64_t t) { emit_progress(id, "replace", d, t); });
    sql_->with_writer(
        [shared, checking, replacing](sql::Connection& writer) {
            try {
                return Answer::success(restored_json(backup::restore_document(writer, shared->get(), checking, replacing)));
            } catch (const backup::Refused& e) {
                // A refusal becomes an ordinary failed answer with its own text; other exceptions
                // leave the callback for with_writer to handle.
                return Answer::failure(e.what());
            }
        },
        std::move(on_main));
}

}  // namespace pos
