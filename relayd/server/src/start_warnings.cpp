#include "start_warnings.hpp"

#include <openssl/pem.h>
#include <openssl/x509.h>

#include <cstdio>
#include <memory>
#include <optional>

namespace relayd::server {

namespace {

// When the first certificate of a PEM chain ends; nothing when it cannot be
// read (the server's own loading says why).
std::optional<std::time_t> certificateEnd(const std::string& path) {
  std::unique_ptr<FILE, decltype(&std::fclose)> file(std::fopen(path.c_str(), "r"), &std::fclose);
  if (!file) return std::nullopt;
  std::unique_ptr<X509, decltype(&X509_free)> cert(PEM_read_X509(file.get(), nullptr, nullptr, nullptr), &X509_free);
  if (!cert) return std::nullopt;
  std::tm end{};
  if (ASN1_TIME_to_tm(X509_get0_notAfter(cert.get()), &end) != 1) return std::nullopt;
  return timegm(&end);
}

}  // namespace

std::vector<std::string> riskySettings(const Options& options, const std::string& url, std::time_t now) {
  std::vector<std::string> warnings;
  if (!options.cert.empty()) {
    if (auto end = certificateEnd(options.cert)) {
      const auto left = std::chrono::seconds(*end - now);
      if (left <= std::chrono::seconds(0))
        warnings.push_back("certificate " + options.cert + " has expired: peers and apps will refuse this node");
      else if (left < CERT_EXPIRY_WARNING)
        warnings.push_back("certificate " + options.cert + " expires in " +
                           std::to_string(std::chrono::duration_cast<std::chrono::hours>(left).count() / 24) +
                           " days");
    }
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
