/*
 * Turns repeated check results into log lines only when something changes, so a peer that keeps
 * failing is reported once and not at each check. The last state of each peer and its last
 * announcement sit in two maps under one mutex, which up() also takes to count.
 */
#include "peer_status.hpp"

#include <algorithm>
#include <array>

namespace relayd::server {

namespace {

struct Reason {
  std::string_view foundIn;
  std::string_view reason;
};

// The texts of the peer client's failures that say what went wrong, as the
// network and TLS libraries word them.
constexpr std::array<Reason, 7> REASONS{{
    {"refused", "refused"},
    {"timed out", "timeout"},
    {"timeout", "timeout"},
    {"canceled", "timeout"},
    {"certificate verify failed", "TLS verification failed"},
    {"directory ", "bad directory"},
    {"not a directory", "bad directory"},
}};

}  // namespace

// The first row of REASONS found anywhere in the text wins, so "directory 503" becomes "bad
// directory". Text that matches no row is returned whole.
std::string peerFailureReason(std::string_view failure) {
  for (const auto& r : REASONS)
    if (failure.find(r.foundIn) != std::string_view::npos) return std::string(r.reason);
  return std::string(failure);
}

void PeerStatus::answered(const std::string& url) {
  std::lock_guard lock(mutex_);
  // A URL not seen before starts as Unknown, the enumerator with value zero, so its first result
  // is logged whichever way it goes.
  auto& state = peers_[url];
  if (state != State::Up) log_.line(Priority::Info, "peer " + url + " reachable");
  state = State::Up;
}

void PeerStatus::failed(const std::string& url, std::string_view failure) {
  std::lock_guard lock(mutex_);
  auto& state = peers_[url];
  // A peer already down stays silent even when the reason for failing changes.
  if (state != State::Down) log_.line(Priority::Info, "peer " + url + " unreachable: " + peerFailureReason(failure));
  state = State::Down;
}

void PeerStatus::announces(const std::string& url, const std::string& announced, bool confirmed) {
  std::lock_guard lock(mutex_);
  auto [it, fresh] = announced_.try_emplace(url, announced, confirmed);
  // A fresh entry already equals what was passed in, so only an older one can prove the line was
  // said before.
  if (!fresh && it->second == std::pair{announced, confirmed}) return;
  it->second = {announced, confirmed};
  log_.line(Priority::Info, "peer " + url + " announces itself as " + announced +
                                (confirmed ? "; listed as " + announced
                                           : ", which does not answer as that node; listed as " + url));
}

void PeerStatus::left(const std::string& url) {
  log_.line(Priority::Warning, "peer " + url + " left the directory after failing its checks; it is listed again once it answers");
}

std::size_t PeerStatus::up() const {
  std::lock_guard lock(mutex_);
  return static_cast<std::size_t>(
      std::count_if(peers_.begin(), peers_.end(), [](const auto& p) { return p.second == State::Up; }));
}

}  // namespace relayd::server
