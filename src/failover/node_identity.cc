/*
 * Turns node tags, server endpoints and configuration documents into short hex digests by cutting
 * a SHA-256 short. Endpoints are first brought to one spelling. Documents are parsed by Builder
 * into a tree of Nodes and written out again by Encode, so that two spellings of the same content
 * feed the hash the same bytes. TruncatedSha256 is the shared last step, so any change to the
 * normalising or encoding before it changes the resulting IDs.
 */
#include "failover/node_identity.h"

#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <variant>
#include <vector>

#include "base/digest.h"
#include "base/hex.h"
#include "base/ip_address.h"
#include "base/text.h"

namespace vx::failover {
namespace {

// `n` counts bytes of the digest, not digits: 6 gives the 12 hex digits that ValidNodeId asks for,
// and 8 gives 16. A failed digest yields an empty string, which ValidNodeId rejects.
std::string TruncatedSha256(std::string_view data, std::size_t n) {
  auto digest = Sha256(data);
  if (!digest) return "";
  return HexEncode(std::string_view(*digest).substr(0, n));
}

// A JSON value kept as the canonical text of its leaves, objects by key.
struct Node {
  std::string leaf;  // the encoded text of a scalar
  bool is_object = false;
  bool is_array = false;
  // Ordered by key, so Encode writes the members sorted whatever order they were read in:
  // {"b":1,"a":2} comes out as {"a":2,"b":1}.
  std::map<std::string, std::unique_ptr<Node>> members;
  std::vector<std::unique_ptr<Node>> items;
};

void AppendString(std::string& out, std::string_view s) {
  static constexpr char kHex[] = "0123456789abcdef";
  out.push_back('"');
  for (std::size_t i = 0; i < s.size(); ++i) {
    const unsigned char c = static_cast<unsigned char>(s[i]);
    switch (c) {
      case '"':
        out += "\\\"";
        continue;
      case '\\':
        out += "\\\\";
        continue;
      case '\n':
        out += "\\n";
        continue;
      case '\r':
        out += "\\r";
        continue;
      case '\t':
        out += "\\t";
        continue;
      default:
        break;
    }
    // Control characters and the three characters HTML treats specially.
    if (c < 0x20 || c == '<' || c == '>' || c == '&') {
      out += "\\u00";
      out.push_back(kHex[c >> 4]);
      out.push_back(kHex[c & 0xF]);
      continue;
    }
    // The line and paragraph separators, which some readers take for line ends.
    if (c == 0xE2 && i + 2 < s.size() && static_cast<unsigned char>(s[i + 1]) == 0x80 &&
        (static_cast<unsigned char>(s[i + 2]) == 0xA8 ||
         static_cast<unsigned char>(s[i + 2]) == 0xA9)) {
      // U+2028 is E2 80 A8 in UTF-8 and U+2029 is E2 80 A9. Two bytes are skipped below, and the
      // loop's own step passes the third.
      out += static_cast<unsigned char>(s[i + 2]) == 0xA8 ? "\\u2028" : "\\u2029";
      i += 2;
      continue;
    }
    out.push_back(static_cast<char>(c));
  }
  out.push_back('"');
}

// Builds the tree; numbers keep the text they were written with.
class Builder : public nlohmann::json_sax<nlohmann::json> {
 public:
  std::unique_ptr<Node> root;

  bool null() override { return Leaf("null"); }
  bool boolean(bool v) override { return Leaf(v ? "true" : "false"); }
  bool number_integer(number_integer_t v) override { return Leaf(std::to_string(v)); }
  bool number_unsigned(number_unsigned_t v) override { return Leaf(std::to_string(v)); }
  bool number_float(number_float_t, const string_t& s) override { return Leaf(s); }
  bool string(string_t& s) override {
    std::string out;
    AppendString(out, s);
    return Leaf(std::move(out));
  }
  bool binary(binary_t&) override { return false; }
  bool start_object(std::size_t) override {
    auto n = std::make_unique<Node>();
    n->is_object = true;
    return Push(std::move(n));
  }
  bool key(string_t& k) override {
    // The key and its value arrive as separate events. Place uses the key as soon as the value
    // starts, before the keys of a nested object can overwrite it.
    key_ = k;
    return true;
  }
  bool end_object() override {
    stack_.pop_back();
    return true;
  }
  bool start_array(std::size_t) override {
    auto n = std::make_unique<Node>();
    n->is_array = true;
    return Push(std::move(n));
  }
  bool end_array() override {
    stack_.pop_back();
    return true;
  }
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) override {
    return false;
  }

