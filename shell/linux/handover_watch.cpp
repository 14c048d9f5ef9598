/*
 * Ties the hand-over endpoint to the GLib main loop. The listening source accepts waiting launches
 * and gives each its own source, which reads until the launch is taken, refused or out of time.
 * All callbacks share one State on the heap, whose list of live sources lets the destructor stop
 * those still open.
 */
#include "linux/handover_watch.h"

#include <glib-unix.h>

#include <utility>
#include <vector>

namespace lumrik::linux_shell {

namespace {

// Owned by its source: GLib deletes it with the callback, which also closes the connection. watch
// is only borrowed.
struct Pending {
  HandOverWatch::State* watch;
  HandOverConnection connection;
};

}  // namespace

struct HandOverWatch::State {
  HandOverEndpoint& endpoint;
  OnHandOver onHandOver;
  std::chrono::milliseconds receiveWait;
  guint listening = 0;
  // Borrowed pointers, valid because onConnection takes a source out before it is removed.
  std::vector<GSource*> connections;
};

namespace {

void forget(HandOverWatch::State& watch, GSource* source) {
  std::erase(watch.connections, source);
}

// Runs when more of a launch arrived, or (condition 0) when its deadline passed.
gboolean onConnection(gint, GIOCondition condition, gpointer data) {
  auto* pending = static_cast<Pending*>(data);
  HandOverWatch::State& watch = *pending->watch;
  using Status = HandOverConnection::Status;
  const Status status = condition == 0 ? Status::refused : pending->connection.readAvailable();
  // The ready time stays set, so a launch that trickles bytes does not gain extra time.
  if (status == Status::incomplete) return G_SOURCE_CONTINUE;
  forget(watch, g_main_current_source());
  if (status == Status::taken) watch.onHandOver(pending->connection.handOver());
  return G_SOURCE_REMOVE;
}

gboolean onListening(gint, GIOCondition, gpointer data) {
  auto& watch = *static_cast<HandOverWatch::State*>(data);
  // Takes every launch waiting now, as several may have come before this dispatch.
  while (auto connection = watch.endpoint.accept()) {
    GSource* source = g_unix_fd_source_new(connection->fd(), static_cast<GIOCondition>(G_IO_IN | G_IO_HUP | G_IO_ERR));
    // The deadline dispatches the source with no condition set.
    g_source_set_ready_time(source, g_get_monotonic_time() +
                                        std::chrono::duration_cast<std::chrono::microseconds>(watch.receiveWait).count());
    // The descriptor was read above, before this move, which leaves -1 in the old object.
    auto* pending = new Pending{&watch, std::move(*connection)};
    g_source_set_callback(source, G_SOURCE_FUNC(onConnection), pending,
                          [](gpointer p) { delete static_cast<Pending*>(p); });
    g_source_attach(source, nullptr);
    watch.connections.push_back(source);
    // The main context keeps its own reference after the attach.
    g_source_unref(source);
  }
  return G_SOURCE_CONTINUE;
}

}  // namespace

HandOverWatch::HandOverWatch(HandOverEndpoint& endpoint, OnHandOver onHandOver, std::chrono::milliseconds receiveWait)
    : state_(new State{endpoint, std::move(onHandOver), receiveWait}) {
  state_->listening = g_unix_fd_add(endpoint.fd(), G_IO_IN, onListening, state_.get());
}

// Destroying the sources runs no onConnection, so each Pending is freed without reporting a
// hand-over. This must happen before state_ goes, since the callbacks point into it.
HandOverWatch::~HandOverWatch() {
  g_source_remove(state_->listening);
  for (GSource* source : std::exchange(state_->connections, {})) g_source_destroy(source);
}

}  // namespace lumrik::linux_shell
