// The HTTP paths of the cloud service, apart from the server that carries them: a request in,
// an answer out, with the store of the worker that runs it. Every refusal is a status outside
// 200-299 with a JSON `error` (and `success` false).
#pragma once

#include <map>
#include <string>
#include <utility>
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
    std::size_t max_json_bytes = 4 * 1024 * 1024;       // every JSON request
    std::size_t max_snapshot_bytes = 32 * 1024 * 1024;  // the shop snapshot
    BackupLimits backups;
    OtpPolicy otp;
    std::int64_t pull_page = 1000;
    std::size_t max_push_events = 1000;
    std::int64_t online_seconds = 6 * 60;  // a device is online when seen this recently
    std::string storage_name;              // "sqlite" or "postgresql", for the health answer
};

// The largest body a request to `path` may carry.
std::size_t body_limit(const ApiSettings& settings, const std::string& method, const std::string& path);

Response handle_request(const Request& request, Store& store, const ApiSettings& settings);

Response json_response(unsigned status, const json& body);
Response error_response(unsigned status, const std::string& text);

}  // namespace pos::cloud
