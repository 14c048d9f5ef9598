/*
 * Collects one line of text for each risky setting it finds, in a fixed order: certificate,
 * announced URL, key file, metrics address. The checks are independent, so several can warn at
 * once, and an empty vector means none did.
 */
#include "start_warnings.hpp"

#include "tls.hpp"

namespace relayd::server {

std::vector<std::string> riskySettings(const Options& options, const std::string& url, std::time_t now) {
  std::vector<std::string> warnings;
  if (!options.cert.empty()) {
    if (auto end = certificateEnd(options.cert)) {
      // Whole days are reported, rounded down: 13 days and 23 hours left are 335 hours, and 335 /
      // 24 gives 13.
      const auto left = std::chrono::seconds(*end - now);
      if (left <= std::chrono::seconds(0))
        warnings.push_back("certificate " + options.cert + " has expired: peers and apps will refuse this node");
      else if (left < CERT_EXPIRY_WARNING)
        warnings.push_back("certificate " + options.cert + " expires in " +
                           std::to_string(std::chrono::duration_cast<std::chrono::hours>(left).count() / 24) +
                           " days");
    }
    // Searching backwards from position 0 can match only at the start, which makes this a prefix
    // test.
    if (url.rfind("http://", 0) == 0)
      warnings.push_back("serving HTTPS but announcing " + url + ": peers and apps will speak plain HTTP to it");
  }
  if (options.keyFile.empty())
    warnings.push_back("no --key-file: this node gets a new key, and so a new identity, on every start");
  if (!metricsOnLoopback(options))
    warnings.push_back("--metrics " + options.metrics->address +
                       " is not a loopback address: anyone who reaches it can read the node's figures");
  return warnings;
}

}  // namespace relayd::server
