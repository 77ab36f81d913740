// The application's fixed configuration: identity, window, content-security policy, update feed.
#pragma once

#include <string>
#include <string_view>

namespace pos::config {

inline constexpr std::string_view kProductName = "Talvorin";
inline constexpr std::string_view kVersion = "1.3.0";
inline constexpr std::string_view kIdentifier = "com.talvorin.pos";

// The platform this build runs on, as the update feed names it ("{target}-{arch}" in a manifest).
inline constexpr std::string_view kUpdateTarget = "linux";
#if defined(__x86_64__)
inline constexpr std::string_view kUpdateArch = "x86_64";
#elif defined(__aarch64__)
inline constexpr std::string_view kUpdateArch = "aarch64";
#else
inline constexpr std::string_view kUpdateArch = "unknown";
#endif

inline constexpr std::string_view kWindowLabel = "main";
inline constexpr std::string_view kWindowTitle = "تالفورين — نظام نقاط البيع";
inline constexpr int kWindowWidth = 1280;
inline constexpr int kWindowHeight = 800;
inline constexpr int kWindowMinWidth = 1024;
inline constexpr int kWindowMinHeight = 600;

// The custom scheme that serves the embedded interface in the window.
inline constexpr std::string_view kScheme = "pos";
inline constexpr std::string_view kOrigin = "pos://localhost";

// Domain of the cloud service (its subdomains are reachable from the page) and the web-font hosts.
std::string_view cloud_domain();
std::string_view update_endpoint();
std::string_view update_pubkey();
inline constexpr std::string_view kFontStyleHost = "https://fonts.googleapis.com";
inline constexpr std::string_view kFontFileHost = "https://fonts.gstatic.com";

// The content-security policy served with every page, script hashes of the embedded files included.
std::string content_security_policy();

}  // namespace pos::config
