// Checking the nodes this node has heard of before it lists them: a candidate
// is learned only when its own directory lists it first, under the URL and
// with the key it was heard of by.
#pragma once

#include <utility>

#include <boost/asio/awaitable.hpp>

#include <chrono>
#include <functional>
#include <string>

#include "learned_nodes.hpp"

namespace relayd::server {

// One candidate is checked per spacing at most, so neither a flood of
// announcements nor a directory full of strangers turns into a burst of
// requests from this node.
inline constexpr std::chrono::milliseconds CANDIDATE_CHECK_SPACING{250};

struct CandidateCheckHooks {
  LearnedNodes* table;
  // Gives the body of the node's directory, or fails.
  std::function<boost::asio::awaitable<std::string>(std::string url)> fetchDirectory;
  // Lists a node that passed its check.
  std::function<void(const std::string& url, const std::string& pub)> list;
};

boost::asio::awaitable<void> checkCandidate(const CandidateCheckHooks& hooks, NodeEntry candidate);
// Takes the next candidate every spacing, forever.
boost::asio::awaitable<void> checkCandidatesForever(const CandidateCheckHooks& hooks);

}  // namespace relayd::server
