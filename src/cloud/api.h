// The HTTP paths of the cloud service, apart from the server that carries them: a request in,
// an answer out, with the store of the worker that runs it. Every refusal is a status outside
// 200-299 with a JSON `error` (and `success` false).
#pragma once

#include <map>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "store.h"

namespace pos::cloud {

struct Request {
    std::string method;
    std::string path;
    std::map<std::string, std::string> query;
    std::map<std::string, std::string> headers;  // names in lower case
    std::string body;
    std::string base_url;  // how clients reach this service, for addresses in answers
};

struct Response {
    unsigned status = 200;
    std::string content_type = "application/json";
    std::string body;
    std::vector<std::pair<std::string, std::string>> headers;
};

struct ApiSettings {
    // Bodies of the JSON paths: a push (a shop sends about 2 MiB of events at most, or one larger
    // event alone), a snapshot (a big shop's, 100,000 products and 20,000 customers, is about
    // 30 MiB), and every other JSON request (a few fields).
    std::size_t max_push_bytes = 4 * 1024 * 1024;
    std::size_t max_snapshot_bytes = 48 * 1024 * 1024;
    std::size_t max_json_bytes = 64 * 1024;
    BackupLimits backups;
    OtpPolicy otp;
    std::int64_t pull_page = 1000;
    std::size_t max_push_events = 1000;
    std::int64_t online_seconds = 6 * 60;  // a device is online when seen this recently
    std::string storage_name;              // "sqlite" or "postgresql", for the health answer
};

// The largest body a request to `path` may carry, and the refusal of a larger one.
std::size_t body_limit(const ApiSettings& settings, const std::string& method, const std::string& path);
Response too_large(const ApiSettings& settings, const std::string& method, const std::string& path);

Response handle_request(const Request& request, Store& store, const ApiSettings& settings);

// A backup upload is decided from its headers (account key, device token, quota, the stated
// size) before any of its body is read; its body then goes to the store part by part.
struct UploadTicket {
    std::int64_t account = 0;
    std::string id, label, encryption;
    std::optional<std::int64_t> tables;
    std::int64_t size = 0;
};
std::variant<Response, UploadTicket> admit_upload(const Request& headers, Store& store, const ApiSettings& settings);
// Once every part is stored: the copy is listed, or refused (its parts are then deleted).
Response finish_upload(const UploadTicket& ticket, Store& store, const ApiSettings& settings);

// A snapshot that states its account key in a header is refused, when the key or the device
// token is wrong, before its body is read.
std::optional<Response> admit_snapshot(const Request& headers, Store& store);

// A download: a refusal, a copy answered whole (stored before parts), or the parts to stream.
struct BackupStream {
    std::string id;
    std::int64_t size = 0;
    std::int64_t parts = 0;
};
std::variant<Response, BackupStream> open_download(const Request& request, Store& store, const std::string& id);

// Why a request of `account` is refused for its device token (nullopt: none sent), or nullopt when
// it may go on: once the account has been issued a device token every request must carry one of
// its tokens not withdrawn.
std::optional<std::string> device_token_refusal(Store& store, std::int64_t account,
                                                const std::optional<std::string>& token);

Response json_response(unsigned status, const json& body);
Response error_response(unsigned status, const std::string& text);

}  // namespace pos::cloud
