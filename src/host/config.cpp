#include "config.h"

#include "assets.h"

#ifndef POS_UPDATE_ENDPOINT
#define POS_UPDATE_ENDPOINT "https://api.talvorin.com/api/update/{{target}}/{{arch}}/{{current_version}}"
#endif
#ifndef POS_UPDATE_PUBKEY
#define POS_UPDATE_PUBKEY ""
#endif

namespace pos::config {

std::string_view update_endpoint() { return POS_UPDATE_ENDPOINT; }
std::string_view update_pubkey() { return POS_UPDATE_PUBKEY; }

std::string content_security_policy() {
    std::string script_src = "'self'";
    for (const auto& hash : assets::script_hashes()) script_src += " " + std::string(hash);
    std::string csp;
    csp += "default-src 'self' ipc: http://ipc.localhost; ";
    csp += "script-src " + script_src + "; ";
    csp += "style-src 'self' 'unsafe-inline'; ";
    // The cloud service is wherever the shop's setting api_url says (a vendor's own https address,
    // or a service on this computer), and it can change without a new build: any https or wss
    // address, and the loopback addresses over plain http and ws.
    csp += "connect-src 'self' ipc: http://ipc.localhost https: wss: http://localhost:* ws://localhost:* "
           "http://127.0.0.1:* ws://127.0.0.1:*; ";
    csp += "img-src 'self' data: blob:; ";
    csp += "font-src 'self' data:";
    return csp;
}

}  // namespace pos::config
