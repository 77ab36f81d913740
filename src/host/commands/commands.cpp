// invoke_handler: exact-name dispatch of the four host commands and decoding of their arguments.
#include "commands.h"

#include "paths.h"

#if __has_include("sql_service.h")
#include "sql_service.h"
#define POS_HAVE_SQL_SERVICE 1
#endif

namespace pos {
namespace {

// How a JSON value looks in an argument error.
std::string describe(const json& v) {
    switch (v.type()) {
        case json::value_t::null: return "null";
        case json::value_t::boolean: return "boolean `" + v.dump() + "`";
        case json::value_t::number_integer:
        case json::value_t::number_unsigned: return "integer `" + v.dump() + "`";
        case json::value_t::number_float: return "floating point `" + v.dump() + "`";
        case json::value_t::string: {
            std::string s = v.get<std::string>();
            // The cut counts bytes and may split a multi-byte character; the replace handler then
            // writes U+FFFD where the default strict one would throw.
            if (s.size() > 40) s = s.substr(0, 40) + "…";
            return "string " + json(s).dump(-1, ' ', false, json::error_handler_t::replace);
        }
        case json::value_t::array: return "sequence";
        case json::value_t::object: return "map";
        default: return "value";
    }
}

std::string arg_error(const std::string& cmd, const std::string& key, const std::string& why) {
    return "invalid args `" + key + "` for command `" + cmd + "`: " + why;
}

// Looks up `key` in the call's arguments; fills `error` when it cannot.
const json* member(const std::string& cmd, const json& args, const std::string& key, std::string& error) {
    // A null return goes with a filled error. Otherwise the pointer refers into args and is valid
    // only while args lives unchanged.
    if (!args.is_object()) {
        error = arg_error(cmd, key, "invalid type: " + describe(args) + ", expected a map of named arguments");
        return nullptr;
    }
    auto it = args.find(key);
    if (it == args.end()) {
        error = arg_error(cmd, key, "command " + cmd + " missing required key " + key);
        return nullptr;
    }
    return &*it;
}

bool decode_printer_name(const std::string& cmd, const json& args, std::string& out, std::string& error) {
    const json* v = member(cmd, args, "printerName", error);
    if (!v) return false;
    if (!v->is_string()) {
        error = arg_error(cmd, "printerName", "invalid type: " + describe(*v) + ", expected a string");
        return false;
    }
    out = v->get<std::string>();
    return true;
}

bool decode_bytes(const std::string& cmd, const json& args, std::vector<uint8_t>& out, std::string& error) {
    const json* v = member(cmd, args, "data", error);
    if (!v) return false;
    if (!v->is_array()) {
        error = arg_error(cmd, "data", "invalid type: " + describe(*v) + ", expected a sequence of bytes");
        return false;
    }
    out.reserve(v->size());
    for (const json& e : *v) {
        // The unsigned and the signed test together accept 0 to 255 in either storage form. -1,
        // 256 and 3.0 are refused, the last because the JSON library does not count a float as an
        // integer.
        const bool in_range = (e.is_number_unsigned() && e.get<uint64_t>() <= 255) ||
                              (e.is_number_integer() && e.get<int64_t>() >= 0 && e.get<int64_t>() <= 255);
        if (!in_range) {
            // Values before the bad one are already in out, so a caller must discard it on false.
            error = arg_error(cmd, "data", "invalid value: " + describe(e) + ", expected an integer from 0 to 255");
            return false;
        }
        out.push_back(static_cast<uint8_t>(e.get<int64_t>()));
    }
    return true;
}

void answer(Done& done, const CommandResult& r) {
    done(r.ok ? Answer::success(r.text) : Answer::failure(r.text));
}

// The SQL service's worker, when the program has one: the reset then runs in order with its calls.
ExclusiveRunner database_runner(const Router& router) {
#ifdef POS_HAVE_SQL_SERVICE
    // A missing service or one of another type makes the cast null, and the empty runner returned
    // below sends reset_database to GLib's pool. The lambda keeps a bare pointer, so the service
    // must outlive the runner.
    if (auto* sql = dynamic_cast<SqlService*>(router.service("sql")))
        return [sql](std::function<void(bool)> job) { sql->run_exclusive(std::move(job)); };
#else
    (void)router;
#endif
    return {};
}

}  // namespace

// Returns false with done untouched for an unknown name, so the caller can still answer. Known
// commands return true even when they fail, since the failure is reported through done.
bool invoke_handler(const Router& router, const std::string& cmd, const json& args, Done& done) {
    if (cmd == "get_printers") {
        // lpstat is waited for right here, so the calling thread is blocked for the time that
        // takes.
        const PrinterListing listing = get_printers();
        done(listing.ok ? Answer::success(listing.names) : Answer::failure(listing.error));
        return true;
    }
    if (cmd == "print_escpos") {
        std::string printer, error;
        std::vector<uint8_t> data;
        // The name is decoded first, so when both arguments are bad only its error is reported.
        if (!decode_printer_name(cmd, args, printer, error) || !decode_bytes(cmd, args, data, error)) {
            done(Answer::failure(error));
            return true;
        }
        answer(done, print_escpos(printer, data));
        return true;
    }
    if (cmd == "open_cash_drawer") {
        std::string printer, error;
        if (!decode_printer_name(cmd, args, printer, error)) {
            done(Answer::failure(error));
            return true;
        }
        answer(done, open_cash_drawer(printer));
        return true;
    }
    if (cmd == "reset_database") {
        // Here done is passed by value and may be called after this function has returned. The
        // folder is looked up inside the reset, where an exception from data_dir becomes an error
        // answer.
        reset_database([] { return paths::data_dir(); }, database_runner(router), done);
        return true;
    }
    return false;
}

}  // namespace pos
