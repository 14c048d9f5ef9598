// The first copy's event loop serving the hand-over endpoint: every later
// launch's connection is read as its bytes arrive, each with its own short
// deadline, so a launch that connects and stays silent holds nothing up.
#pragma once

#include <glib.h>

#include <chrono>
#include <functional>
#include <memory>

#include "linux/handover_endpoint.h"

namespace lumrik::linux_shell {

// A real launch sends at once; one that has not finished by then is dropped.
inline constexpr std::chrono::milliseconds RECEIVE_WAIT{500};

class HandOverWatch {
 public:
  using OnHandOver = std::function<void(const HandOver&)>;

  // Watches `endpoint` (which must outlive this) on the thread's default
  // main context; `onHandOver` runs there for every hand-over taken.
  HandOverWatch(HandOverEndpoint& endpoint, OnHandOver onHandOver,
                std::chrono::milliseconds receiveWait = RECEIVE_WAIT);
  HandOverWatch(const HandOverWatch&) = delete;
  HandOverWatch& operator=(const HandOverWatch&) = delete;
  // Stops watching and hangs up on launches still sending.
  ~HandOverWatch();

  struct State;

 private:
  std::unique_ptr<State> state_;
};

}  // namespace lumrik::linux_shell
