/*
 * Turns one HTTP request of a shop into a JSON answer, a redirect or a package, with the storage
 * behind a Store passed in by reference. The work passes from the size check through the error
 * guard and the path table to a function for the path, which settles the account before it reads
 * or writes that account's data. Faults in a request are thrown as refusals deep inside helpers
 * and become answers in one place, so handlers read straight down. Large bodies are first read as
 * a stream of JSON events, which checks the key and the limits before much memory is spent. Backup
 * copies take separate entry points, where admission comes first and finishing a copy follows with
 * the ticket that admission gave out.
 */
#include "api.h"

#include <glib.h>

#include <cmath>
#include <functional>
#include <limits>
#include <iostream>

#include "gobject_ptr.h"
#include "json_text.h"
#include "update_signature.h"

namespace pos::cloud {
namespace {

// Requests of the shops nest a few levels (a row snapshot inside an event inside a list).
constexpr std::size_t kMaxJsonDepth = 32;

// A request the caller got wrong: answered with its status and text.
struct Refusal {
    unsigned status;
    std::string text;
};

// Ends the request from any depth: guarded catches the Refusal and answers with it. sync_push also
// catches it on the way, to put the event's number in front of the text. Code after a call may
// rely on the condition having held.
[[noreturn]] void refuse(unsigned status, std::string text) { throw Refusal{status, std::move(text)}; }

// Builds the whole document in memory, so sync_push runs its KeyScan over the body first. A list,
// a bare value or an empty body is refused with 400, which lets callers look up members by name
// without checking the type again.
json parse_body(const Request& r) {
    json body;
    try {
        body = parse_json(r.body, kMaxJsonDepth);
    } catch (const JsonTextError& e) {
        refuse(400, std::string("the request body is not JSON: ") + e.what());
    }
    if (!body.is_object()) refuse(400, "the request body must be a JSON object");
    return body;
}

// A member that is absent and one that is null count the same: refused when required, empty text
// otherwise. An optional member of the wrong type is still refused. The length is in bytes, so a
// text of 100 two-byte letters fills a limit of 200.
std::string text_field(const json& body, const char* name, size_t max_length, bool required = true) {
    if (!body.contains(name) || body[name].is_null()) {
        if (required) refuse(400, std::string("`") + name + "` is missing");
        return {};
    }
    if (!body[name].is_string()) refuse(400, std::string("`") + name + "` must be a text");
    const std::string& value = body[name].get_ref<const std::string&>();
    if (required && value.empty()) refuse(400, std::string("`") + name + "` is empty");
    if (value.size() > max_length)
        refuse(400, std::string("`") + name + "` is longer than " + std::to_string(max_length) + " bytes");
    return value;
}

// An absent header and an empty one look the same to the caller, which is why the callers test for
// empty text only.
std::string header(const Request& r, const char* name) {
    auto it = r.headers.find(name);
    return it == r.headers.end() ? std::string() : it->second;
}

std::string query(const Request& r, const char* name) {
    auto it = r.query.find(name);
    return it == r.query.end() ? std::string() : it->second;
}

// Accepts 1 to 64 letters, digits and underscores, not starting with a digit: `sale_items` passes,
// `2_items` and `sale-items` do not. The casts matter because the character functions are
// undefined for the negative values that bytes above 127 can have in a char.
bool plain_identifier(const std::string& s) {
    if (s.empty() || s.size() > 64 || std::isdigit(static_cast<unsigned char>(s[0]))) return false;
    for (char c : s)
        if (!std::isalnum(static_cast<unsigned char>(c)) && c != '_') return false;
    return true;
}

// An overlong key gets the same words as an unknown one and never reaches the store. The empty key
// is always refused here, and cloud_snapshot counts on that when a body brings no key.
std::int64_t account_of(Store& store, const std::string& key) {
    if (key.empty()) refuse(401, "the account key is missing");
    if (key.size() > 200) refuse(401, "unknown or disabled account key");
    auto account = store.active_account(key);
    if (!account) refuse(401, "unknown or disabled account key");
    return *account;
}

// A request of an account that has been issued device tokens must carry one of them still in
// force; a token sent by any request must be one of its account's.
void check_device_token(const Request& r, Store& store, std::int64_t account) {
    const std::string auth = header(r, "authorization");
    constexpr std::string_view kBearer = "Bearer ";
    // An empty Authorization header counts as no token, which passes only while the account has no
    // device tokens.
    if (auth.empty()) {
        if (auto why = device_token_refusal(store, account, std::nullopt)) refuse(401, *why);
        return;
    }
    // The search from position 0 is a test for the prefix, compared exactly, so `bearer x` in
    // small letters is refused. The second half refuses a header that ends right after the space.
    if (auth.rfind(kBearer, 0) != 0 || auth.size() == kBearer.size())
        refuse(401, "the device token is not valid for this account");
    if (auto why = device_token_refusal(store, account, auth.substr(kBearer.size()))) refuse(401, *why);
}

// The account of `key`, once the request's device token (check_device_token) is in order.
std::int64_t caller_account(const Request& r, Store& store, const std::string& key) {
    // The key comes first because a token is judged against the account the key belongs to.
    const std::int64_t account = account_of(store, key);
    check_device_token(r, store, account);
    return account;
}

// Empty text gives 0, so a missing `sinceVersion` reads from the start and a missing
// Content-Length looks like an empty upload. At most 18 digits are taken: the largest 64-bit value
// has 19, so the conversion below cannot overflow. A sign is not a digit, so `-1` is refused.
std::int64_t non_negative_integer(const std::string& text, const char* name) {
    if (text.empty()) return 0;
    if (text.size() > 18 || text.find_first_not_of("0123456789") != std::string::npos)
        refuse(400, std::string("`") + name + "` must be a whole number of 0 or more");
    return std::stoll(text);
}

// The length is passed explicitly, so a zero byte inside the text makes it invalid instead of
// ending the check early.
bool valid_utf8(const std::string& s) { return g_utf8_validate(s.data(), static_cast<gssize>(s.size()), nullptr); }

// Header values are bytes; a label that is not plain ASCII comes percent-encoded (UTF-8).
std::string backup_label(const Request& r) {
    std::string label = header(r, "x-backup-label");
    if (label.find('%') != std::string::npos) {
        // Decoding yields null on a malformed escape. A label such as `50% off` is therefore kept
        // as it came, because `% o` is no escape, while `caf%C3%A9` becomes the decoded word.
        GCharPtr decoded(g_uri_unescape_string(label.c_str(), nullptr));
        if (decoded && valid_utf8(decoded.get())) label = decoded.get();
    }
    // Checked after the decoding step because a label without a percent sign, or one whose
    // decoding failed, is still raw bytes at this point.
    if (!valid_utf8(label)) refuse(400, "the backup label is not UTF-8 text");
    // The limit applies to the decoded text: `%C3%A9` counts as 2 bytes, not 6.
    if (label.size() > 500) refuse(400, "the backup label is longer than 500 bytes");
    return label;
}

// ---- paths

Response health(Store& store, const ApiSettings& settings) {
    // Catches the storage failure itself, before guarded would, so that a health check gets a body
    // with a `status` member. The cause goes to the log only.
    try {
        store.ping();
    } catch (const DbError& e) {
        std::cerr << "pos-cloud: health check: " << e.what() << "\n";
        return json_response(503, {{"status", "unavailable"}, {"error", "the storage does not answer"}});
    }
    return json_response(200, {{"status", "ok"}, {"service", "pos-cloud"}, {"storage", settings.storage_name}});
}

// A wrong key or PIN is a normal answer here, 200 with `valid` false, not a refusal. Missing
// fields still give 400, and a known account with a bad device token gives 401 before the code is
// looked at.
Response validate_pin(const Request& r, Store& store, const ApiSettings& settings) {
    const json body = parse_body(r);
    const std::string key = text_field(body, "license_key", 200);
    const std::string pin = text_field(body, "pin", 32);
    auto account = store.active_account(key);
    if (account) check_device_token(r, store, *account);
    // The order matters: use_otp stands last, so it is called only for a known account and a PIN
    // of exactly six digits. `12345` and `12a456` both stop before it.
    const bool ok = account && pin.size() == 6 && pin.find_first_not_of("0123456789") == std::string::npos &&
                    store.use_otp(*account, pin, settings.otp);
    return json_response(200, {{"valid", ok}, {"otp_used", ok}});
}

// The newest release with a package for the asking platform ("{target}-{arch}").
Response update_feed(const Request& r, Store& store, const std::string& platform, const std::string& current) {
    auto release = store.latest_release(platform);
    if (!release) return Response{204, "text/plain; charset=utf-8", "", {}};
    // The published version is the first argument, so a result above 0 is taken as a newer
    // release, and 0 or below ends in 204 with no manifest.
    const auto newer = compare_versions((*release)["version"].get<std::string>(), current);
    // A current version that does not read as one is offered the newest.
    if (newer && *newer <= 0) return Response{204, "text/plain; charset=utf-8", "", {}};
    json platforms = json::object();
    // The loop's `platform` hides the parameter of that name. The asking platform only chose the
    // release; the manifest then lists the packages of that release for its other platforms too.
    for (auto& [platform, signature] : (*release)["platforms"].items())
        platforms[platform] = {{"url", r.base_url + "/api/releases/" + (*release)["version"].get<std::string>() +
                                           "/" + platform},
                               {"signature", signature}};
    json manifest = {{"version", (*release)["version"]}, {"notes", (*release)["notes"]},
                     {"pub_date", (*release)["pub_date"]}, {"force", (*release)["force"]},
                     {"platforms", platforms}};
    // The member is left out when no grace period is set, so a reader of the manifest must treat
    // its absence as none.
    if ((*release)["grace_hours"].get<double>() > 0) manifest["grace_hours"] = (*release)["grace_hours"];
    return json_response(200, manifest);
}

// Takes what follows `/api/releases/`: either `latest`, answered with a redirect to a concrete
// package, or a version and a platform such as `1.4.0/windows-x86_64`.
Response release_download(const Request& r, Store& store, const std::string& rest) {
    if (rest == "latest") {
        auto release = store.latest_release();
        // The test for no platforms also protects the fallback below, which takes the first entry
        // and needs one to exist.
        if (!release || (*release)["platforms"].empty()) return error_response(404, "no update has been published");
        const auto& platforms = (*release)["platforms"];
        const std::string platform =
            platforms.contains("windows-x86_64") ? "windows-x86_64" : platforms.begin().key();
        Response moved{302, "text/plain; charset=utf-8", "", {}};
        moved.headers.emplace_back("Location", r.base_url + "/api/releases/" +
                                                   (*release)["version"].get<std::string>() + "/" + platform);
        return moved;
    }
    const auto slash = rest.find('/');
    if (slash == std::string::npos) return error_response(404, "no such package");
    // The text is cut at the first slash, so a further slash would become part of the platform's
    // name and not of the version.
    auto data = store.package(rest.substr(0, slash), rest.substr(slash + 1));
    if (!data) return error_response(404, "no such package");
    Response out{200, "application/octet-stream", std::move(*data), {}};
    out.headers.emplace_back("Content-Disposition", "attachment");
    return out;
}

Response gold_price(Store& store) {
    auto price = store.gold_price();
    if (!price) return error_response(404, "no gold price has been set");
    return json_response(200, *price);
}

// The value types a reader of JSON events (nlohmann's SAX interface) names.
struct SaxTypes {
    using number_integer_t = json::number_integer_t;
    using number_unsigned_t = json::number_unsigned_t;
    using number_float_t = json::number_float_t;
    using string_t = json::string_t;
    using binary_t = json::binary_t;
};

// Reads a JSON request without building it (a list of small items would cost many times its size):
// the account key goes to `on_key` as soon as it is read, so that a wrong one is refused before the
// rest is parsed, and the items of `events` are counted, up to `max_events`.
class KeyScan : public SaxTypes {
public:
    // `on_key` may throw a Refusal. It then leaves the parser altogether and reaches guarded,
    // which is how a wrong key stops the reading at that point.
    KeyScan(std::size_t max_events, std::function<void(const std::string&)> on_key)
        : max_events_(max_events), on_key_(std::move(on_key)) {}

