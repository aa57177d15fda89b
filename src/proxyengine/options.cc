/*
 * Turns the JSON document into Options in two stages: each section is read into plain structs,
 * then tags and the references to them are checked across sections. A Reader wraps one JSON object
 * and keeps its first error, so a caller reads a run of keys and asks for the error once
 * afterwards. EachObject hands each list element a Reader that knows its path, such as
 * inbounds[2], for use in messages. The first refusal ends the parse, and no partly filled Options
 * reaches the caller.
 */
#include "proxyengine/options.h"

#include <algorithm>
#include <set>

#include "base/json.h"
#include "base/strcat.h"

namespace vx::proxyengine {
namespace {

using nlohmann::json;

constexpr std::string_view kInboundTypes[] = {
    "tun",       "mixed",       "socks", "http",   "direct",   "redirect",
    "tproxy",    "shadowsocks", "vmess", "trojan", "naive",    "hysteria",
    "hysteria2", "tuic",        "vless", "anytls", "shadowtls"};
constexpr std::string_view kOutboundTypes[] = {
    "direct",      "block",     "dns",    "selector",  "urltest",  "socks",        "http",
    "shadowsocks", "vmess",     "trojan", "wireguard", "hysteria", "vless",        "shadowtls",
    "tuic",        "hysteria2", "anytls", "tor",       "ssh",      "shadowsocksr", "naive"};
constexpr std::string_view kEndpointTypes[] = {"wireguard", "tailscale"};

// The match is exact and case-sensitive. A missing type stays an empty string, which is in none of
// the tables, so it is refused as unknown.
template <std::size_t N>
bool Known(const std::string_view (&types)[N], const std::string& type) {
  return std::find(std::begin(types), std::end(types), type) != std::end(types);
}

// Reads the known keys of one object, each with its own type; the first
// misfit is kept.
class Reader {
 public:
  // Only a reference to the object is kept, so the parsed document must outlive its Readers.
  Reader(const json& object, std::string where) : o_(object), where_(std::move(where)) {}

  Error error() const { return error_; }

  void String(const char* key, std::string* out) {
    const json* v = Find(key);
    // Null means absent, JSON null or an earlier failure; in each case *out keeps the default its
    // struct gave it.
    if (v == nullptr) return;
    if (!v->is_string()) return Fail(key, "a string");
    *out = v->get<std::string>();
  }
  void Bool(const char* key, bool* out) {
    const json* v = Find(key);
    if (v == nullptr) return;
    if (!v->is_boolean()) return Fail(key, "true or false");
    *out = v->get<bool>();
  }
  void Port(const char* key, std::uint16_t* out) {
    const json* v = Find(key);
    if (v == nullptr) return;
    // The integer test comes first because get would throw on a string. So "443" in quotes and
    // 443.0 are refused, while 0 and 65535 pass.
    if (!v->is_number_integer() || v->get<std::int64_t>() < 0 || v->get<std::int64_t>() > 65535) {
      return Fail(key, "a number from 0 to 65535");
    }
    *out = static_cast<std::uint16_t>(v->get<std::int64_t>());
  }
  // A list of strings, or one string standing for a list of one.
  void Strings(const char* key, std::vector<std::string>* out) {
    const json* v = Find(key);
    if (v == nullptr) return;
    if (v->is_string()) {
      *out = {v->get<std::string>()};
      return;
    }
    if (!v->is_array()) return Fail(key, "a list of strings");
    out->clear();
    for (const json& s : *v) {
      // Elements before the misfit are already in *out, so the list is usable only once error()
      // has been found empty.
      if (!s.is_string()) return Fail(key, "a list of strings");
      out->push_back(s.get<std::string>());
    }
  }
  // An array of objects, or an object.
  const json* Array(const char* key) {
    const json* v = Find(key);
    if (v != nullptr && !v->is_array()) Fail(key, "a list");
    // Null stands both for an absent key and for one of the wrong type; only error() tells them
    // apart.
    return v != nullptr && v->is_array() ? v : nullptr;
  }
  const json* Object(const char* key) {
    const json* v = Find(key);
    if (v != nullptr && !v->is_object()) Fail(key, "an object");
    return v != nullptr && v->is_object() ? v : nullptr;
  }
  // With where_ "endpoints[0]", the key "peers" gives "endpoints[0].peers"; at the top level,
  // where where_ is empty, the key stands alone without a dot.
  std::string Where(const char* key) const {
    return StrCat(where_, where_.empty() ? "" : ".", key);
  }

