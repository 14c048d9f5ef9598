// Settings that work today but will hurt the operator later, said once at
// start on standard error.
#pragma once

#include <chrono>
#include <ctime>
#include <string>
#include <vector>

#include "options.hpp"

namespace relayd::server {

// A certificate that ends within this time is called soon to expire, early
// enough for a renewal that failed quietly to be noticed.
inline constexpr std::chrono::hours CERT_EXPIRY_WARNING{14 * 24};

// One line per risky setting: an expired or soon-expiring certificate, no key
// file, HTTPS served while an http:// URL is announced, figures served beyond
// loopback. `url` is the URL the
// node announces; `now` the wall clock.
std::vector<std::string> riskySettings(const Options& options, const std::string& url, std::time_t now);

}  // namespace relayd::server