    // Set before `on_key_` runs. Once parsing has ended without an exception, true means the key
    // was also accepted.
    bool key_seen = false;
    std::string error;

    bool null() { return value(); }
    bool boolean(bool) { return value(); }
    bool number_integer(number_integer_t) { return value(); }
    bool number_unsigned(number_unsigned_t) { return value(); }
    bool number_float(number_float_t, const string_t&) { return value(); }
    // Only a `licenseKey` directly in the outermost object counts. One inside an event sits deeper
    // and is treated as any other value. If the member is repeated, `on_key_` runs again for the
    // later one.
    bool string(string_t& v) {
        if (depth_ == 1 && member_ == kKeyMember) {
            key_seen = true;
            on_key_(v);
            return true;
        }
        return value();
    }
    bool binary(binary_t&) { return value(); }
    // value() must run before open(): it judges the new object as an item of the container around
    // it, while `depth_` still stands for that container.
    bool start_object(std::size_t) { return value() && open(); }
    bool key(string_t& name) {
        // Names of deeper members are ignored, so `member_` keeps telling which top-level member
        // is being read, however deep the parser is.
        if (depth_ == 1) member_ = name;
        return true;
    }
    bool end_object() { return close(); }
    bool start_array(std::size_t) {
        if (!value() || !open()) return false;
        // Tested after open(), so depth 2 means the list just opened is the direct value of a
        // top-level member. A list called `events` further down is not counted.
        if (depth_ == 2 && member_ == kEventsMember) in_events_ = true;
        return true;
    }
    bool end_array() { return close(); }
    bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception& e) {
        return fail(std::string("the request body is not JSON: ") + e.what());
    }

private:
    static constexpr const char* kKeyMember = "licenseKey";
    static constexpr const char* kEventsMember = "events";
    std::size_t max_events_;
    std::function<void(const std::string&)> on_key_;
    std::size_t depth_ = 0, events_ = 0;
    std::string member_;
    bool in_events_ = false;

