/*
 * Counts the node's work as it happens and renders it in the Prometheus text format on request.
 * One Figures object owns the registry and keeps pointers and references to the series in it, so
 * an event method only turns an enum or a text into an array index and increments, with no lookup
 * by label. Levels and process figures are not followed in between: exposition() sets them from
 * its argument and from readProcessFigures() just before it serializes the registry.
 */
#include "metrics.hpp"

#include <prometheus/counter.h>
#include <prometheus/gauge.h>
#include <prometheus/histogram.h>
#include <prometheus/registry.h>
#include <prometheus/text_serializer.h>

#include <array>
#include <sstream>
#include <utility>

#include "process_figures.hpp"
#include "relayd/protocol.hpp"

namespace relayd::server {

namespace {

using prometheus::Counter;
using prometheus::Gauge;
using prometheus::Histogram;

constexpr std::string_view PREFIX = "lumrik_relayd_";

// Holds only for enums that number their values from 0 without gaps and end in COUNT. The label
// arrays below are sized by it, so a new enum value needs its label at the same position: with one
// too few, the array still compiles and its last element is a null pointer.
template <class E>
constexpr std::size_t countOf = static_cast<std::size_t>(E::COUNT);

// Label values, in the order of the enums they name.
constexpr std::array<const char*, countOf<Method>> METHOD_LABELS{"store",   "retrieve",  "delete", "inventory",
                                                                 "forward", "directory", "other"};
constexpr std::array<const char*, countOf<Outcome>> OUTCOME_LABELS{"ok", "refused", "hop_failure", "bad_request",
                                                                   "busy"};
constexpr std::array<const char*, countOf<CopyOutcome>> COPY_LABELS{"sent", "failed", "queued"};
constexpr std::array<const char*, countOf<HandOver>> HAND_OVER_LABELS{"stop", "refill"};
// Also names the series of the configured limits in Figures, so a limit and its refusals carry the
// same label value and can be set side by side in a query.
constexpr std::array<const char*, countOf<LimitHit>> LIMIT_LABELS{"connections", "connection_rate",
                                                                  "requests_in_progress", "request_memory"};
constexpr std::array<const char*, countOf<Route>> ROUTE_LABELS{"nodes", "onion", "health", "other"};

// Seconds. A forward over a path takes milliseconds to a few hundred; a
// held retrieve takes up to its wait (10 s), and a slow peer up to the
// exchange timeout beyond it.
const std::vector<double> LATENCY_BUCKETS{0.001, 0.0025, 0.005, 0.01, 0.025, 0.05, 0.1,
                                          0.25,  0.5,    1,     2.5,  5,     10,   15};

// A fixed text and the label it is counted under.
struct TextLabel {
  // Compared whole and byte for byte, so it has to be the very constant that the reporting code
  // passes on.
  std::string_view text;
  const char* label;
};
// Any text outside these tables is counted as OTHER_LABEL, so a label value
// never comes from what a request or peer sent.
constexpr const char* OTHER_LABEL = "other";
// The size has to equal the number of rows: a spare row would hold an empty text and a null label,
// and an empty text would then match it instead of falling to OTHER_LABEL.
constexpr std::array<TextLabel, 6> REFUSAL_LABELS{{
    {REFUSAL.badRequest, "bad_request"},
    {REFUSAL.tooLarge, "too_large"},
    {REFUSAL.stale, "stale"},
    {REFUSAL.nodeFull, "node_full"},
    {REFUSAL.unauthorized, "unauthorized"},
    {REFUSAL.unknownMethod, "unknown_method"},
}};
// The same scheme for hop failures. A failure text that came from elsewhere matches no row and
// lands in the extra slot, which is what the help text of hop_failures_total calls "other".
constexpr std::array<TextLabel, 5> HOP_FAILURE_LABELS{{
    {HOP_FAILURE.unknownNextHop, "unknown_next_hop"},
    {HOP_FAILURE.tooManyHops, "too_many_hops"},
    {HOP_FAILURE.badOnionHeader, "bad_onion_header"},
    {HOP_FAILURE.badJson, "bad_json"},
    {HOP_FAILURE.noText, "error"},
}};

std::string named(std::string_view name) { return std::string(PREFIX) + std::string(name); }

// One series per label value, made up front: adding a series takes the
// family's lock, counting one afterwards is a single atomic update.
template <std::size_t N>
std::array<Counter*, N> counters(prometheus::Registry& registry, std::string_view name, const char* help,
                                 const char* label, const std::array<const char*, N>& values) {
  auto& family = prometheus::BuildCounter().Name(named(name)).Help(help).Register(registry);
  // Slot i belongs to values[i]. Callers index the result with the enum value, or with indexOf(),
  // so this order must stay that of the labels.
  std::array<Counter*, N> out{};
  // The family owns the series and keeps it at a fixed address, so the pointer stays good while
  // the registry lives.
  for (std::size_t i = 0; i < N; ++i) out[i] = &family.Add({{label, values[i]}});
  return out;
}

// The labels of a table plus one last slot for everything else: the 6 refusals give 7 labels, with
// OTHER_LABEL at index 6.
template <std::size_t N>
std::array<const char*, N + 1> labelsOf(const std::array<TextLabel, N>& table) {
  std::array<const char*, N + 1> out{};
  for (std::size_t i = 0; i < N; ++i) out[i] = table[i].label;
  out[N] = OTHER_LABEL;
  return out;
}

template <std::size_t N>
std::size_t indexOf(const std::array<TextLabel, N>& table, std::string_view text) {
  for (std::size_t i = 0; i < N; ++i)
    if (table[i].text == text) return i;
  // N is one past the table but a valid index into the counters made from labelsOf(), where it is
  // the OTHER_LABEL slot. The two functions must keep agreeing on that.
  return N;
}

// Makes the full grid of method and outcome: 7 method labels times 5 outcome labels are 35 series.
// Each is exposed as 0 before its first request, so a rate can be taken from the first event on.
std::array<std::array<Counter*, countOf<Outcome>>, countOf<Method>> requestCounters(prometheus::Registry& registry) {
  auto& family = prometheus::BuildCounter()
                     .Name(named("requests_total"))
                     .Help("HTTP requests answered, by the relay method asked for and how they ended.")
                     .Register(registry);
  std::array<std::array<Counter*, countOf<Outcome>>, countOf<Method>> out{};
  for (std::size_t m = 0; m < countOf<Method>; ++m)
    for (std::size_t o = 0; o < countOf<Outcome>; ++o)
      out[m][o] = &family.Add({{"method", METHOD_LABELS[m]}, {"outcome", OUTCOME_LABELS[o]}});
  return out;
}

// A family with a single series without labels. The reference points into the registry and must
// not outlive it.
Gauge& gauge(prometheus::Registry& registry, std::string_view name, const char* help) {
  return prometheus::BuildGauge().Name(named(name)).Help(help).Register(registry).Add({});
}

// A gauge under the name every Prometheus process collector gives it.
Gauge& processGauge(prometheus::Registry& registry, const char* name, const char* help) {
  return prometheus::BuildGauge().Name(name).Help(help).Register(registry).Add({});
}

// One histogram for each route, all with the same bounds so that they can be compared or summed.
// An answer slower than the last bound, 15 s, is counted only in the implicit +Inf bucket, and its
// time still adds to the sum.
std::array<Histogram*, countOf<Route>> latencies(prometheus::Registry& registry) {
  auto& family = prometheus::BuildHistogram()
                     .Name(named("request_duration_seconds"))
                     .Help("Requests read in full and answered, by the endpoint asked for: seconds from the request's last "
                           "byte to the answer's last byte. A retrieve held for mail counts its wait.")
                     .Register(registry);
  std::array<Histogram*, countOf<Route>> out{};
  for (std::size_t r = 0; r < countOf<Route>; ++r) out[r] = &family.Add({{"route", ROUTE_LABELS[r]}}, LATENCY_BUCKETS);
  return out;
}

// Turns an enum value into its array index. There is no range check, so COUNT itself must never be
// passed: it would index one past the end.
template <class E>
std::size_t at(E value) {
  return static_cast<std::size_t>(value);
}

}  // namespace

// The members below are initialized first, in the order they are declared; the constructor's body
// then adds the figures that are set once and never touched again, so no reference to those is
// kept.
struct Metrics::Figures {
  explicit Figures(const MetricsSetup& setup) {
    // The value carries nothing; the version is in the label, where a query can join it to other
    // series.
    prometheus::BuildGauge()
        .Name(named("build_info"))
        .Help("Always 1; the label is the version of relayd running.")
        .Register(registry)
        .Add({{"version", setup.version}})
        .Set(1);
    auto& limit = prometheus::BuildGauge()
                      .Name(named("limit"))
                      .Help("A node-wide bound as configured, by the limit it is (as in limit_refusals_total): "
                            "connections, requests_in_progress, request_memory (bytes); 0: no bound.")
                      .Register(registry);
    // No series is set for the connection rate, since MetricsSetup holds no such bound. The three
    // that are set take their label through the enum, not by a literal.
    limit.Add({{"limit", LIMIT_LABELS[at(LimitHit::Connections)]}}).Set(static_cast<double>(setup.maxConnections));
    limit.Add({{"limit", LIMIT_LABELS[at(LimitHit::RequestsInProgress)]}})
        .Set(static_cast<double>(setup.maxInProgress));
    limit.Add({{"limit", LIMIT_LABELS[at(LimitHit::RequestMemory)]}})
        .Set(static_cast<double>(setup.requestMemoryBytes));
  }

