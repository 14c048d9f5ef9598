/*
 * Gathers memory, CPU time, start time and descriptor figures for this process from Linux's /proc.
 * Without the memory, stat or boot time source there is no result at all, while a failed
 * descriptor count or limit query leaves the other figures standing.
 */
#include "process_figures.hpp"

#include <sys/resource.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>

namespace relayd::server {

namespace {

// Fields of /proc/self/stat after the command name (which may hold spaces,
// so it is skipped up to its closing parenthesis), counted from 1 as proc(5)
// counts them from the pid.
constexpr int UTIME_FIELD = 14, STIME_FIELD = 15, STARTTIME_FIELD = 22;
// The pid is field 1 and the name field 2, so the first word after the parenthesis is field 3.
constexpr int FIRST_AFTER_NAME = 3;

std::optional<double> bootSeconds() {
  std::ifstream stat("/proc/stat");
  for (std::string key; stat >> key;) {
    if (key == "btime") {
      double value = 0;
      if (stat >> value) return value;
      return std::nullopt;
    }
    stat.ignore(1 << 16, '\n');
  }
  return std::nullopt;
}

}  // namespace

std::optional<ProcessFigures> readProcessFigures() {
  const double ticks = static_cast<double>(::sysconf(_SC_CLK_TCK));
  const double page = static_cast<double>(::sysconf(_SC_PAGESIZE));
  ProcessFigures f;

  std::ifstream statm("/proc/self/statm");
  double size = 0, resident = 0;
  if (!(statm >> size >> resident)) return std::nullopt;
  f.residentBytes = resident * page;

  std::ifstream statFile("/proc/self/stat");
  std::string stat((std::istreambuf_iterator<char>(statFile)), std::istreambuf_iterator<char>());
  // Searched from the end, because the name may itself contain a closing parenthesis.
  const auto nameEnd = stat.rfind(')');
  if (nameEnd == std::string::npos) return std::nullopt;
  std::istringstream fields(stat.substr(nameEnd + 1));
  std::string field;
  double utime = 0, stime = 0, start = 0;
  for (int i = FIRST_AFTER_NAME; i <= STARTTIME_FIELD && fields >> field; ++i) {
    if (i == UTIME_FIELD) utime = std::stod(field);
    if (i == STIME_FIELD) stime = std::stod(field);
    if (i == STARTTIME_FIELD) start = std::stod(field);
  }
  const auto boot = bootSeconds();
  if (!boot || ticks <= 0) return std::nullopt;
  // At 100 ticks a second, a utime of 250 and a stime of 50 make 3 seconds.
  f.cpuSeconds = (utime + stime) / ticks;
  // The start field counts ticks since boot, so the boot time is added to give seconds since the
  // epoch.
  f.startSeconds = *boot + start / ticks;

  std::error_code ec;
  // With the error_code forms, a directory that can't be read ends the count instead of throwing.
  for (std::filesystem::directory_iterator it("/proc/self/fd", ec), end; !ec && it != end; it.increment(ec))
    ++f.openFds;
  rlimit limit{};
  if (::getrlimit(RLIMIT_NOFILE, &limit) == 0) f.maxFds = static_cast<double>(limit.rlim_cur);
  return f;
}

}  // namespace relayd::server