    // Returning false makes the parser stop. The first reason is kept, and callers look at `error`
    // to tell a broken rule from a plain failure to parse.
    bool fail(std::string why) {
        if (error.empty()) error = std::move(why);
        return false;
    }
    bool value() {
        if (depth_ == 1 && member_ == kKeyMember) return fail("`licenseKey` must be a text");
        // In `{"events":[{},{}]}` both objects arrive at depth 2 and raise the count to 2, while
        // values inside them are deeper and do not count. With a limit of 2, a third item fails
        // before it is read. The count is not reset, so a repeated `events` member adds to it.
        if (depth_ == 2 && in_events_ && ++events_ > max_events_)
            return fail("a push carries at most " + std::to_string(max_events_) + " events");
        return true;
    }
    bool open() {
        if (++depth_ > kMaxJsonDepth) return fail("the JSON nests deeper than " + std::to_string(kMaxJsonDepth) + " levels");
        return true;
    }
    bool close() {
        // Back at depth 1 the value of a top-level member has ended, so items of later lists are
        // not taken for events.
        if (--depth_ == 1) in_events_ = false;
        return true;
    }
};

// Reads a snapshot without building it in memory (a list of small rows would cost many times its
// size): checks its shape (an object of lists of rows), counts each list's rows, takes the account
// key, and writes the rest back as it came. The key is never stored.
class SnapshotReader : public SaxTypes {
public:
    // Holds the snapshot as far as it has been read, without the key; it is complete only if the
    // parse returned true and `error` is empty.
    std::string out;
    json counts = json::object();
    std::string account_key;
    std::string error;