  // Must stay the first member: the initializers below register their series in it, and it must be
  // destroyed after the pointers into it have gone out of use.
  prometheus::Registry registry;

  std::array<std::array<Counter*, countOf<Outcome>>, countOf<Method>> requests = requestCounters(registry);
  std::array<Counter*, REFUSAL_LABELS.size() + 1> refusals = counters(
      registry, "refusals_total", "Relay requests refused, by the refusal's reason.", "reason", labelsOf(REFUSAL_LABELS));
  std::array<Counter*, HOP_FAILURE_LABELS.size() + 1> hopFailures =
      counters(registry, "hop_failures_total",
               "Packets this node answered with a hop failure, by its reason; other: the next hop failed.", "reason",
               labelsOf(HOP_FAILURE_LABELS));
  // There is no enum for this pair: index 0 is "answered" and 1 is "failed", and forwarded()
  // relies on that order.
  std::array<Counter*, 2> forwards =
      counters(registry, "forwards_total", "Packets passed on to the next hop, by whether it answered.", "outcome",
               std::array<const char*, 2>{"answered", "failed"});
  std::array<Counter*, countOf<CopyOutcome>> copies =
      counters(registry, "copies_total",
               "Copies of stored messages to the other swarm members: sent and answered; failed on the way or "
               "beyond what may wait for that member; or queued because that member had too many copies in "
               "flight, to be sent (and counted again) as those end.",
               "outcome", COPY_LABELS);
  std::array<Counter*, countOf<HandOver>> handOvers =
      counters(registry, "handed_over_total",
               "Messages held here whose copies went to the other members of their swarms: all of them when the "
               "node stops, or a returning member's share.",
               "when", HAND_OVER_LABELS);
  std::array<Counter*, countOf<LimitHit>> limits =
      counters(registry, "limit_refusals_total",
               "Connections and requests turned away by a node-wide limit, by the limit.", "limit", LIMIT_LABELS);

