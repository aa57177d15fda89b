/*
 * Compares two network states, keeps the differences as numbered JSON lines in a log in the
 * machine's folder, and reads them back for followers. DiffNetwork makes changes without numbers;
 * AppendNetworkChanges continues from the number LastNetworkChange finds at the log's end;
 * NetworkChangeReader returns what is numbered above the last record it returned. Numbers, not
 * file positions, decide what is new, so the log can be cut while it is being followed. The last
 * number is read before the new lines are written, so two appends must not overlap.
 */
#include "win/sim/network/network_changes.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <span>
#include <utility>

#include "win/sim/core/state_file.h"
#include "win/sim/core/unique_fd.h"
#include "win/sim/network/ip_address.h"
#include "win/sim/network/network_rows.h"

namespace vx::win::sim {
namespace {

using nlohmann::json;

// Past this the log is cut to its newer half (never into the lines just
// appended): about 1,700 records, far more than a reader lags behind.
constexpr off_t kMaxLogBytes = off_t{1} << 18;
// A record line is far shorter; the tail read for the last number.
constexpr off_t kTailBytes = 4096;

constexpr ADDRESS_FAMILY kFamilies[] = {AF_INET, AF_INET6};

// ---- what changed ----------------------------------------------------------

void AppendBytes(std::string& key, const void* data, std::size_t size) {
  key.append(static_cast<const char*>(data), size);
}

// A route's name as bytes: interface, destination prefix, next hop.
std::string RouteKey(const RouteState& r) {
  // The family stands before each address and so fixes its length, which keeps different routes
  // from running together into equal keys. For IPv4 that is 8 + 2 + 4 + 2 + 4 + 1 = 21 bytes. The
  // bytes are in the host's order and serve only in memory.
  std::string key;
  AppendBytes(key, &r.luid.Value, sizeof r.luid.Value);
  for (const SOCKADDR_INET* a : {&r.destination.Prefix, &r.next_hop}) {
    AppendBytes(key, &a->si_family, sizeof a->si_family);
    std::span<const std::uint8_t> bytes = AddressBytes(*a);
    AppendBytes(key, bytes.data(), bytes.size());
  }
  key.push_back(static_cast<char>(r.destination.PrefixLength));
  return key;
}

// Expects two routes of the same name. The creation time is left out, so a route deleted and made
// again with equal values between the two states is no change.
bool SameRouteParameters(const RouteState& a, const RouteState& b) {
  return a.metric == b.metric && a.protocol == b.protocol && a.origin == b.origin &&
         a.site_prefix_length == b.site_prefix_length && a.valid_lifetime == b.valid_lifetime &&
         a.preferred_lifetime == b.preferred_lifetime && a.loopback == b.loopback &&
         a.autoconfigure_address == b.autoconfigure_address && a.publish == b.publish &&
         a.immortal == b.immortal;
}

// What a reader of the interface row sees change.
bool SameInterfaceRow(const MIB_IPINTERFACE_ROW& a, const MIB_IPINTERFACE_ROW& b) {
  // Family and LUID are not compared, as the caller has already paired the rows by them.
  return a.InterfaceIndex == b.InterfaceIndex && a.AdvertisingEnabled == b.AdvertisingEnabled &&
         a.ForwardingEnabled == b.ForwardingEnabled && a.WeakHostSend == b.WeakHostSend &&
         a.WeakHostReceive == b.WeakHostReceive && a.UseAutomaticMetric == b.UseAutomaticMetric &&
         a.AdvertiseDefaultRoute == b.AdvertiseDefaultRoute && a.DadTransmits == b.DadTransmits &&
         a.Metric == b.Metric && a.NlMtu == b.NlMtu && a.Connected == b.Connected &&
         a.DisableDefaultRoutes == b.DisableDefaultRoutes;
}

// Up to this many changed routes are looked up by a walk of the other
// table; more, by an index of it.
constexpr std::size_t kFewRoutes = 16;

// The route of a table named as a given one.
class RouteIndex {
 public:
  // Holds a reference to the table and pointers into it, so the table must outlive the index and
  // must not grow meanwhile.
  RouteIndex(const std::vector<RouteState>& table, bool walk) : table_(table) {
    if (walk) return;
    // Of two routes with one name the first is kept, the same one a walk would find.
    for (const RouteState& r : table) by_key_.emplace(RouteKey(r), &r);
  }
  const RouteState* Find(const RouteState& r) const {
    // Empty when a walk was asked for, or when the table has no routes; the walk gives the right
    // answer for both.
    if (by_key_.empty()) {
      for (const RouteState& t : table_) {
        if (SameRouteName(t, r.luid, r.destination, r.next_hop)) return &t;
      }
      return nullptr;
    }
    auto it = by_key_.find(RouteKey(r));
    return it == by_key_.end() ? nullptr : it->second;
  }