    // A null key is passed over as if it were absent. Nothing needs undoing, since key() returned
    // before writing the name.
    bool null() { return depth_ == 1 && member_ == kKeyMember ? true : scalar("null"); }
    bool boolean(bool v) { return scalar(v ? "true" : "false"); }
    bool number_integer(number_integer_t v) { return scalar(std::to_string(v)); }
    bool number_unsigned(number_unsigned_t v) { return scalar(std::to_string(v)); }
    // Written from the source text and not from the parsed number, so `12.50` stays `12.50` and is
    // not rounded. Whole numbers too large for 64 bits also arrive here.
    bool number_float(number_float_t, const string_t& text) { return scalar(text); }
    bool string(string_t& v) {
        if (depth_ == 1 && member_ == kKeyMember) {
            account_key = v;
            return true;
        }
        if (!value_start(false)) return false;
        append_json_string(out, v);
        return true;
    }
    bool binary(binary_t&) { return fail("the snapshot holds binary data"); }
    bool start_object(std::size_t) {
        // The outermost object has no container to be checked against, so value_start, which
        // refuses anything at depth 0, is skipped for it.
        if (depth_ > 0 && !value_start(false)) return false;
        return open('{');
    }
    bool key(string_t& name) {
        if (depth_ == 1) {
            member_ = name;
            // Returns before the comma, the name and the colon are written, so the key leaves no
            // trace in `out` and the next member gets its comma correctly.
            if (name == kKeyMember) return true;
            // Entered at once, so an empty list is reported as 0 rather than left out. A repeated
            // name starts its count again.
            counts[name] = 0;
        }
        comma();
        append_json_string(out, name);
        out += ':';
        expect_value_ = true;
        return true;
    }
    bool end_object() { return close('}'); }
    bool start_array(std::size_t) { return value_start(true) && open('['); }
    bool end_array() { return close(']'); }
    bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception& e) {
        return fail(std::string("the request body is not JSON: ") + e.what());
    }

private:
    static constexpr const char* kKeyMember = "licenseKey";
    static constexpr std::size_t kMaxDepth = 32;
    std::size_t depth_ = 0;
    std::vector<bool> first_;  // per open object or list: nothing written in it yet
    std::string member_;       // the top-level member being read
    // Set between a member's name and its value. The comma was written before the name, so the
    // value must not write another.
    bool expect_value_ = false;

    bool fail(std::string why) {
        if (error.empty()) error = std::move(why);
        return false;
    }
    // Needs an open container, since it reads the top of `first_`. value_start refuses values at
    // depth 0 before coming here.
    void comma() {
        if (!first_.back()) out += ',';
        first_.back() = false;
    }
    // Before any value: its place in the snapshot is checked, rows are counted, a comma written.
    bool value_start(bool list) {
        if (depth_ == 0) return fail("the request body must be a JSON object");
        if (depth_ == 1) {
            if (member_ == kKeyMember) return fail("`licenseKey` must be a text");
            if (!list) return fail("`" + member_ + "` must be a list of rows");
        }
        // Depth 2 is always inside a top-level list, as anything else was refused at depth 1. For
        // `{"items":[{"a":1},{"a":2}]}` the two objects raise `items` to 2, and the numbers at
        // depth 3 are not counted. Rows need not be objects: a bare number in the list counts as
        // well.
        if (depth_ == 2) counts[member_] = counts[member_].get<std::int64_t>() + 1;
        if (expect_value_) expect_value_ = false;
        else comma();
        return true;
    }
    bool scalar(const std::string& text) {
        if (!value_start(false)) return false;
        out += text;
        return true;
    }
    // Call it after value_start, which writes the comma belonging to the outer container. `first_`
    // then gains an entry for the new one, so it stays as long as `depth_` and close() can pop it.
    bool open(char c) {
        if (++depth_ > kMaxDepth) return fail("the snapshot nests deeper than " + std::to_string(kMaxDepth) + " levels");
        out += c;
        first_.push_back(true);
        return true;
    }
    bool close(char c) {
        --depth_;
        first_.pop_back();
        out += c;
        return true;
    }
};

