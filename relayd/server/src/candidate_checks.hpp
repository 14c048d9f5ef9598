// Checking the nodes this node has heard of before it lists them: a
// candidate is learned only when its own directory lists it first under the
// URL it was heard of by, and it then proves the key it lists there.
#pragma once

#include <utility>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/ip/address.hpp>

#include <chrono>
#include <functional>
#include <string>

#include "learned_nodes.hpp"

namespace relayd::server {

// One candidate is taken per spacing at most, so neither a flood of
// announcements nor a directory full of strangers turns into a burst of
// requests from this node.
inline constexpr std::chrono::milliseconds CANDIDATE_CHECK_SPACING{250};

struct CandidateCheckHooks {
  LearnedNodes* table;
  // The address a connection to the URL's host would reach, or fails.
  std::function<boost::asio::awaitable<boost::asio::ip::address>(std::string url)> lookUp;
  // Gives the body of the node's directory, or fails.
  std::function<boost::asio::awaitable<std::string>(std::string url)> fetchDirectory;
  // Completes only when the node answered a request sealed to the key.
  std::function<boost::asio::awaitable<void>(NodeEntry node)> proveKey;
  // Lists a node that passed its check; false when there is no room.
  std::function<bool(const std::string& url, const std::string& pub)> list;
  // Takes a learned node out of the directory.
  std::function<void(const std::string& url)> unlist;
};

boost::asio::awaitable<void> checkCandidate(const CandidateCheckHooks& hooks, Candidate candidate);
// Takes the next candidate every spacing, forever.
boost::asio::awaitable<void> checkCandidatesForever(const CandidateCheckHooks& hooks);

}  // namespace relayd::server