 private:
  const json* Find(const char* key) const {
    // After a failure every later key looks absent, so the remaining reads do nothing and the
    // first error is the one reported.
    if (error_) return nullptr;
    auto it = o_.find(key);
    if (it == o_.end() || it->is_null()) return nullptr;
    return &*it;
  }
  void Fail(const char* key, std::string_view expected) {
    if (!error_) error_ = MakeError(kOptionsInvalid, StrCat(Where(key), ": expected ", expected));
  }

  const json& o_;
  std::string where_;
  Error error_;
};

Error Refuse(std::string text) { return MakeError(kOptionsInvalid, std::move(text)); }

// Each element of `list` must be an object; `read` takes (reader, index).
template <class F>
Error EachObject(const json& list, std::string_view name, F read) {
  for (std::size_t i = 0; i < list.size(); ++i) {
    std::string where = StrCat(name, "[", i, "]");
    if (!list[i].is_object()) return Refuse(StrCat(where, ": expected an object"));
    Reader r(list[i], where);
    if (Error err = read(r, i)) return err;
    // Catches misfits that the callback did not return itself; the callback for peers relies on
    // this.
    if (Error err = r.error()) return err;
  }
  return {};
}

}  // namespace

Result<Options> ParseOptions(std::string_view document) {
  auto doc = ParseJson(document);
  if (!doc) return Refuse(StrCat("decode config: ", doc.error().text()));
  if (!doc->is_object()) return Refuse("decode config: expected one JSON object");
  Options out;
  Reader top(*doc, "");
  const json* inbounds = top.Array("inbounds");
  const json* outbounds = top.Array("outbounds");
  const json* endpoints = top.Array("endpoints");
  const json* dns = top.Object("dns");
  const json* route = top.Object("route");
  const json* experimental = top.Object("experimental");
  // Must come before the pointers are used: until then a null could also mean a section of the
  // wrong type. The pointers lead into doc, which lives until the function returns.
  if (Error err = top.error()) return err;
  // Only the presence of the dns object is recorded; its contents are not read.
  out.has_dns = dns != nullptr;

  if (inbounds != nullptr) {
    Error err = EachObject(*inbounds, "inbounds", [&](Reader& r, std::size_t i) -> Error {
      InboundOptions in;
      r.String("type", &in.type);
      r.String("tag", &in.tag);
      r.String("interface_name", &in.interface_name);
      r.Strings("address", &in.address);
      r.Bool("auto_route", &in.auto_route);
      r.Strings("route_exclude_address", &in.route_exclude_address);
      // Checked before the type, so that a "type" of 5 is reported as a misfit and not as an
      // unknown empty type.
      if (Error e = r.error()) return e;
      if (!Known(kInboundTypes, in.type)) {
        return Refuse(StrCat("inbounds[", i, "]: unknown inbound type: ", in.type));
      }
      out.inbounds.push_back(std::move(in));
      return {};
    });
    if (err) return err;
  }
  if (outbounds != nullptr) {
    Error err = EachObject(*outbounds, "outbounds", [&](Reader& r, std::size_t i) -> Error {
      OutboundOptions ob;
      r.String("type", &ob.type);
      r.String("tag", &ob.tag);
      r.String("server", &ob.server);
      r.Port("server_port", &ob.server_port);
      r.Strings("server_ports", &ob.server_ports);
      r.Strings("outbounds", &ob.outbounds);
      r.String("default", &ob.default_member);
      r.String("username", &ob.username);
      r.String("password", &ob.password);
      r.String("version", &ob.version);
      r.String("method", &ob.method);
      if (Error e = r.error()) return e;
      if (!Known(kOutboundTypes, ob.type)) {
        return Refuse(StrCat("outbounds[", i, "]: unknown outbound type: ", ob.type));
      }
      out.outbounds.push_back(std::move(ob));
      return {};
    });
    if (err) return err;
  }
  if (endpoints != nullptr) {
    Error err = EachObject(*endpoints, "endpoints", [&](Reader& r, std::size_t i) -> Error {
      EndpointOptions ep;
      r.String("type", &ep.type);
      r.String("tag", &ep.tag);
      // The list is fetched before the error check so that a "peers" of the wrong type is caught
      // there, not taken for an endpoint without peers.
      const json* peers = r.Array("peers");
      if (Error e = r.error()) return e;
      if (!Known(kEndpointTypes, ep.type)) {
        return Refuse(StrCat("endpoints[", i, "]: unknown endpoint type: ", ep.type));
      }
      if (peers != nullptr) {
        // Where passes the parent's path on, so a bad port in the second peer of the first
        // endpoint is reported at endpoints[0].peers[1].port.
        Error e = EachObject(*peers, r.Where("peers"), [&](Reader& p, std::size_t) -> Error {
          PeerOptions peer;
          p.String("address", &peer.address);
          p.Port("port", &peer.port);
          // Pushed even when a read failed: EachObject then returns the error, and ep is dropped
          // with its peers.
          ep.peers.push_back(std::move(peer));
          return {};
        });
        if (e) return e;
      }
      out.endpoints.push_back(std::move(ep));
      return {};
    });
    if (err) return err;
  }
  if (route != nullptr) {
    Reader r(*route, "route");
    r.String("final", &out.route_final);
    if (Error err = r.error()) return err;
  }
  if (experimental != nullptr) {
    Reader r(*experimental, "experimental");
    if (const json* clash = r.Object("clash_api")) {
      Reader c(*clash, "experimental.clash_api");
      ClashApiOptions api;
      c.String("external_controller", &api.external_controller);
      c.String("secret", &api.secret);
      if (Error err = c.error()) return err;
      // Set even when the object is empty, so {} still counts as a configured API with empty
      // strings.
      out.clash_api = std::move(api);
    }
    // A clash_api that is not an object skips the block above and is reported here.
    if (Error err = r.error()) return err;
  }

  // Outbounds and endpoints share one tag space; an empty tag counts as
  // untagged.
  std::set<std::string> tags;
  // insert gives false in .second when the tag is already present. All outbounds and endpoints are
  // entered before any reference is checked, so a selector may name one that stands later in the
  // document.
  for (const OutboundOptions& ob : out.outbounds) {
    if (!ob.tag.empty() && !tags.insert(ob.tag).second) {
      return Refuse(StrCat("duplicate outbound/endpoint tag: ", ob.tag));
    }
  }
  for (const EndpointOptions& ep : out.endpoints) {
    if (!ep.tag.empty() && !tags.insert(ep.tag).second) {
      return Refuse(StrCat("duplicate outbound/endpoint tag: ", ep.tag));
    }
  }
  for (const OutboundOptions& ob : out.outbounds) {
    if (ob.type != "selector") continue;
    for (const std::string& member : ob.outbounds) {
      // An empty member name is refused as well, since untagged entries never enter the set.
      if (!tags.contains(member)) {
        return Refuse(StrCat("selector[", ob.tag, "]: outbound not found: ", member));
      }
    }
    // The default must be one of the selector's own members; a tag that exists elsewhere is not
    // enough. With members a and b, a default of c is refused even if c is an outbound.
    if (!ob.default_member.empty() && std::find(ob.outbounds.begin(), ob.outbounds.end(),
                                                ob.default_member) == ob.outbounds.end()) {
      return Refuse(
          StrCat("selector[", ob.tag, "]: default outbound not found: ", ob.default_member));
    }
  }
  // An empty final is accepted here and left for the user of the options to interpret.
  if (!out.route_final.empty() && !tags.contains(out.route_final)) {
    return Refuse(StrCat("route: final outbound not found: ", out.route_final));
  }
  return out;
}

}  // namespace vx::proxyengine