Response cloud_snapshot(const Request& r, Store& store) {
    SnapshotReader reader;
    // The key of the header is checked before the body is read, one only in the body as soon as
    // it is read, before the rows are written back.
    const std::string header_key = header(r, "x-license-key");
    std::optional<std::int64_t> account;
    if (!header_key.empty()) {
        account = caller_account(r, store, header_key);
    } else {
        auto check = [&](const std::string& key) {
            if (key.size() > 200) refuse(400, "`licenseKey` is longer than 200 bytes");
            account = caller_account(r, store, key);
        };
        // Read once for the key alone, writing nothing, when it may come after the rows.
        KeyScan key_scan(std::numeric_limits<std::size_t>::max(), check);
        // The last argument makes the parser refuse text after the JSON value. Only a clean scan
        // without a key is refused here with 401; if the scan failed, the second reading below
        // decides the answer.
        if (json::sax_parse(r.body, &key_scan, json::input_format_t::json, true) && key_scan.error.empty() &&
            !key_scan.key_seen)
            account = caller_account(r, store, "");
    }
    reader.out.reserve(r.body.size());  // the rows written back are never longer than they came
    if (!json::sax_parse(r.body, &reader, json::input_format_t::json, true) || !reader.error.empty())
        refuse(400, reader.error.empty() ? "the request body is not JSON" : reader.error);
    // Reached without an account when `licenseKey` is null: KeyScan stops on it with an error, but
    // SnapshotReader passes over it. The empty key given here is always refused, so the account
    // below is set.
    if (!account) account = caller_account(r, store, "");
    // The text is moved away, so `reader.out` must not be used after this; the counts for the
    // answer are kept separately.
    store.save_snapshot(*account, std::move(reader.out));
    return json_response(200, {{"success", true}, {"synced", reader.counts}});
}

// The account key read from a body, as the body's own field is checked.
std::int64_t body_key_account(const Request& r, Store& store, const std::string& key) {
    // Tested before caller_account, which would answer an empty key with 401 instead of the 400
    // that text_field gives on other paths.
    if (key.empty()) refuse(400, "`licenseKey` is empty");
    if (key.size() > 200) refuse(400, "`licenseKey` is longer than 200 bytes");
    return caller_account(r, store, key);
}

// Reads the body twice. The scan checks the key and the number of events while holding almost
// nothing; only then does parse_body build the document from which the events are taken.
Response sync_push(const Request& r, Store& store, const ApiSettings& settings) {
    std::int64_t account = 0;
    KeyScan scan(settings.max_push_events,
                  [&](const std::string& key) { account = body_key_account(r, store, key); });
    if (!json::sax_parse(r.body, &scan, json::input_format_t::json, true) || !scan.error.empty())
        refuse(400, scan.error.empty() ? "the request body is not JSON" : scan.error);
    // Without this test the account could still be the 0 it started with. A key that was seen has
    // been through body_key_account, which either set the account or threw.
    if (!scan.key_seen) refuse(400, "`licenseKey` is missing");
    const json body = parse_body(r);
    if (!body.is_object()) refuse(400, "the request body must be a JSON object");
    const std::string device = text_field(body, "deviceId", 200);
    if (!body.contains("events") || !body["events"].is_array()) refuse(400, "`events` must be a list");
    const json& list = body["events"];
    std::vector<SyncEvent> events;
    events.reserve(list.size());
    for (size_t i = 0; i < list.size(); ++i) {
        const json& e = list[i];
        const std::string at = "event " + std::to_string(i + 1) + ": ";
        if (!e.is_object()) refuse(400, at + "must be an object");
        SyncEvent out;
        // text_field names only the member, so its refusal is caught and thrown again with the
        // position, counted from 1: `event 3: ` followed by the text about `eventId`.
        try {
            out.event_id = text_field(e, "eventId", 200);
            out.table_name = text_field(e, "tableName", 64);
            out.action = text_field(e, "action", 32);
        } catch (const Refusal& why) {
            refuse(400, at + why.text);
        }
        if (!plain_identifier(out.table_name)) refuse(400, at + "`tableName` must be a plain table name");
        if (!e.contains("data") || !e["data"].is_object()) refuse(400, at + "`data` must be an object");
        // A copy, because the parsed body is constant and two members may be added. They are
        // filled in only when absent, so values the item already carries are kept.
        json data = e["data"];
        // Pulled items are applied by their snapshot's own table and action.
        if (!data.contains("table")) data["table"] = out.table_name;
        if (!data.contains("action")) data["action"] = out.action;
        out.data = dump_json(data);
        events.push_back(std::move(out));
    }
    // The store is called once, after the whole list has passed its checks, so one bad event
    // refuses the push before anything is handed over.
    const PushResult result = store.push_events(account, device, events);
    return json_response(200, {{"success", true},
                               {"stored", result.stored},
                               {"latestVersion", result.latest_version},
                               {"versions", result.versions}});
}

