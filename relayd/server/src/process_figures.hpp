// The process's own figures, as Prometheus' process collectors name them:
// what an alert on memory, CPU, descriptors or restarts needs. Read from
// /proc when the figures are asked for.
#pragma once

#include <optional>

namespace relayd::server {

struct ProcessFigures {
  double residentBytes = 0;
  double cpuSeconds = 0;     // user and system together
  double openFds = 0;
  double maxFds = 0;         // the soft limit on open descriptors
  double startSeconds = 0;   // since the Unix epoch
};

// Nothing when /proc cannot be read.
std::optional<ProcessFigures> readProcessFigures();

}  // namespace relayd::server
