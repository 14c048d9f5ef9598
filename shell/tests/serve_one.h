// Runs the first copy's side of the hand-over on the main loop, as the
// program does.
#pragma once

#include <glib.h>

#include <chrono>
#include <functional>
#include <optional>

#include "linux/handover_watch.h"

namespace lumrik::testing {

// Runs the main loop until `done` holds or `limit` passes; whether it holds.
inline bool iterateUntil(const std::function<bool()>& done, std::chrono::milliseconds limit) {
  bool expired = false;
  const guint timer = g_timeout_add(static_cast<guint>(limit.count()), [](gpointer flag) {
    *static_cast<bool*>(flag) = true;
    return G_SOURCE_REMOVE;
  }, &expired);
  while (!done() && !expired) g_main_context_iteration(nullptr, TRUE);
  if (!expired) g_source_remove(timer);
  return done();
}

// Serves `endpoint` until one hand-over has been taken or `limit` passes.
inline std::optional<HandOver> serveOne(linux_shell::HandOverEndpoint& endpoint,
                                        std::chrono::milliseconds limit = std::chrono::seconds(5)) {
  std::optional<HandOver> taken;
  linux_shell::HandOverWatch watch(endpoint, [&](const HandOver& handOver) { taken = handOver; });
  iterateUntil([&] { return taken.has_value(); }, limit);
  return taken;
}

}  // namespace lumrik::testing