Response sync_pull(const Request& r, Store& store, const ApiSettings& settings) {
    const std::int64_t account = caller_account(r, store, query(r, "licenseKey"));
    const std::string device = query(r, "deviceId");
    if (device.empty() || device.size() > 200) refuse(400, "`deviceId` is missing");
    const std::int64_t since = non_negative_integer(query(r, "sinceVersion"), "sinceVersion");
    // Read before the last-seen time is written. A failure here reaches guarded and gives 503,
    // while one in the write below is only logged.
    json answer = store.pull_events(account, device, since, settings.pull_page);
    try {
        store.touch_device(account, device);
    } catch (const DbError& e) {
        // A pull only reads: it is answered even when the last-seen time cannot be written (a full disk).
        std::cerr << "pos-cloud: pull: the device's last-seen time was not written: " << e.what() << "\n";
    }
    answer["success"] = true;
    return json_response(200, answer);
}

Response sync_devices(const Request& r, Store& store, const ApiSettings& settings) {
    const std::int64_t account = caller_account(r, store, query(r, "licenseKey"));
    return json_response(200, store.list_devices(account, settings.online_seconds));
}

// Writing the last-seen time is the whole purpose here, so unlike in sync_pull a storage failure
// is not swallowed and becomes 503.
Response sync_heartbeat(const Request& r, Store& store) {
    const json body = parse_body(r);
    const std::int64_t account = caller_account(r, store, text_field(body, "licenseKey", 200));
    store.touch_device(account, text_field(body, "deviceId", 200));
    return json_response(200, {{"success", true}});
}

Response sync_register(const Request& r, Store& store) {
    const json body = parse_body(r);
    const std::int64_t account = caller_account(r, store, text_field(body, "licenseKey", 200));
    // The name and the role may be missing and then go to the store as empty text. The arguments
    // are evaluated in no fixed order, so with several bad fields the one named in the refusal is
    // not settled.
    store.register_device(account, text_field(body, "deviceId", 200), text_field(body, "deviceName", 200, false),
                          text_field(body, "role", 32, false));
    return json_response(200, {{"success", true}});
}

// Success means the message was put into the outbox and has an id; nothing is delivered during the
// request.
Response messaging_send(const Request& r, Store& store) {
    const json body = parse_body(r);
    const std::int64_t account = caller_account(r, store, text_field(body, "licenseKey", 200));
    json message = {{"to", text_field(body, "to", 64)},
                    {"message", text_field(body, "message", 4096)},
                    {"channel", text_field(body, "channel", 32, false)},
                    {"messageType", text_field(body, "messageType", 64, false)},
                    {"image", text_field(body, "image", 2048, false)}};
    // Optional fields come back empty when absent, null or empty, so these defaults cover the
    // three cases alike.
    if (message["channel"] == "") message["channel"] = "whatsapp";
    if (message["messageType"] == "") message["messageType"] = "general";
    const std::int64_t id = store.add_outbox_message(account, message);
    return json_response(200, {{"success", true}, {"id", id}});
}

Response backup_list(const Request& r, Store& store, const ApiSettings& settings) {
    const std::int64_t account = caller_account(r, store, query(r, "licenseKey"));
    return json_response(200, store.list_backups(account, settings.backups));
}

Response backup_delete(const Request& r, Store& store, const std::string& id) {
    const json body = parse_body(r);
    const std::int64_t account = caller_account(r, store, text_field(body, "licenseKey", 200));
    // The account goes along with the id, and a false result is answered as absent.
    if (!store.delete_backup(account, id)) return error_response(404, "no such backup");
    return json_response(200, {{"success", true}});
}

