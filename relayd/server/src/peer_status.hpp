// The operator's view of the peers: one line on standard error each time a
// peer becomes reachable or unreachable, with the reason. Lines name peers
// and nothing else.
#pragma once

#include <map>
#include <mutex>
#include <ostream>
#include <string>
#include <string_view>

namespace relayd::server {

// What a failed check tells the operator: "refused", "timeout", "TLS
// verification failed", "bad directory", or the network error's own text.
std::string peerFailureReason(std::string_view failure);

class PeerStatus {
 public:
  explicit PeerStatus(std::ostream& out) : out_(out) {}

  void answered(const std::string& url);
  void failed(const std::string& url, std::string_view failure);
  // Peers answering their checks now.
  std::size_t up() const;

 private:
  enum class State { Unknown, Up, Down };
  std::ostream& out_;
  mutable std::mutex mutex_;
  std::map<std::string, State> peers_;
};

}  // namespace relayd::server