  // These gauges read 0 until exposition() first fills them; nothing else sets them.
  Gauge& mailboxes = gauge(registry, "mailboxes", "Mailboxes held.");
  Gauge& messages = gauge(registry, "messages", "Messages held in all mailboxes.");
  Gauge& heldBytes = gauge(registry, "held_bytes", "Memory charged for the messages held, in bytes.");
  Gauge& budgetBytes = gauge(registry, "budget_bytes", "The memory the messages held may be charged, in bytes.");
  Gauge& peers = gauge(registry, "peers_up", "Other nodes in this node's directory.");
  Gauge& connections = gauge(registry, "connections_open", "Client connections open.");
  Gauge& inProgress = gauge(registry, "requests_in_progress", "Requests being read or answered.");
  std::array<Histogram*, countOf<Route>> latency = latencies(registry);
  // Made when the node serves HTTPS with a certificate it could read.
  Gauge* certificateEnd = nullptr;

  Gauge& resident = processGauge(registry, "process_resident_memory_bytes", "Resident memory size in bytes.");
  // A counter, since CPU time only grows. It can be raised but not set, so exposition() adds the
  // difference to the last reading.
  Counter& cpu = prometheus::BuildCounter()
                     .Name("process_cpu_seconds_total")
                     .Help("Total user and system CPU time spent in seconds.")
                     .Register(registry)
                     .Add({});
  Gauge& openFds = processGauge(registry, "process_open_fds", "Number of open file descriptors.");
  Gauge& maxFds = processGauge(registry, "process_max_fds", "Maximum number of open file descriptors.");
  Gauge& start = processGauge(registry, "process_start_time_seconds",
                              "Start time of the process since unix epoch in seconds.");
};

Metrics::Metrics(const MetricsSetup& setup) : figures_(std::make_unique<Figures>(setup)) {}
Metrics::~Metrics() = default;

void Metrics::request(Method method, Outcome outcome) noexcept { figures_->requests[at(method)][at(outcome)]->Increment(); }

// A text that is not in the table is still counted, as "other", so the sum over all reasons is the
// number of calls.
void Metrics::refused(std::string_view error) noexcept {
  figures_->refusals[indexOf(REFUSAL_LABELS, error)]->Increment();
}

void Metrics::hopFailed(std::string_view failure) noexcept {
  figures_->hopFailures[indexOf(HOP_FAILURE_LABELS, failure)]->Increment();
}

void Metrics::forwarded(bool answered) noexcept { figures_->forwards[answered ? 0 : 1]->Increment(); }

void Metrics::copied(CopyOutcome outcome) noexcept { figures_->copies[at(outcome)]->Increment(); }

void Metrics::handedOver(HandOver why) noexcept { figures_->handOvers[at(why)]->Increment(); }

void Metrics::limitHit(LimitHit limit) noexcept { figures_->limits[at(limit)]->Increment(); }

// Converts the clock's ticks to seconds with their fraction: 250 ms become 0.25, which falls in
// the bucket with the bound 0.25, since bounds are inclusive.
void Metrics::answered(Route route, std::chrono::steady_clock::duration took) noexcept {
  figures_->latency[at(route)]->Observe(std::chrono::duration<double>(took).count());
}

// Calls must not overlap: the certificate gauge is created through a plain pointer, and the CPU
// counter is read and then raised in two steps. The event methods may run meanwhile, as they touch
// neither.
std::string Metrics::exposition(const Levels& levels) {
  auto& f = *figures_;
  f.mailboxes.Set(static_cast<double>(levels.held.mailboxes));
  f.messages.Set(static_cast<double>(levels.held.messages));
  f.heldBytes.Set(static_cast<double>(levels.held.bytes));
  f.budgetBytes.Set(static_cast<double>(levels.byteBudget));
  f.peers.Set(static_cast<double>(levels.peers));
  f.connections.Set(static_cast<double>(levels.connections));
  f.inProgress.Set(static_cast<double>(levels.inProgress));
  // The series is made only once there is an end to tell; made up front, it would show 0, which
  // reads as a certificate that ended in 1970. Later calls reuse the pointer.
  if (levels.certificateEnd) {
    if (!f.certificateEnd)
      f.certificateEnd = &gauge(f.registry, "certificate_expiry_timestamp_seconds",
                                "When the certificate the node serves (the first of --cert) ends, in seconds since "
                                "the Unix epoch; read again on every reload.");
    f.certificateEnd->Set(static_cast<double>(*levels.certificateEnd));
  }
  // When the process figures cannot be read, the gauges and the counter keep what they showed last
  // and the rest is exposed all the same.
  if (auto p = readProcessFigures()) {
    f.resident.Set(p->residentBytes);
    // With the counter at 12.0 and a reading of 12.5, this adds 0.5. A reading that is equal or
    // lower adds nothing, as a counter must not go down.
    if (p->cpuSeconds > f.cpu.Value()) f.cpu.Increment(p->cpuSeconds - f.cpu.Value());
    f.openFds.Set(p->openFds);
    f.maxFds.Set(p->maxFds);
    f.start.Set(p->startSeconds);
  }
  std::ostringstream out;
  // Collect() takes a snapshot of the families, so it has to come after the levels above are set.
  prometheus::TextSerializer().Serialize(out, f.registry.Collect());
  return out.str();
}

}  // namespace relayd::server