// Paths are compared together with their method, so a known path asked with another method ends in
// the 404 at the bottom, not in a 405.
Response route(const Request& r, Store& store, const ApiSettings& settings) {
    const std::string& m = r.method;
    const std::string& p = r.path;
    // Demands at least one character after the prefix, so `/api/update/` alone does not match.
    auto under = [&](std::string_view prefix) { return p.size() > prefix.size() && p.rfind(prefix, 0) == 0; };

    if (p == "/api/health" && m == "GET") return health(store, settings);
    if (p == "/api/validate-pin" && m == "POST") return validate_pin(r, store, settings);
    if (under("/api/update/") && m == "GET") {
        // /api/update/{target}/{arch}/{current version}
        const std::string rest = p.substr(std::string_view("/api/update/").size());
        const auto last = rest.rfind('/');
        if (last == std::string::npos || std::count(rest.begin(), rest.end(), '/') != 2)
            return error_response(404, "the feed path is /api/update/{target}/{arch}/{current version}");
        // Exactly two slashes were found, so `first` lies before `last` and the length below
        // cannot wrap around. For `windows/x86_64/1.4.0` they are 7 and 14: the platform becomes
        // `windows-x86_64`, from 6 characters starting at 8, and the current version is `1.4.0`.
        const auto first = rest.find('/');
        const std::string platform = rest.substr(0, first) + "-" + rest.substr(first + 1, last - first - 1);
        return update_feed(r, store, platform, rest.substr(last + 1));
    }
    if (under("/api/releases/") && m == "GET")
        return release_download(r, store, p.substr(std::string_view("/api/releases/").size()));
    if (p == "/api/gold-price" && m == "GET") return gold_price(store);
    if (p == "/api/cloud/sync" && m == "POST") return cloud_snapshot(r, store);
    if (p == "/api/sync/push" && m == "POST") return sync_push(r, store, settings);
    if (p == "/api/sync/pull" && m == "GET") return sync_pull(r, store, settings);
    if (p == "/api/sync/devices" && m == "GET") return sync_devices(r, store, settings);
    if (p == "/api/sync/heartbeat" && m == "POST") return sync_heartbeat(r, store);
    if (p == "/api/sync/register" && m == "POST") return sync_register(r, store);
    if (p == "/api/messaging/send" && m == "POST") return messaging_send(r, store);
    if (p == "/api/backup" && m == "GET") return backup_list(r, store, settings);
    // Uploads and downloads of copies are streamed by the server (admit_upload, open_download).
    if (under("/api/backup/") && m == "DELETE")
        return backup_delete(r, store, p.substr(std::string_view("/api/backup/").size()));
    return error_response(404, "no such path: " + m + " " + p);
}

}  // namespace

Response json_response(unsigned status, const json& body) {
    return Response{status, "application/json", dump_json(body), {}};
}

Response error_response(unsigned status, const std::string& text) {
    return json_response(status, {{"success", false}, {"error", text}});
}

// Returns the reason for refusing, or nothing when the request may go on; the caller chooses the
// status. An empty token is treated as none, and one over 500 bytes is refused without asking the
// store.
std::optional<std::string> device_token_refusal(Store& store, std::int64_t account,
                                                const std::optional<std::string>& token) {
    if (!token || token->empty()) {
        if (store.has_device_tokens(account)) return "this account requires a device token";
        return std::nullopt;
    }
    if (token->size() > 500 || !store.device_token_valid(account, *token))
        return "the device token is not valid for this account";
    return std::nullopt;
}

// Both handle_request and too_large take the figure from here, so the limit applied and the limit
// told to the caller agree.
std::size_t body_limit(const ApiSettings& settings, const std::string& method, const std::string& path) {
    if (method == "POST" && path == "/api/backup/upload") return static_cast<std::size_t>(settings.backups.max_bytes);
    if (method == "POST" && path == "/api/cloud/sync") return settings.max_snapshot_bytes;
    if (method == "POST" && path == "/api/sync/push") return settings.max_push_bytes;
    return settings.max_json_bytes;
}

Response too_large(const ApiSettings& settings, const std::string& method, const std::string& path) {
    const std::size_t limit = body_limit(settings, method, path);
    // Whole megabytes, rounded down: 1,572,864 bytes gives 1. A limit below one megabyte gives 0,
    // and the general message then names the bytes instead.
    const std::size_t mb = limit / (1024 * 1024);
    if (method == "POST" && path == "/api/backup/upload") {
        // The shop turns this into its own words; the figure tells what the service takes.
        Response r = json_response(413, {{"success", false},
                                          {"error", "the backup is larger than " + std::to_string(mb) +
                                                        " MB, the most this service accepts"},
                                          {"maxSizeMB", mb}});
        return r;
    }
    return error_response(413, "the request body is larger than " +
                                   (mb ? std::to_string(mb) + " MB" : std::to_string(limit) + " bytes") +
                                   ", the most this path accepts");
}