 private:
  bool Leaf(std::string text) {
    auto n = std::make_unique<Node>();
    n->leaf = std::move(text);
    Place(std::move(n));
    return true;
  }
  bool Push(std::unique_ptr<Node> n) {
    // The tree owns the node once Place has moved it, so the pointer is taken first and the stack
    // only borrows it. The push comes after Place, which attaches to the top of the stack and must
    // still find the parent there.
    Node* raw = n.get();
    Place(std::move(n));
    stack_.push_back(raw);
    return true;
  }
  void Place(std::unique_ptr<Node> n) {
    if (stack_.empty()) {
      root = std::move(n);
    } else if (stack_.back()->is_object) {
      stack_.back()->members[key_] = std::move(n);  // the last duplicate wins
    } else {
      stack_.back()->items.push_back(std::move(n));
    }
  }
  std::vector<Node*> stack_;
  std::string key_;
};

void Encode(const Node& n, std::string& out) {
  if (n.is_object) {
    out.push_back('{');
    bool first = true;
    for (const auto& [k, v] : n.members) {
      if (!first) out.push_back(',');
      first = false;
      AppendString(out, k);
      out.push_back(':');
      Encode(*v, out);
    }
    out.push_back('}');
  } else if (n.is_array) {
    out.push_back('[');
    for (std::size_t i = 0; i < n.items.size(); ++i) {
      if (i > 0) out.push_back(',');
      Encode(*n.items[i], out);
    }
    out.push_back(']');
  } else {
    // Builder has already quoted and escaped string leaves; a second pass through AppendString
    // would escape them twice.
    out += n.leaf;
  }
}

}  // namespace

std::string HashNodeTag(std::string_view tag) { return TruncatedSha256(tag, 6); }

std::string NormalizePhysicalServer(std::string_view server) {
  std::string_view s = TrimSpace(server);
  if (s.size() >= 2 && s.front() == '[' && s.back() == ']') s = s.substr(1, s.size() - 2);
  if (auto ip = IpAddress::Parse(s)) return ip->Unmap().ToString();
  // Only text that did not parse as an IP address gets here: "Node.Example." becomes
  // "node.example".
  if (s.ends_with('.')) s.remove_suffix(1);
  return ToLowerAscii(s);
}

std::string HashPhysicalNode(std::string_view type, std::string_view server, std::uint16_t port) {
  const std::string t = ToLowerAscii(TrimSpace(type));
  const std::string s = NormalizePhysicalServer(server);
  if (t.empty() || s.empty() || port == 0) return "";
  std::string data = t;
  // The zero bytes keep the fields apart. Without them, type "ab" with server "c" would hash the
  // same as type "a" with server "bc".
  data.push_back('\0');
  data += s;
  data.push_back('\0');
  data += std::to_string(port);
  return TruncatedSha256(data, 6);
}

bool ValidNodeId(std::string_view id) { return IsLowerHex(id, 12); }

std::string ConfigGenerationId(std::string_view config) {
  Builder builder;
  std::string text;
  bool ok = false;
  try {
    ok = nlohmann::json::sax_parse(config, &builder, nlohmann::json::input_format_t::json,
                                   /*strict=*/true) &&
         builder.root != nullptr;
  } catch (const std::exception&) {
    ok = false;
  }
  if (ok) {
    Encode(*builder.root, text);
  } else {
    // Text that does not parse still gets an ID, but one tied to its spelling: a changed space
    // inside it changes the ID.
    text = std::string(TrimSpace(config));
  }
  return TruncatedSha256(text, 8);
}

}  // namespace vx::failover
