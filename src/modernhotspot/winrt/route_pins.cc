/*
 * Creates, checks and removes the host routes of one attempt. Each operation first resolves the
 * pin's GUID to the current interface, builds a row key from it and reads the routing table. What
 * it finds is then judged by the ownership signature of metric, protocol and origin. Applying ends
 * with a check that Windows really selects the route, and removing ends with a second read of the
 * table. The only state kept between calls is the table itself, so the same attempt identifier
 * must be passed throughout.
 */
#include "modernhotspot/winrt/route_pins.h"

#include "base/digest.h"
#include "base/strcat.h"
#include "base/text.h"
#include "modernhotspot/winrt/guid_text.h"
#include "modernhotspot/winrt/route_address.h"
#include "win/errors.h"

namespace vx::modernhotspot::winrt {

namespace {

// These two values are written by BuildRowFor and compared by OwnedBy. Changing either makes rows
// already in the table look foreign, so they would be neither adopted nor removed.
constexpr win::NL_ROUTE_PROTOCOL kPinProtocol = win::MIB_IPPROTO_NETMGMT;
constexpr win::NL_ROUTE_ORIGIN kPinOrigin = win::NlroManual;

std::string RowFacts(const win::MIB_IPFORWARD_ROW2& row) {
  return StrCat("metric=", row.Metric, " protocol=", static_cast<std::uint32_t>(row.Protocol));
}

Error DeletePinRow(const win::MIB_IPFORWARD_ROW2& row) {
  win::DWORD err = win::DeleteIpForwardEntry2(row);
  // A row that is already missing counts as deleted, which covers one that vanished between the
  // read and this call.
  if (err != 0 && err != win::ERROR_NOT_FOUND) {
    return Wrap(Win32Error(err), "DeleteIpForwardEntry2");
  }
  return {};
}

}  // namespace

std::uint32_t OwnershipMark(std::string_view attempt_id) {
  Result<std::string> digest = Sha256(ToLowerAscii(attempt_id));
  std::uint32_t head = 0;
  if (digest.ok()) {
    for (int i = 0; i < 4; ++i) {
      // The cast to an unsigned byte stops a digest byte of 0x80 or more from sign-extending over
      // the bytes gathered so far. A head of 65536 leaves 2536 modulo 9000 and gives mark 3536.
      // Marks run from 1000 to 9999, so none is the 0 that BuildRowFor takes to mean "no metric".
      head = head << 8 | static_cast<std::uint8_t>((*digest)[static_cast<std::size_t>(i)]);
    }
  }
  // A digest that could not be made gives the mark of an empty head: still
  // a valid metric, and the same one on every call of this process.
  return 1000 + head % 9000;
}

bool OwnedBy(const win::MIB_IPFORWARD_ROW2& row, std::string_view attempt_id) {
  return row.Metric == OwnershipMark(attempt_id) && row.Protocol == kPinProtocol &&
         row.Origin == kPinOrigin;
}

// Only the call to ResolveInterfaceGUID is handed the flag. A pin with missing fields or a
// malformed GUID fails before that and leaves the flag as the caller set it, so such a failure is
// not mistaken for a vanished interface.
Result<InterfaceIdentity> ResolveCurrentPinIdentity(const RoutePin& pin, bool* interface_gone) {
  std::string_view guid_text = TrimSpace(pin.interface_guid);
  if (guid_text.empty() || pin.interface_luid == 0 || pin.interface_index == 0) {
    return MakeError("route pin missing persisted GUID/LUID/IfIndex identity");
  }
  Result<win::GUID> guid = NormalizeGUID(guid_text);
  if (!guid.ok()) return Wrap(guid.error(), "route pin InterfaceGUID current identity");
  Result<InterfaceIdentity> current = ResolveInterfaceGUID(*guid, interface_gone);
  if (!current.ok()) return Wrap(current.error(), "route pin InterfaceGUID current identity");
  if (current->guid.empty() || current->luid == 0 || current->index == 0) {
    return MakeError("route pin current GUID/LUID/IfIndex identity is incomplete");
  }
  // Both sides go through the same canonical form, so a mere difference in how the GUID is written
  // does not count as a mismatch.
  if (CanonicalGUIDText(current->guid) != CanonicalGUIDText(pin.interface_guid)) {
    return MakeError("route pin current adapter GUID does not match persisted identity");
  }
  return current;
}

namespace {

Result<win::MIB_IPFORWARD_ROW2> BuildRowFor(const RoutePin& pin, const InterfaceIdentity& current,
                                            std::uint32_t metric) {
  win::MIB_IPFORWARD_ROW2 row;
  win::InitializeIpForwardEntry(&row);
  Result<IpAddress> ip = ParseIP(pin.ip);
  if (!ip.ok()) return Wrap(ip.error(), "route pin IP");
  Result<IpAddress> gateway = ParseIP(pin.gateway);
  if (!gateway.ok()) return Wrap(gateway.error(), "route pin gateway");
  // One row has a single address family, so an IPv4 endpoint cannot go through an IPv6 gateway or
  // the reverse.
  if (ip->Is4() != gateway->Is4()) return MakeError("route pin IP/gateway 地址族不一致");
  Result<RawAddress> destination = RawIP(*ip);
  if (!destination.ok()) return destination.error();
  // A link-local gateway needs an interface to be meaningful, so one written without a zone takes
  // the current index. The destination gets no such default.
  Result<RawAddress> next_hop = RawIP(*gateway, current.index);
  if (!next_hop.ok()) {
    // A parsed gateway fails only on its zone.
    return Wrap(next_hop.error(), "IPv6 gateway zone 必须是 ifindex");
  }
  row.InterfaceLuid.Value = current.luid;
  row.InterfaceIndex = current.index;
  row.DestinationPrefix.Prefix = destination->address;
  row.DestinationPrefix.PrefixLength = destination->host_prefix_length;
  row.NextHop = next_hop->address;
  row.SitePrefixLength = destination->host_prefix_length;
  // With metric 0 the value from InitializeIpForwardEntry stays. That suffices for a lookup, which
  // goes by interface, prefix and next hop.
  if (metric != 0) row.Metric = metric;
  row.Protocol = kPinProtocol;
  row.Origin = kPinOrigin;
  return row;
}

// The pin's row by a key made for the interface as it is now.
Result<std::optional<win::MIB_IPFORWARD_ROW2>> ReadRow(const RoutePin& pin,
                                                       const InterfaceIdentity& current) {
  Result<win::MIB_IPFORWARD_ROW2> key = BuildRowFor(pin, current, 0);
  if (!key.ok()) return key.error();
  win::MIB_IPFORWARD_ROW2 row = *key;
  // The lookup does not filter by metric, protocol or origin, so it also returns foreign rows.
  // Callers must test OwnedBy before treating the row as theirs.
  win::DWORD err = win::GetIpForwardEntry2(&row);
  if (err == win::ERROR_NOT_FOUND) return std::optional<win::MIB_IPFORWARD_ROW2>();
  if (err != 0) return Wrap(Win32Error(err), StrCat("GetIpForwardEntry2(", pin.ip, ")"));
  return std::optional<win::MIB_IPFORWARD_ROW2>(row);
}

}  // namespace

Result<win::MIB_IPFORWARD_ROW2> BuildPinRow(const RoutePin& pin, std::uint32_t metric) {
  Result<InterfaceIdentity> current = ResolveCurrentPinIdentity(pin, nullptr);
  if (!current.ok()) return current.error();
  return BuildRowFor(pin, *current, metric);
}

Result<std::optional<win::MIB_IPFORWARD_ROW2>> GetPinRow(const RoutePin& pin) {
  // No flag is passed, so a vanished interface is an error here and is not reported as an absent
  // row. RemovePin resolves the identity itself because it needs that distinction.
  Result<InterfaceIdentity> current = ResolveCurrentPinIdentity(pin, nullptr);
  if (!current.ok()) return current.error();
  return ReadRow(pin, *current);
}

Error VerifyOwnedPin(const RoutePin& pin, std::string_view attempt_id) {
  Result<std::optional<win::MIB_IPFORWARD_ROW2>> row = GetPinRow(pin);
  if (!row.ok()) return row.error();
  if (!row->has_value()) return MakeError(StrCat("route pin ", pin.ip, " 创建后不存在"));
  if (!OwnedBy(**row, attempt_id)) {
    return MakeError(StrCat("route pin ", pin.ip, " 创建后 ownership signature 不匹配"));
  }
  return {};
}

Error VerifyEffectivePin(const RoutePin& pin) {
  Result<IpAddress> ip = ParseIP(pin.ip);
  if (!ip.ok()) return ip.error();
  Result<RawAddress> raw = RawIP(*ip);
  if (!raw.ok()) return raw.error();
  // Asks for the route Windows would choose, not for the pin's own row. A pin can exist and be
  // owned, yet lose to another route.
  Result<win::MIB_IPFORWARD_ROW2> best = GlobalBestRoute(raw->address, pin.ip);
  if (!best.ok()) return best.error();
  if (best->InterfaceIndex != pin.interface_index) {
    return MakeError(StrCat("route pin ", pin.ip, " 未生效：best ifindex=", best->InterfaceIndex,
                            " want=", pin.interface_index));
  }
  Result<IpAddress> next_hop = AddrFromRaw(best->NextHop);
  if (!next_hop.ok()) return next_hop.error();
  Result<IpAddress> gateway = ParseIP(pin.gateway);
  if (!gateway.ok()) return Wrap(gateway.error(), "route pin gateway");
  // Zones are dropped on both sides because a link-local next hop comes back with its index.
  // fe80::1%12 from the table must match a gateway written as fe80::1.
  if (next_hop->WithZone("") != gateway->WithZone("")) {
    return MakeError(StrCat("route pin ", pin.ip, " 未生效：best gateway=", next_hop->ToString(),
                            " want=", gateway->ToString()));
  }
  return {};
}

// Looks before it creates, so a repeated apply by the same attempt finds its own row and goes
// straight to the final check. A foreign row under the same key stops it before anything is
// written.
Error ApplyPin(const RoutePin& pin, std::string_view attempt_id) {
  Result<std::optional<win::MIB_IPFORWARD_ROW2>> existing = GetPinRow(pin);
  if (!existing.ok()) return existing.error();
  if (existing->has_value()) {
    if (!OwnedBy(**existing, attempt_id)) {
      return MakeError(
          StrCat("route pin ", pin.ip, " 被其它配置占用（", RowFacts(**existing), "）"));
    }
    // Left by an earlier apply of this attempt: adopted.
  } else {
    Result<win::MIB_IPFORWARD_ROW2> row = BuildPinRow(pin, OwnershipMark(attempt_id));
    if (!row.ok()) return row.error();
    if (win::DWORD err = win::CreateIpForwardEntry2(*row)) {
      return Wrap(Win32Error(err), StrCat("CreateIpForwardEntry2(", pin.ip, ")"));
    }
    // Creation succeeded, so the row is this call's own and can be deleted without an ownership
    // test. The verification error is the one returned, whatever the deletion gives.
    if (Error err = VerifyOwnedPin(pin, attempt_id)) {
      (void)DeletePinRow(*row);
      return err;
    }
  }
  // A row that is not in force stays for the caller's release.
  return VerifyEffectivePin(pin);
}

Error ApplyPins(const std::vector<RoutePin>& pins, std::string_view attempt_id) {
  for (std::size_t k = 0; k < pins.size(); ++k) {
    Error err = ApplyPin(pins[k], attempt_id);
    if (!err) continue;
    // Undoes in reverse order and skips the failing pin: a failure at index 2 removes 1 and then
    // 0, and one at index 0 removes nothing. Removal errors are dropped so that the cause reaches
    // the caller.
    for (std::size_t i = k; i-- > 0;) (void)RemovePin(pins[i], attempt_id);
    return err;
  }
  return {};
}

Error VerifyPins(const std::vector<RoutePin>& pins, std::string_view attempt_id) {
  for (const RoutePin& pin : pins) {
    // Ownership comes first, so a missing or foreign row is reported as such and not as a route
    // that is merely not in force.
    if (Error err = VerifyOwnedPin(pin, attempt_id)) return err;
    if (Error err = VerifyEffectivePin(pin)) return err;
  }
  return {};
}

Error InspectPinsAbsent(const std::vector<RoutePin>& pins) {
  for (const RoutePin& pin : pins) {
    // A failed lookup is returned as an error, so a table that could not be read never passes for
    // an empty one. Even a row bearing this program's mark counts as present.
    Result<std::optional<win::MIB_IPFORWARD_ROW2>> row = GetPinRow(pin);
    if (!row.ok()) return row.error();
    if (row->has_value()) {
      return MakeError(StrCat("route pin ", pin.ip, " 已存在（ifindex=", pin.interface_index, " ",
                              RowFacts(**row), "），拒绝接管"));
    }
  }
  return {};
}

Error RemovePin(const RoutePin& pin, std::string_view attempt_id) {
  bool interface_gone = false;
  // The flag starts false and separates the one failure that counts as success from those that
  // leave the row's fate unknown.
  Result<InterfaceIdentity> current = ResolveCurrentPinIdentity(pin, &interface_gone);
  if (!current.ok()) {
    // Windows deleted the interface's routes with it.
    if (interface_gone) return {};
    return current.error();
  }
  Result<std::optional<win::MIB_IPFORWARD_ROW2>> row = ReadRow(pin, *current);
  if (!row.ok()) return row.error();
  if (!row->has_value()) return {};
  if (!OwnedBy(**row, attempt_id)) {
    return MakeError(StrCat("拒绝删除非本 attempt 路由 ", pin.ip, "（", RowFacts(**row), "）"));
  }
  // Deletes the row as read from the table. It is then looked up again under the same identity, so
  // both reads use the same key.
  if (Error err = DeletePinRow(**row)) return err;
  Result<std::optional<win::MIB_IPFORWARD_ROW2>> after = ReadRow(pin, *current);
  if (!after.ok()) return after.error();
  if (after->has_value())
    return MakeError(StrCat("DeleteIpForwardEntry2(", pin.ip, ") 后路由仍存在"));
  return {};
}

Error RemovePins(const std::vector<RoutePin>& pins, std::string_view attempt_id) {
  std::vector<Error> failures;
  // Successes are pushed too, as empty errors, so Join must yield no error when all entries are
  // empty.
  for (const RoutePin& pin : pins) failures.push_back(RemovePin(pin, attempt_id));
  return Join(std::move(failures));
}

}  // namespace vx::modernhotspot::winrt
