#include "peer_discovery.hpp"

namespace relayd::server {

PeerDiscovery::PeerDiscovery(NodeCore& node, LearnedNodes& learned, PeerStatus& status, DiscoveryHooks hooks)
    : node_(node), learned_(learned), status_(status), hooks_(std::move(hooks)) {}

void PeerDiscovery::answered(const std::string& url, const DirectoryAnswer& answer, Clock::time_point now) {
  // A node displaced or forgotten while its check was under way: what it
  // says now would list, unchecked, a node that no longer has a place.
  if (!learned_.isChecked(url)) return;
  const auto& self = answer.self;
  if (learned_.isLearned(url)) {
    // A learned node must still list itself under the URL it was learned by.
    if (self.url != url) {
      status_.failed(url, "not a directory of that URL");
      missPeer(url);
      if (!node_.listsPeer(url)) learned_.forget(url);
      return;
    }
    // A new key is listed only once it is proven, as a candidate's is.
    if (self.pub != learned_.provenKey(url)) {
      node_.dropPeer(url);
      learned_.forget(url);
      learned_.offer(self, url, now);
      return;
    }
    listPeer(url, self.pub);
  } else if (self.url == url) {
    if (const auto before = learned_.listedAs(url); before != url) node_.dropPeer(before);
    learned_.typedAgain(url);
    listPeer(url, self.pub);
  } else {
    // A configured peer goes by the URL it announces, which is what others
    // list it under, once that URL answers as the same node.
    switch (learned_.announced(url, self, now)) {
      case LearnedNodes::Announced::Confirmed:
        listPeer(self.url, self.pub);
        break;
      case LearnedNodes::Announced::Refuted:
        listPeer(url, self.pub);
        break;
      case LearnedNodes::Announced::Check:
        hooks_.checkAnnounced(url, self);
        break;
      case LearnedNodes::Announced::Checking:
        break;
    }
  }
  status_.answered(url);
  noteInstance(learned_.listedAs(url), answer.instance);
  for (const auto& entry : answer.others) learned_.offer(entry, url, now);
}

void PeerDiscovery::failed(const std::string& url, std::string_view failure) {
  if (!learned_.isChecked(url)) return;
  status_.failed(url, failure);
  missPeer(learned_.listedAs(url));
  if (learned_.isLearned(url) && !node_.listsPeer(url)) learned_.forget(url);
}

bool PeerDiscovery::listCandidate(const std::string& url, const std::string& pub) {
  listPeer(url, pub);
  return node_.listsPeer(url);
}

void PeerDiscovery::unlist(const std::string& url) { node_.dropPeer(url); }

void PeerDiscovery::announcedChecked(const std::string& configured, const NodeEntry& self, bool confirmed,
                                     Clock::time_point now) {
  const auto before = learned_.listedAs(configured);
  if (!learned_.confirmAnnounced(configured, self, confirmed, now)) return;
  const auto after = learned_.listedAs(configured);
  if (before != after) node_.dropPeer(before);
  status_.announces(configured, self.url, confirmed);
  listPeer(after, self.pub);
}

void PeerDiscovery::missPeer(const std::string& url) {
  const bool listed = node_.listsPeer(url);
  node_.missPeer(url);
  if (listed && !node_.listsPeer(url)) status_.left(url);
}

void PeerDiscovery::listPeer(const std::string& url, const std::string& pub) {
  if (node_.setPeer(url, pub)) hooks_.refill(url);
}

void PeerDiscovery::noteInstance(const std::string& url, const std::string& instance) {
  if (instance.empty() || !node_.listsPeer(url)) return;
  auto [it, fresh] = instances_.try_emplace(url, instance);
  if (fresh || it->second == instance) return;
  it->second = instance;
  hooks_.refill(url);
}

}  // namespace relayd::server
