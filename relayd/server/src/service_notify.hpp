// Tells the service manager how the node is doing, when it runs under one
// that asked: systemd's notify protocol, one datagram of "NAME=value" lines
// to the socket in $NOTIFY_SOCKET. Without that variable nothing is sent.
#pragma once

#include <string>
#include <string_view>

namespace relayd::server {

// Listening and serving: `systemctl start` returns only after this.
inline constexpr std::string_view NOTIFY_READY = "READY=1";
// Stopping: the node hands over what it holds before it exits.
inline constexpr std::string_view NOTIFY_STOPPING = "STOPPING=1";

// Sends `state` to `socketPath` ("/path" or "@abstract"); false when it
// could not be sent.
bool notifyServiceManager(const std::string& socketPath, std::string_view state);

// notifyServiceManager to $NOTIFY_SOCKET, when it is set.
void notifyServiceManager(std::string_view state);

}  // namespace relayd::server
