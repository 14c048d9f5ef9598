/*
 * Turns the command line into an Options value, or throws OptionsError with a text that names the
 * argument at fault. parseOptions walks the arguments once, left to right, and passes numbers,
 * URLs, limits and the metrics address through small parsers that check them before they are
 * stored. Rules that span several flags wait until the walk is over, since flags may come in any
 * order. Of the other functions, two read a finished Options and usage builds the help text from
 * the same limit table that parsing searches.
 */
#include "options.hpp"

#include <utility>  // must come before Asio on Boost 1.74

#include <boost/asio/ip/address.hpp>

#include <charconv>
#include <set>

#include "base_url.hpp"
#include "http_limits.hpp"

namespace relayd::server {

namespace {

// Options keeps the request memory in MiB, while its default is a byte count; usage divides by
// this to show the default in the flag's own unit.
constexpr std::size_t MIB = 1024 * 1024;

// Both bounds are inclusive, and T decides what can be read at all: for unsigned short, "70000"
// already fails in from_chars, before the range is compared.
template <class T>
T number(const std::string& flag, const std::string& text, T min, T max) {
  T value{};
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  // from_chars stops at the first character it cannot use and still reports success, so "80x"
  // yields 80 with `end` at the x; comparing `end` with the end of the text refuses it. Empty
  // text, a leading space and a leading plus sign fail through `ec`.
  if (ec != std::errc{} || end != text.data() + text.size() || value < min || value > max)
    throw OptionsError(flag + ": not a number from " + std::to_string(min) + " to " + std::to_string(max) + ": " +
                       text);
  return value;
}

std::string baseUrl(const std::string& flag, std::string text) {
  while (!text.empty() && text.back() == '/') text.pop_back();
  if (!parseBaseUrl(text)) throw OptionsError(flag + ": not an http:// or https:// URL: " + text);
  return text;
}

// A flag that takes one value given twice is refused, rather than won by
// the last one without a word: a line in the defaults file and one added
// later would otherwise disagree silently.
void once(std::set<std::string>& seen, const std::string& flag) {
  if (!seen.insert(flag).second) throw OptionsError(flag + ": given more than once; give it once");
}

// Splits at the first '=', so "name=1=2" leaves "1=2" as the value, which number() then refuses,
// as it does an empty one.
void setLimit(Limits& limits, const std::string& assignment, std::set<std::string>& seen) {
  auto eq = assignment.find('=');
  if (eq == std::string::npos) throw OptionsError("--limit: expected name=value: " + assignment);
  auto name = assignment.substr(0, eq);
  for (const auto& entry : LIMIT_NAMES) {
    if (name == entry.name) {
      // The limit's name is part of the key, so different limits may each be set while the same
      // one twice is refused.
      once(seen, "--limit " + name);
      // `member` is a pointer to a field of Limits, so the table entry picks which field is
      // written. With the ceiling at a quarter of INT64_MAX, even four limits added together stay
      // within 64 bits.
      limits.*entry.member = number<std::int64_t>("--limit " + name, assignment.substr(eq + 1), 0, INT64_MAX / 4);
      return;
    }
  }
  throw OptionsError("--limit: unknown limit: " + name);
}

// ADDR:PORT with an IP address, an IPv6 one in brackets.
ListenAddress listenAddress(const std::string& flag, const std::string& text) {
  // Every way the text can be malformed ends in this one message, which shows the expected form.
  const auto bad = [&] {
    return OptionsError(flag + ": expected ADDR:PORT with an IP address, such as 127.0.0.1:9464 or [::1]:9464: " +
                        text);
  };
  // The last colon separates the port: "[::1]:9464" splits into "[::1]" and "9464".
  auto colon = text.rfind(':');
  if (colon == std::string::npos) throw bad();
  auto host = text.substr(0, colon);
  // An IPv6 address without brackets is refused because its last group could be taken for the
  // port: "::1:9464" would otherwise read as host "::1". The stored host has no brackets, which is
  // the form make_address parses.
  if (host.size() >= 2 && host.front() == '[' && host.back() == ']') host = host.substr(1, host.size() - 2);
  else if (host.find(':') != std::string::npos) throw bad();
  boost::system::error_code ec;
  boost::asio::ip::make_address(host, ec);
  if (ec || host.empty()) throw bad();
  try {
    // Port 0 is accepted here, as it is for --port. A bad port makes number() throw, and the catch
    // below replaces that text with the ADDR:PORT one.
    return {host, number<unsigned short>(flag, text.substr(colon + 1), 0, 65535)};
  } catch (const OptionsError&) {
    throw bad();
  }
}

bool isWildcard(const std::string& address) {
  boost::system::error_code ec;
  auto parsed = boost::asio::ip::make_address(address, ec);
  return !ec && parsed.is_unspecified();
}

}  // namespace

Options parseOptions(const std::vector<std::string>& args) {
  Options o;
  o.maxConnections = DEFAULT_MAX_CONNECTIONS;
  bool tls = false;
  std::set<std::string> seen;
  for (std::size_t i = 0; i < args.size(); ++i) {
    // A reference to the element itself, so it still names the flag after value() has moved `i` on
    // to the flag's value.
    const auto& flag = args[i];
    // Help and version return at once: later arguments are not read and the closing checks are
    // skipped, but an error in an earlier argument has already been thrown.
    if (flag == "--help" || flag == "-h") {
      o.help = true;
      return o;
    }
    if (flag == "--version") {
      o.version = true;
      return o;
    }
    // Taken only once the flag is known, so a misspelt flag at the end of
    // the line is called unknown rather than short of a value.
    auto value = [&]() -> const std::string& {
      if (i + 1 >= args.size()) throw OptionsError(flag + ": needs a value");
      // Advancing `i` here makes the loop skip the value on its next turn. The argument is taken
      // as it stands, even with a leading dash, which lets "--clock-offset-ms -500" work. Each
      // branch must call this at most once, or it would swallow the next flag.
      return args[++i];
    };
    // --peer may repeat freely and --limit is checked by name in setLimit. This runs before the
    // value is read, so a second --port at the end of the line is reported as a repeat, not as
    // lacking a value. An unknown flag is recorded too, but the last branch below throws for it.
    if (flag != "--peer" && flag != "--limit" && flag.rfind("--", 0) == 0) once(seen, flag);
    if (flag == "--listen")
      o.listen = value();
    else if (flag == "--port")
      o.port = number<unsigned short>(flag, value(), 0, 65535);
    else if (flag == "--url")
      o.url = baseUrl(flag, value());
    else if (flag == "--key-file")
      o.keyFile = value();
    else if (flag == "--peer")
      o.peers.push_back(baseUrl(flag, value()));
    else if (flag == "--max-per-network")
      o.maxPerNetwork = number<std::size_t>(flag, value(), 0, MAX_DIRECTORY);
    else if (flag == "--cert")
      o.cert = value(), tls = true;
    else if (flag == "--key")
      o.certKey = value(), tls = true;
    else if (flag == "--ca")
      o.caFile = value();
    else if (flag == "--threads")
      o.threads = number<std::size_t>(flag, value(), 1, 256);
    else if (flag == "--max-connections")
      o.maxConnections = number<std::size_t>(flag, value(), 1, 1'000'000);
    else if (flag == "--rate")
      o.ratePerSecond = number<unsigned>(flag, value(), 0, 1'000'000);
    else if (flag == "--burst")
      o.rateBurst = number<unsigned>(flag, value(), 1, 1'000'000);
    else if (flag == "--max-in-progress")
      o.maxInProgress = number<std::size_t>(flag, value(), 0, 1'000'000);
    else if (flag == "--request-memory")
      o.requestMemoryMib = number<std::size_t>(flag, value(), 0, 1 << 20);
    else if (flag == "--limit")
      setLimit(o.limits, value(), seen);
    else if (flag == "--hand-over-seconds")
      o.handOver = std::chrono::seconds(number<unsigned>(flag, value(), 0, 3600));
    else if (flag == "--metrics")
      o.metrics = listenAddress(flag, value());
    else if (flag == "--clock-offset-ms")
      o.clockOffsetMs = number<std::int64_t>(flag, value(), -(INT64_C(1) << 40), INT64_C(1) << 40);
    else if (flag == "--peer-check-ms")
      o.peerCheckMs = number<std::int64_t>(flag, value(), 100, INT64_C(1) << 40);
    else
      throw OptionsError((flag.rfind("-", 0) == 0 ? "unknown flag " : "unknown argument ") + flag);
  }
  // `tls` remembers that either flag was given, so an empty value is refused too; judged by the
  // strings alone, two empty ones would look like plain HTTP.
  if (tls && (o.cert.empty() || o.certKey.empty())) throw OptionsError("--cert and --key go together");
  // The node lists its own URL in every directory it hands out; one built
  // from a wildcard address reaches nobody.
  if (o.url.empty() && isWildcard(o.listen))
    throw OptionsError("--listen " + o.listen + " listens on every address, so the node's own URL cannot be made from it: set --url to the URL others reach it at");
  return o;
}

// Also true when metrics are off. This make_address throws on text that is no IP address, so the
// address must be one that listenAddress has already parsed.
bool metricsOnLoopback(const Options& o) {
  return !o.metrics || boost::asio::ip::make_address(o.metrics->address).is_loopback();
}

std::string defaultUrl(const Options& o, unsigned short boundPort) {
  auto host = o.listen.find(':') != std::string::npos ? "[" + o.listen + "]" : o.listen;
  return (o.cert.empty() ? "http://" : "https://") + host + ":" + std::to_string(boundPort);
}

std::string usage() {
  std::string limits;
  // Joins the names with commas, so an entry added to LIMIT_NAMES is both accepted by --limit and
  // listed here.
  for (const auto& entry : LIMIT_NAMES) limits += std::string(limits.empty() ? "" : ", ") + entry.name;
  // Several defaults are filled in from constants, but the listen address, the port and the peer
  // check interval are written out as text, so a change to one of those must be made here as well.
  return "Usage: relayd [flags]\n"
         "Runs one relay node: GET /nodes gives its directory, POST /onion takes onion blobs,\n"
         "GET /health answers 200 while it serves and 503 while it stops.\n"
         "Prints its URL and public key once, then only lines about itself and its peers.\n"
         "SIGINT or SIGTERM stops it after handing what it holds to its swarms; SIGHUP\n"
         "reloads --cert, --key and --ca. Each flag but --peer and --limit is given once.\n"
         "\n"
         "  --listen ADDR        address to listen on (default 127.0.0.1)\n"
         "  --port N             port (default 7001; 0 picks a free one)\n"
         "  --url BASE           own base URL as others reach it (default http://ADDR:PORT;\n"
         "                       required when ADDR is 0.0.0.0 or ::)\n"
         "  --key-file PATH      private key: 32 bytes, created with mode 0600 when absent;\n"
         "                       without it the node makes a new key on every start\n"
         "  --peer URL           a peer node's base URL; repeat for each\n"
         "  --max-per-network N  nodes learned from others listed per IPv4 /24 or IPv6 /48\n"
         "                       (default " + std::to_string(DEFAULT_MAX_PER_NETWORK) + "; 0: no limit); --peer nodes are\n"
         "                       not counted\n"
         "  --cert PEM --key PEM serve HTTPS with this certificate chain and key\n"
         "  --ca PEM             also trust this authority for https:// peers\n"
         "  --threads N          event loop threads (default: one per core)\n"
         "  --max-connections N  open connections at most (default " +
         std::to_string(DEFAULT_MAX_CONNECTIONS) +
         ")\n"
         "  --rate N             requests per second one connection may make (default " +
         std::to_string(static_cast<unsigned>(DEFAULT_CONNECTION_RATE.perSecond)) +
         "; 0: no bound);\n"
         "                       beyond it the request gets 429 and the connection ends\n"
         "  --burst N            requests a rested connection may make at once (default " +
         std::to_string(static_cast<unsigned>(DEFAULT_CONNECTION_RATE.burst)) +
         ")\n"
         "  --max-in-progress N  requests being answered at once, node-wide (default " +
         std::to_string(DEFAULT_MAX_IN_PROGRESS) +
         "; 0: no bound);\n"
         "                       beyond it a new request gets 503 and the connection ends\n"
         "  --request-memory MIB memory the bodies of requests in progress may hold together\n"
         "                       (default " +
         std::to_string(DEFAULT_REQUEST_MEMORY / MIB) +
         "; 0: no bound); beyond it a new request gets 503\n"
         "  --limit NAME=VALUE   override one node limit; names: " +
         limits +
         "\n"
         "  --metrics ADDR:PORT  serve the node's figures for Prometheus at http://ADDR:PORT/metrics,\n"
         "                       and /health there too (default: off); keep ADDR on loopback,\n"
         "                       such as 127.0.0.1:9464\n"
         "  --hand-over-seconds N  on SIGINT or SIGTERM, spend at most N s copying what the\n"
         "                       node holds to the rest of its swarms (default " +
         std::to_string(std::chrono::duration_cast<std::chrono::seconds>(HAND_OVER_DEADLINE).count()) +
         "; 0: none)\n"
         "  --clock-offset-ms N  for testing only: run the node's clock N ms off\n"
         "  --peer-check-ms N    for testing only: check peers every N ms (default 30000)\n"
         "  --version            the version of relayd\n"
         "  --help               this text\n";
}

}  // namespace relayd::server
