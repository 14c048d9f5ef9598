// The signal that the answer a request waits for is no longer wanted (its
// client went away), so whoever works for it stops rather than finishing.
// Used on one event loop only.
#pragma once

#include <functional>
#include <utility>

namespace relayd {

class Cancel {
 public:
  bool fired() const { return fired_; }
  // Runs the action set now, once; later fire() calls do nothing.
  void fire() {
    if (fired_) return;
    fired_ = true;
    if (auto action = std::exchange(action_, nullptr)) action();
  }
  // What fire() does while the work waits; set just before the wait and
  // reset (with nullptr) right after it.
  void onFire(std::function<void()> action) { action_ = std::move(action); }

 private:
  bool fired_ = false;
  std::function<void()> action_;
};

}  // namespace relayd
