// The proxy engine's configuration document, which comes from a server.
// Beyond "no crash": no exception leaves ParseOptions, and a document it
// accepts holds only what it claims to check (ports in range and as
// written, known types, unique tags, selector members and the final route
// that name a tag), and the options written back as a document parse to
// the same options.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "base/json.h"
#include "fuzz_check.h"
#include "proxyengine/options.h"

namespace {

using nlohmann::json;
using vx::proxyengine::Options;

// The port as the document wrote it, which must be an integer in range
// when the parse succeeded.
void CheckPort(const json& object, const char* key, uint16_t parsed) {
  // A missing key and an explicit null are treated alike, and both must leave the parsed port at
  // 0.
  auto it = object.find(key);
  if (it == object.end() || it->is_null()) {
    FUZZ_CHECK(parsed == 0);
    return;
  }
  FUZZ_CHECK(it->is_number_integer());
  // The value is compared in its own 64-bit type, so a narrowed port cannot pass. For example,
  // 65536 cut to 16 bits would be 0, but the wide value fails the range check first.
  if (it->is_number_unsigned()) {
    FUZZ_CHECK(it->get<uint64_t>() <= 65535);
    FUZZ_CHECK(it->get<uint64_t>() == parsed);
  } else {
    // This branch takes integers stored as signed, where a value such as -1 fails the lower bound.
    FUZZ_CHECK(it->get<int64_t>() >= 0 && it->get<int64_t>() <= 65535);
    FUZZ_CHECK(it->get<int64_t>() == parsed);
  }
}

// Starts from an explicit array because a default json is null. An empty list is therefore written
// as [] and not as null.
json Strings(const std::vector<std::string>& list) {
  json out = json::array();
  for (const std::string& s : list) out.push_back(s);
  return out;
}

// The options as a document in the service's shape.
std::string Write(const Options& o) {
  json doc = json::object();
  json& inbounds = doc["inbounds"] = json::array();
  for (const auto& in : o.inbounds) {
    // A braced list of pairs that each start with a string becomes a JSON object. Each field is
    // written, even when empty or false, so ParseOptions has to read such values back to the same
    // options.
    inbounds.push_back({{"type", in.type},
                        {"tag", in.tag},
                        {"interface_name", in.interface_name},
                        {"address", Strings(in.address)},
                        {"auto_route", in.auto_route},
                        {"route_exclude_address", Strings(in.route_exclude_address)}});
  }
  json& outbounds = doc["outbounds"] = json::array();
  for (const auto& ob : o.outbounds) {
    // An absent port is held as 0 and written as the number 0, so the second parse has to accept 0
    // and return it.
    outbounds.push_back({{"type", ob.type},
                         {"tag", ob.tag},
                         {"server", ob.server},
                         {"server_port", ob.server_port},
                         {"server_ports", Strings(ob.server_ports)},
                         {"outbounds", Strings(ob.outbounds)},
                         {"default", ob.default_member},
                         {"username", ob.username},
                         {"password", ob.password},
                         {"version", ob.version},
                         {"method", ob.method}});
  }
  json& endpoints = doc["endpoints"] = json::array();
  for (const auto& ep : o.endpoints) {
    json peers = json::array();
    for (const auto& p : ep.peers) peers.push_back({{"address", p.address}, {"port", p.port}});
    endpoints.push_back({{"type", ep.type}, {"tag", ep.tag}, {"peers", peers}});
  }
  // Of the DNS section only its presence is written and compared, so an empty object is enough to
  // bring has_dns back.
  if (o.has_dns) doc["dns"] = json::object();
  doc["route"] = {{"final", o.route_final}};
  // The key is written only when the section exists, because Same also compares whether clash_api
  // is set. Indexing "experimental" creates that object on the way.
  if (o.clash_api) {
    doc["experimental"]["clash_api"] = {{"external_controller", o.clash_api->external_controller},
                                        {"secret", o.clash_api->secret}};
  }
  return vx::DumpJson(doc);
}

// Compares field by field. A new field in Options needs a line here and one in Write, or its round
// trip goes untested. The list sizes are compared first, so the loops can use an index from a on
// b.
bool Same(const Options& a, const Options& b) {
  if (a.inbounds.size() != b.inbounds.size() || a.outbounds.size() != b.outbounds.size() ||
      a.endpoints.size() != b.endpoints.size() || a.has_dns != b.has_dns ||
      a.route_final != b.route_final || a.clash_api.has_value() != b.clash_api.has_value()) {
    return false;
  }
  for (size_t i = 0; i < a.inbounds.size(); ++i) {
    const auto &x = a.inbounds[i], &y = b.inbounds[i];
    if (x.type != y.type || x.tag != y.tag || x.interface_name != y.interface_name ||
        x.address != y.address || x.auto_route != y.auto_route ||
        x.route_exclude_address != y.route_exclude_address) {
      return false;
    }
  }
  for (size_t i = 0; i < a.outbounds.size(); ++i) {
    const auto &x = a.outbounds[i], &y = b.outbounds[i];
    if (x.type != y.type || x.tag != y.tag || x.server != y.server ||
        x.server_port != y.server_port || x.server_ports != y.server_ports ||
        x.outbounds != y.outbounds || x.default_member != y.default_member ||
        x.username != y.username || x.password != y.password || x.version != y.version ||
        x.method != y.method) {
      return false;
    }
  }
  for (size_t i = 0; i < a.endpoints.size(); ++i) {
    const auto &x = a.endpoints[i], &y = b.endpoints[i];
    // The peer counts must match before the inner loop indexes both lists.
    if (x.type != y.type || x.tag != y.tag || x.peers.size() != y.peers.size()) return false;
    for (size_t j = 0; j < x.peers.size(); ++j) {
      if (x.peers[j].address != y.peers[j].address || x.peers[j].port != y.peers[j].port) {
        return false;
      }
    }
  }
  // Both sides are known to agree on presence by now, so testing a is enough before b is
  // dereferenced.
  if (a.clash_api && (a.clash_api->external_controller != b.clash_api->external_controller ||
                      a.clash_api->secret != b.clash_api->secret)) {
    return false;
  }
  return true;
}

// Holds the options against the raw document, which must be a JSON object. The order matters:
// outbounds and endpoints fill the tag set first, and references are checked last, so a selector
// may name an outbound that comes later or an endpoint.
void CheckAccepted(const json& doc, const Options& o) {
  std::set<std::string> tags;
  // Returns nullptr for a missing or null list, which the count checks below take as zero entries.
  auto list = [&](const char* key) -> const json* {
    auto it = doc.find(key);
    return it == doc.end() || it->is_null() ? nullptr : &*it;
  };
  const json* outbounds = list("outbounds");
  // Entries must match one to one and in order. This check also guards the loop: with no list in
  // the document there are no parsed entries, so the null pointer is never dereferenced.
  FUZZ_CHECK(o.outbounds.size() == (outbounds == nullptr ? 0 : outbounds->size()));
  for (size_t i = 0; i < o.outbounds.size(); ++i) {
    CheckPort((*outbounds)[i], "server_port", o.outbounds[i].server_port);
    FUZZ_CHECK(!o.outbounds[i].type.empty());
    // The insert reports false for a tag already seen. Entries without a tag are skipped, so
    // several of them may coexist.
    if (!o.outbounds[i].tag.empty()) FUZZ_CHECK(tags.insert(o.outbounds[i].tag).second);
  }
  const json* endpoints = list("endpoints");
  FUZZ_CHECK(o.endpoints.size() == (endpoints == nullptr ? 0 : endpoints->size()));
  for (size_t i = 0; i < o.endpoints.size(); ++i) {
    FUZZ_CHECK(o.endpoints[i].type == "wireguard" || o.endpoints[i].type == "tailscale");
    // The set is shared with the outbounds, so an endpoint tagged "a" fails here if an outbound
    // already has that tag.
    if (!o.endpoints[i].tag.empty()) FUZZ_CHECK(tags.insert(o.endpoints[i].tag).second);
    auto peers = (*endpoints)[i].find("peers");
    // Missing and null peers both count as 0, and then the loop below does not touch the iterator.
    const size_t written = peers == (*endpoints)[i].end() || peers->is_null() ? 0 : peers->size();
    FUZZ_CHECK(o.endpoints[i].peers.size() == written);
    for (size_t j = 0; j < written; ++j) {
      CheckPort((*peers)[j], "port", o.endpoints[i].peers[j].port);
    }
  }
  // Only the number of inbounds is compared. Their tags stay out of the set, so a selector member
  // or final route that matches nothing but an inbound tag fails the checks below.
  const json* inbounds = list("inbounds");
  FUZZ_CHECK(o.inbounds.size() == (inbounds == nullptr ? 0 : inbounds->size()));
  for (const auto& ob : o.outbounds) {
    if (ob.type != "selector") continue;
    for (const auto& member : ob.outbounds) FUZZ_CHECK(tags.contains(member));
    // The default has to be in this selector's own member list. Being a known tag elsewhere is not
    // enough.
    if (!ob.default_member.empty()) {
      FUZZ_CHECK(std::find(ob.outbounds.begin(), ob.outbounds.end(), ob.default_member) !=
                 ob.outbounds.end());
    }
  }
  if (!o.route_final.empty()) FUZZ_CHECK(tags.contains(o.route_final));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // The input has no terminating zero, so its length travels with it in the view.
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  try {
    auto options = vx::proxyengine::ParseOptions(text);
    // A refusal is a normal outcome, but it must carry this one code.
    if (!options.ok()) {
      FUZZ_CHECK(options.error().code() == vx::proxyengine::kOptionsInvalid);
      return 0;
    }
    // The same text is parsed again as plain JSON, to get the values as written. Text that
    // ParseOptions accepts must therefore also be an object to ParseJson.
    auto doc = vx::ParseJson(text);
    FUZZ_CHECK(doc.ok() && doc->is_object());
    CheckAccepted(*doc, *options);
    auto again = vx::proxyengine::ParseOptions(Write(*options));
    FUZZ_CHECK(again.ok());
    FUZZ_CHECK(Same(*options, *again));
  } catch (...) {
    // Failed checks trap by themselves and do not throw. What arrives here is an exception from
    // the parsers or from the JSON access in the checks above.
    __builtin_trap();
  }
  return 0;
}
