#include "config.h"

#include "assets.h"

#ifndef POS_CLOUD_DOMAIN
#define POS_CLOUD_DOMAIN "talvorin.com"
#endif
#ifndef POS_UPDATE_ENDPOINT
#define POS_UPDATE_ENDPOINT "https://api.talvorin.com/api/update/{{target}}/{{arch}}/{{current_version}}"
#endif
#ifndef POS_UPDATE_PUBKEY
#define POS_UPDATE_PUBKEY ""
#endif

namespace pos::config {

std::string_view cloud_domain() { return POS_CLOUD_DOMAIN; }
std::string_view update_endpoint() { return POS_UPDATE_ENDPOINT; }
std::string_view update_pubkey() { return POS_UPDATE_PUBKEY; }

std::string content_security_policy() {
    const std::string domain(cloud_domain());
    std::string script_src = "'self'";
    for (const auto& hash : assets::script_hashes()) script_src += " " + std::string(hash);
    std::string csp;
    csp += "default-src 'self' ipc: http://ipc.localhost; ";
    csp += "script-src " + script_src + "; ";
    csp += "style-src 'self' 'unsafe-inline' " + std::string(kFontStyleHost) + "; ";
    csp += "connect-src 'self' ipc: http://ipc.localhost https://*." + domain + " wss://*." + domain +
           " http://localhost:* ws://localhost:*; ";
    csp += "img-src 'self' data: blob:; ";
    csp += "font-src 'self' data: " + std::string(kFontFileHost);
    return csp;
}

}  // namespace pos::config
