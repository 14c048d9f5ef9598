// The operator's view of the peers: one line on standard error each time a
// peer becomes reachable or unreachable, with the reason, and when it leaves
// the directory. Lines name peers and nothing else.
#pragma once

#include <map>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>

#include "operator_log.hpp"

namespace relayd::server {

// What a failed check tells the operator: "refused", "timeout", "TLS
// verification failed", "bad directory", or the network error's own text.
std::string peerFailureReason(std::string_view failure);

class PeerStatus {
 public:
  explicit PeerStatus(OperatorLog& log) : log_(log) {}

  void answered(const std::string& url);
  void failed(const std::string& url, std::string_view failure);
  // A peer's own directory names it `announced`, not the URL it was typed
  // as; `confirmed` when that URL answered as the same node, so the peer is
  // listed under it. Said once for each name and outcome.
  void announces(const std::string& url, const std::string& announced, bool confirmed);
  // A listed peer failed its checks too often in a row and is no longer in
  // the directory; it comes back once it answers again.
  void left(const std::string& url);
  // Peers answering their checks now.
  std::size_t up() const;

 private:
  enum class State { Unknown, Up, Down };
  OperatorLog& log_;
  mutable std::mutex mutex_;
  std::map<std::string, State> peers_;
  std::map<std::string, std::pair<std::string, bool>> announced_;
};

}  // namespace relayd::server