 private:
  const std::vector<RouteState>& table_;
  std::map<std::string, const RouteState*> by_key_;
};

using InterfaceKey = std::pair<ULONG64, ADDRESS_FAMILY>;

// One entry for each family an adapter is bound to. If two adapters share a LUID, the first one
// keeps the entry. The pointers are into the given state, which must outlive the map.
std::map<InterfaceKey, const AdapterState*> InterfaceRows(const NetworkState& state) {
  std::map<InterfaceKey, const AdapterState*> rows;
  for (const AdapterState& a : state.adapters) {
    for (ADDRESS_FAMILY family : kFamilies) {
      if (FamilyBound(a, family)) rows.emplace(InterfaceKey{a.luid().Value, family}, &a);
    }
  }
  return rows;
}

NetworkChange InterfaceChange(MIB_NOTIFICATION_TYPE type, const AdapterState& a,
                              ADDRESS_FAMILY family) {
  return {.kind = NetworkChangeKind::kInterface,
          .type = type,
          .family = family,
          .luid = a.luid(),
          .index = a.index};
}

NetworkChange RouteChange(MIB_NOTIFICATION_TYPE type, const NetworkState& state,
                          const RouteState& r) {
  // The state must be the one the route is in: the old one for a deletion, where its adapter can
  // still be found. With no such adapter the index is 0.
  const AdapterState* a = FindAdapterByLuid(state, r.luid);
  return {.kind = NetworkChangeKind::kRoute,
          .type = type,
          .family = r.destination.Prefix.si_family,
          .luid = r.luid,
          .index = a != nullptr ? a->index : 0,
          .destination = r.destination,
          .next_hop = r.next_hop};
}

// ---- the log ---------------------------------------------------------------

std::string_view TypeWord(MIB_NOTIFICATION_TYPE type) {
  // These words are the log's format: changing one makes lines already written unreadable to
  // ParseRecord.
  switch (type) {
    case MibAddInstance:
      return "add";
    case MibDeleteInstance:
      return "delete";
    case MibInitialNotification:
      return "initial";
    case MibParameterNotification:
      break;
  }
  return "parameter";
}

std::optional<MIB_NOTIFICATION_TYPE> TypeFromWord(std::string_view word) {
  // Goes through TypeWord itself, so that writing and reading cannot drift apart.
  for (MIB_NOTIFICATION_TYPE t :
       {MibParameterNotification, MibAddInstance, MibDeleteInstance, MibInitialNotification}) {
    if (TypeWord(t) == word) return t;
  }
  return std::nullopt;
}

std::string RecordLine(const NetworkChange& c) {
  bool route = c.kind == NetworkChangeKind::kRoute;
  json line = {{"seq", c.seq},
               {"kind", route ? "route" : "interface"},
               {"type", TypeWord(c.type)},
               {"family", FamilyName(c.family)},
               {"luid", c.luid.Value},
               {"index", c.index}};
  if (route) {
    line["destination"] = PrefixText(c.destination);
    line["next_hop"] = IpText(c.next_hop);
  }
  // Without an indent, dump stays on one line and escapes line feeds inside strings, so the one
  // added here marks the record's end.
  return line.dump() + "\n";
}

// Nothing for a line that is not a whole record (a writer killed midway
// leaves a fragment, which the next append closes with a line feed).
std::optional<NetworkChange> ParseRecord(std::string_view text) {
  // With exceptions off, bad JSON gives a discarded value, which is not an object. A missing field
  // or a wrong type does throw further down and also ends as no record.
  json line = json::parse(text, nullptr, /*allow_exceptions=*/false);
  if (!line.is_object()) return std::nullopt;
  try {
    NetworkChange c;
    c.seq = line.at("seq").get<std::uint64_t>();
    std::string kind = line.at("kind").get<std::string>();
    if (kind != "route" && kind != "interface") return std::nullopt;
    c.kind = kind == "route" ? NetworkChangeKind::kRoute : NetworkChangeKind::kInterface;
    auto type = TypeFromWord(line.at("type").get<std::string>());
    if (!type) return std::nullopt;
    c.type = *type;
    std::string family = line.at("family").get<std::string>();
    // A family word other than these two becomes AF_UNSPEC and does not spoil the record.
    c.family = family == "AF_INET" ? AF_INET : family == "AF_INET6" ? AF_INET6 : AF_UNSPEC;
    c.luid.Value = line.at("luid").get<ULONG64>();
    c.index = line.at("index").get<NET_IFINDEX>();
    if (c.kind == NetworkChangeKind::kRoute) {
      auto destination = ParsePrefix(line.at("destination").get<std::string>());
      auto next_hop = ParseIp(line.at("next_hop").get<std::string>());
      if (!destination || !next_hop) return std::nullopt;
      c.destination = *destination;
      c.next_hop = *next_hop;
    }
    return c;
  } catch (const json::exception&) {
    return std::nullopt;
  }
}

// False only for a read error. Reaching the file's end early is a success with a shorter text:
// asking for 4096 bytes where 1000 are left gives true and 1000 bytes.
bool ReadAt(int fd, off_t offset, off_t size, std::string* out) {
  out->resize(static_cast<std::size_t>(size));
  off_t done = 0;
  while (done < size) {
    ssize_t n =
        ::pread(fd, out->data() + done, static_cast<std::size_t>(size - done), offset + done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      out->resize(static_cast<std::size_t>(done));
      return n == 0;
    }
    done += n;
  }
  return true;
}

bool WriteAll(int fd, std::string_view text) {
  while (!text.empty()) {
    // One write may take only part of the text; the rest goes out in the next round.
    ssize_t n = ::write(fd, text.data(), text.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    text.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

std::string LogPath(const Machine& m) { return MachineFile(m, kNetworkChangesFile); }

// Drops the lines before `keep_from` (moved on to a line start), by a
// whole-file replace.
std::string CutLog(const std::string& path, off_t keep_from) {
  std::string text;
  if (!ReadTextFile(path, &text)) return "read " + path + ": " + std::strerror(errno);
  std::size_t from = std::min(static_cast<std::size_t>(keep_from), text.size());
  // Moves on to the next line start unless already at one. In "aaa\nbbb\nccc\n" a cut at 4 keeps
  // "bbb" and "ccc", while a cut at 5 falls inside "bbb" and keeps only "ccc".
  if (from > 0 && text[from - 1] != '\n') {
    std::size_t next = text.find('\n', from);
    from = next == std::string::npos ? text.size() : next + 1;
  }
  return WriteTextFile(path, std::string_view(text).substr(from));
}

}  // namespace

// The order matters to followers: new and changed interfaces, then deleted routes, then new and
// changed routes, then deleted interfaces. An interface is thus announced before its routes and
// goes after them. The changes are numbered only when appended.
std::vector<NetworkChange> DiffNetwork(const NetworkState& before, const NetworkState& after) {
  std::vector<NetworkChange> changes;
  std::map<InterfaceKey, const AdapterState*> old_rows = InterfaceRows(before);
  std::map<InterfaceKey, const AdapterState*> new_rows = InterfaceRows(after);
  for (const AdapterState& a : after.adapters) {
    for (ADDRESS_FAMILY family : kFamilies) {
      // Passes over an adapter whose LUID an earlier one already holds, so a row is reported once.
      // The lookup cannot miss, since every bound adapter's key is in the map.
      if (!FamilyBound(a, family) || new_rows.at({a.luid().Value, family}) != &a) continue;
      auto old = old_rows.find({a.luid().Value, family});
      if (old == old_rows.end()) {
        changes.push_back(InterfaceChange(MibAddInstance, a, family));
      } else if (!SameInterfaceRow(InterfaceRow(*old->second, family), InterfaceRow(a, family))) {
        changes.push_back(InterfaceChange(MibParameterNotification, a, family));
      }
    }
  }

  // The routes both tables begin and end with are the same routes: only
  // the run between them changed.
  auto [head, tail] = ChangedRouteRun(before.routes, after.routes);
  // With 10 routes before, 9 after, a head of 3 and a tail of 6, the old run is the one route at
  // position 3 and the new run is empty.
  const std::span<const RouteState> gone(before.routes.begin() + head, before.routes.end() - tail);
  const std::span<const RouteState> come(after.routes.begin() + head, after.routes.end() - tail);
  const bool few = gone.size() + come.size() <= kFewRoutes;
  // Lookups cover the whole tables, so a route that only changed its place is found on the other
  // side and not reported as deleted and added.
  RouteIndex old_routes(before.routes, few), new_routes(after.routes, few);
  for (const RouteState& r : gone) {
    if (new_routes.Find(r) == nullptr) changes.push_back(RouteChange(MibDeleteInstance, before, r));
  }
  for (const RouteState& r : come) {
    const RouteState* old = old_routes.Find(r);
    if (old == nullptr) {
      changes.push_back(RouteChange(MibAddInstance, after, r));
    } else if (!SameRouteParameters(*old, r)) {
      changes.push_back(RouteChange(MibParameterNotification, after, r));
    }
  }

  for (const AdapterState& a : before.adapters) {
    for (ADDRESS_FAMILY family : kFamilies) {
      if (!FamilyBound(a, family) || old_rows.at({a.luid().Value, family}) != &a) continue;
      // Only rows that are gone altogether; changed ones were reported in the first loop.
      if (!new_rows.contains({a.luid().Value, family})) {
        changes.push_back(InterfaceChange(MibDeleteInstance, a, family));
      }
    }
  }
  return changes;
}

// Gives 0 when there is no log or no whole record in its tail, so the first record ever written
// gets number 1.
std::uint64_t LastNetworkChange(const Machine& m) {
  UniqueFd fd(::open(LogPath(m).c_str(), O_RDONLY | O_CLOEXEC));
  struct stat st {};
  if (!fd.valid() || ::fstat(fd.get(), &st) != 0) return 0;
  // Only the end is read, however long the log: for 10,000 bytes, from 5,904 on. A shorter log is
  // read from its start.
  off_t from = std::max<off_t>(0, st.st_size - kTailBytes);
  std::string tail;
  if (!ReadAt(fd.get(), from, st.st_size - from, &tail)) return 0;
  std::string_view view = tail;
  // Whole lines only: the first may have begun before the tail.
  if (from > 0) {
    std::size_t first = view.find('\n');
    if (first == std::string_view::npos) return 0;
    view.remove_prefix(first + 1);
  }
  // What follows the last line feed is unfinished and is left out.
  std::size_t last = view.rfind('\n');
  if (last == std::string_view::npos) return 0;
  view = view.substr(0, last);
  // Walks back line by line until one parses, so a broken line at the end does not hide the number
  // before it.
  for (;;) {
    std::size_t start = view.rfind('\n');
    std::string_view line = start == std::string_view::npos ? view : view.substr(start + 1);
    if (auto c = ParseRecord(line)) return c->seq;
    if (start == std::string_view::npos) return 0;
    view = view.substr(0, start);
  }
}

std::string AppendNetworkChanges(const Machine& m, std::vector<NetworkChange> changes) {
  if (changes.empty()) return {};
  std::uint64_t seq = LastNetworkChange(m);
  std::string path = LogPath(m);
  UniqueFd fd(::open(path.c_str(), O_RDWR | O_APPEND | O_CREAT | O_CLOEXEC, 0644));
  struct stat st {};
  if (!fd.valid() || ::fstat(fd.get(), &st) != 0) {
    return "open " + path + ": " + std::strerror(errno);
  }
  std::string text;
  // Starts as a line feed so that an empty log gets none put in front. If the last byte cannot be
  // read one is added anyway; the blank line it may leave is not a record and is skipped by
  // readers.
  char last = '\n';
  if (st.st_size > 0 && (::pread(fd.get(), &last, 1, st.st_size - 1) != 1 || last != '\n')) {
    text.push_back('\n');
  }
  for (NetworkChange& c : changes) {
    c.seq = ++seq;
    text += RecordLine(c);
  }
  if (!WriteAll(fd.get(), text)) return "append to " + path + ": " + std::strerror(errno);
  off_t size = st.st_size + static_cast<off_t>(text.size());
  if (size <= kMaxLogBytes) return {};
  // Aims to keep the newest 131,072 bytes, but cuts no later than the old end. A log of 262,000
  // bytes that grows by 300 is cut at 131,228; one of 100,000 that grows by 200,000 is cut at
  // 100,000, so every new line stays.
  return CutLog(path, std::min(st.st_size, size - kMaxLogBytes / 2));
}

// Records numbered up to and including `after` are not returned; passing LastNetworkChange starts
// a reader at the present.
NetworkChangeReader::NetworkChangeReader(std::string machine_dir, std::uint64_t after)
    : path_(std::move(machine_dir) + "/" + std::string(kNetworkChangesFile)), last_(after) {}

// A log that cannot be opened or read gives no changes and leaves the position as it is, so the
// next call tries again.
std::vector<NetworkChange> NetworkChangeReader::ReadNew() {
  std::vector<NetworkChange> out;
  UniqueFd fd(::open(path_.c_str(), O_RDONLY | O_CLOEXEC));
  struct stat st {};
  if (!fd.valid() || ::fstat(fd.get(), &st) != 0) return out;
  // Another file (the log was cut) or a shorter one: read it whole; the
  // numbers tell what was seen already.
  if (st.st_ino != inode_ || st.st_size < offset_) {
    inode_ = st.st_ino;
    offset_ = 0;
  }
  std::string text;
  if (st.st_size <= offset_ || !ReadAt(fd.get(), offset_, st.st_size - offset_, &text)) {
    return out;
  }
  std::size_t begin = 0;
  for (std::size_t end = text.find('\n'); end != std::string::npos;
       begin = end + 1, end = text.find('\n', begin)) {
    auto c = ParseRecord(std::string_view(text).substr(begin, end - begin));
    // After a cut, the kept lines are read a second time and dropped here by number. Lines that do
    // not parse are passed over too.
    if (c && c->seq > last_) {
      last_ = c->seq;
      out.push_back(*c);
    }
  }
  // Moves past whole lines only. If 50 bytes are read from 100 and the last line feed is the 40th,
  // the position becomes 140 and the 10 bytes of the unfinished line are read again next time.
  offset_ += static_cast<off_t>(begin);
  return out;
}

}  // namespace vx::win::sim