namespace {

// Runs a step of a request, turning a refusal or a storage failure into its answer.
template <typename F>
auto guarded(const Request& r, F&& step) -> decltype(step()) {
    // A step returns either a Response or a variant that can hold one, so the error answers fit
    // both. Refusal is no std::exception and needs its own handler. Handlers are tried in order,
    // so storage failures get 503 before the general 500. Their details go to the log, while the
    // caller sees a general text.
    try {
        return step();
    } catch (const Refusal& refusal) {
        return error_response(refusal.status, refusal.text);
    } catch (const DbError& e) {
        std::cerr << "pos-cloud: " << r.method << " " << r.path << ": " << e.what() << "\n";
        return error_response(503, "the service's storage failed; try again later");
    } catch (const std::exception& e) {
        std::cerr << "pos-cloud: " << r.method << " " << r.path << ": " << e.what() << "\n";
        return error_response(500, "the request could not be handled");
    }
}

}  // namespace

// Decides from the headers alone, before the body is taken. The ticket carries what finish_upload
// later needs, since that function does not see the request.
std::variant<Response, UploadTicket> admit_upload(const Request& r, Store& store, const ApiSettings& settings) {
    return guarded(r, [&]() -> std::variant<Response, UploadTicket> {
        UploadTicket t;
        t.account = caller_account(r, store, header(r, "x-license-key"));
        t.size = non_negative_integer(header(r, "content-length"), "Content-Length");
        // A missing Content-Length also arrives here as 0, so an upload that does not announce its
        // size is refused.
        if (t.size == 0) refuse(400, "the backup is empty");
        if (t.size > settings.backups.max_bytes) return too_large(settings, r.method, r.path);
        const std::string tables_text = header(r, "x-backup-tables");
        // Read only when the header is present, so that without it the ticket keeps its own
        // default.
        if (!tables_text.empty()) t.tables = non_negative_integer(tables_text, "X-Backup-Tables");
        t.encryption = header(r, "x-backup-encryption");
        if (t.encryption.size() > 64 || !valid_utf8(t.encryption))
            refuse(400, "`X-Backup-Encryption` is not a method name");
        t.label = backup_label(r);
        // Refused before the body is sent rather than after; checked again when the copy is finished.
        if (store.backup_count(t.account) >= settings.backups.max_copies)
            refuse(409, "the account already keeps " + std::to_string(settings.backups.max_copies) +
                            " backups: delete one before uploading another");
        // Drawn after the checks, so only an admitted upload gets an id. It names the parts as
        // well as the finished copy.
        t.id = random_token();
        return t;
    });
}

Response finish_upload(const UploadTicket& t, Store& store, const ApiSettings& settings) {
    // Filled in only because guarded writes the method and path to the log.
    Request r;
    r.method = "POST";
    r.path = "/api/backup/upload";
    Response answer = guarded(r, [&] {
        const std::string why =
            store.finish_backup(t.account, t.id, t.label, t.tables, t.encryption, t.size, settings.backups);
        if (!why.empty()) refuse(409, why);
        return json_response(201, {{"success", true}, {"id", t.id}});
    });
    // Covers a refusal by the store as well as a failure: whenever the copy was not accepted, its
    // parts are removed. This runs outside guarded, so it catches the storage error itself;
    // otherwise the answer already made would be lost.
    if (answer.status != 201) {
        try {
            store.delete_backup_parts(t.id);
        } catch (const DbError& e) {
            std::cerr << "pos-cloud: the parts of a refused backup stay until the service next starts: " << e.what() << "\n";
        }
    }
    return answer;
}

std::optional<Response> admit_snapshot(const Request& r, Store& store) {
    Response answer = guarded(r, [&] {
        caller_account(r, store, header(r, "x-license-key"));
        return Response{};
    });
    // Depends on a default Response having status 200, which stands for admitted here. With
    // another default, an admitted snapshot would be answered as if refused.
    if (answer.status == 200) return std::nullopt;
    return answer;
}

std::variant<Response, BackupStream> open_download(const Request& r, Store& store, const std::string& id) {
    return guarded(r, [&]() -> std::variant<Response, BackupStream> {
        const std::int64_t account = caller_account(r, store, query(r, "licenseKey"));
        auto copy = store.backup_copy(id);
        // Another account's copy is answered as absent, like one that never was.
        if (!copy || copy->account != account) return error_response(404, "no such backup");
        // A copy without parts is held whole and is answered directly. One with parts is described
        // by id, size and number of parts, for the caller to stream.
        if (copy->parts == 0) return Response{200, "application/octet-stream", std::move(copy->whole), {}};
        return BackupStream{id, copy->size, copy->parts};
    });
}

// The size is compared before any parsing or key check, and a body of exactly the limit is
// accepted. The rest runs inside guarded, so refusals and standard exceptions from route come back
// as answers.
Response handle_request(const Request& request, Store& store, const ApiSettings& settings) {
    if (request.body.size() > body_limit(settings, request.method, request.path))
        return too_large(settings, request.method, request.path);
    return guarded(request, [&] { return route(request, store, settings); });
}

}  // namespace pos::cloud
