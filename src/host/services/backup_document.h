// The backup document: every ordinary table of pos.db in one JSON text (two-space indentation,
// text as itself, members in catalogue and column order), written in one pass over each table,
// and its restore over the current data, read from a file in two passes: one that checks the
// whole document before anything is touched, one that puts its rows back in a single transaction.
#pragma once

#include <cstdint>
#include <functional>
#include <stdexcept>
#include <string>
#include <string_view>

#include "sql_connection.h"

namespace pos::backup {

inline constexpr std::string_view kVersion = "1.0";
inline constexpr std::string_view kApp = "POS System";

// Why a document is refused, in the order the checks are made.
inline constexpr std::string_view kRefuseNotJson = "الملف تالف — صيغة JSON غير صالحة";
inline constexpr std::string_view kRefuseNotDocument = "ملف النسخة الاحتياطية غير صالح";
inline constexpr std::string_view kRefuseNoVersion = "النسخة الاحتياطية لا تحتوي على رقم إصدار";
inline constexpr std::string_view kRefuseNoTables = "النسخة الاحتياطية لا تحتوي على بيانات جداول صالحة";

// Settings that belong to this installation, not to its data: a restore keeps them as they are
// (its sync identity and mode, so the change capture records the restore; its account key and
// service address).
bool is_installation_setting(std::string_view key);
// Settings that are credentials: they never enter a backup file.
bool is_secret_setting(std::string_view key);

// "pos_backup_2025-03-05_21-04-09.json" for the document dated "2025-03-05T21:04:09.123Z".
std::string file_name(std::string_view date);
// The current time as the document's date: ISO 8601 in UTC with milliseconds and Z.
std::string now_date();
// Whether `text` has the form of a document date.
bool is_date(std::string_view text);

// Hears how far a long piece of work has come.
using Progress = std::function<void(std::uint64_t done, std::uint64_t total)>;

struct Written {
    std::uint64_t bytes = 0;  // the document's length in UTF-8 bytes
    int tables = 0;           // tables covered, read or not
};

// Writes the document dated `date` to `fd`, every table read in one snapshot of the database.
// `started` hears the number of tables before anything is written; `progress` hears of each table.
// A table that cannot be read is written empty; a read failing part-way through a table, or a
// failing write, throws.
Written write_document(sql::Connection& reader, const std::string& date, int fd,
                       const std::function<void(int tables)>& started, const Progress& progress);

// A document refused before anything was touched: one of the refusals above, or a row that does
// not fit its table ("Error restoring <table>: ...").
class Refused : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

struct Restored {
    int tables = 0;             // tables replaced
    std::uint64_t records = 0;  // row inserts made (a row skipped by the conflict rule included)
};

// Puts the tables of the document in the file `fd` (from its start) back over the current data, in
// one transaction on the writing connection: a refused document or any failure changes nothing.
// `checking` hears of the bytes checked, `replacing` of the rows put back.
Restored restore_document(sql::Connection& writer, int fd, const Progress& checking, const Progress& replacing);

}  // namespace pos::backup
