#include "vx-engine/credentials/credentials_json.h"

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "base/text.h"
#include "vx-engine/credentials/credentials_errors.h"
#include "vx-engine/credentials/field_rules.h"
#include "vx-engine/credentials/wipe.h"

namespace vx::cmd {
namespace {

Error JsonError(std::string text) { return MakeError(kCredentialsJsonInvalid, std::move(text)); }
Error Invalid() { return JsonError("credentials JSON is invalid"); }

// A cursor over the bytes with the JSON grammar's pieces. Each Scan
// consumes its token and reports whether it was well formed. Texts are
// decoded into strings that hold the whole input from the start, so that
// no growing leaves a copy behind in freed memory.
class Tokens {
 public:
  explicit Tokens(std::string_view bytes) : s_(bytes) { discard_.reserve(s_.size()); }
  ~Tokens() { WipeString(discard_); }
  Tokens(const Tokens&) = delete;
  Tokens& operator=(const Tokens&) = delete;

  std::size_t size() const { return s_.size(); }

  void SkipSpace() {
    while (pos_ < s_.size() &&
           (s_[pos_] == ' ' || s_[pos_] == '\t' || s_[pos_] == '\n' || s_[pos_] == '\r')) {
      ++pos_;
    }
  }
  bool AtEnd() const { return pos_ >= s_.size(); }
  // The next byte, or NUL at the end (which no token starts with).
  char Peek() const { return AtEnd() ? '\0' : s_[pos_]; }
  bool Take(char c) {
    if (Peek() != c || AtEnd()) return false;
    ++pos_;
    return true;
  }

  // A string, its text decoded into *out (appended).
  bool ScanString(std::string* out) {
    if (!Take('"')) return false;
    while (!AtEnd()) {
      unsigned char c = static_cast<unsigned char>(s_[pos_]);
      if (c == '"') {
        ++pos_;
        return true;
      }
      if (c < 0x20) return false;
      if (c == '\\') {
        ++pos_;
        if (!ScanEscape(out)) return false;
        continue;
      }
      DecodedRune d = DecodeRune(s_.substr(pos_));
      if (d.size == 1 && c >= 0x80) return false;  // not UTF-8
      out->append(s_.substr(pos_, d.size));
      pos_ += d.size;
    }
    return false;
  }

  bool ScanNumber() {
    Take('-');
    // A leading zero stands alone.
    if (!Take('0') && !ScanDigits()) return false;
    if (Take('.') && !ScanDigits()) return false;
    if (Take('e') || Take('E')) {
      if (!Take('+')) Take('-');
      if (!ScanDigits()) return false;
    }
    return true;
  }

  // "true", "false" or "null"; which one in *word.
  bool ScanLiteral(std::string_view* word) {
    for (std::string_view w : {"true", "false", "null"}) {
      if (s_.substr(pos_).starts_with(w)) {
        pos_ += w.size();
        *word = w;
        return true;
      }
    }
    return false;
  }

  bool ScanScalar() {
    char c = Peek();
    if (c == '"') {
      bool ok = ScanString(&discard_);
      WipeString(discard_);
      return ok;
    }
    if (c == '-' || (c >= '0' && c <= '9')) return ScanNumber();
    std::string_view word;
    return ScanLiteral(&word);
  }

  // One whole value of any kind, nested ones walked without recursion.
  bool SkipValue() {
    std::vector<char> open;  // the closing bracket of each open container
    for (;;) {
      // A value is due.
      SkipSpace();
      if (Take('{') || Take('[')) {
        char close = s_[pos_ - 1] == '{' ? '}' : ']';
        SkipSpace();
        if (!Take(close)) {
          open.push_back(close);
          if (close == '}' && !ScanKeyAndColon()) return false;
          continue;  // its first value
        }
      } else if (!ScanScalar()) {
        return false;
      }
      // A value is complete: a comma leads to the next, brackets close.
      for (;;) {
        if (open.empty()) return true;
        SkipSpace();
        if (Take(',')) {
          if (open.back() == '}') {
            SkipSpace();
            if (!ScanKeyAndColon()) return false;
          }
          break;
        }
        if (!Take(open.back())) return false;
        open.pop_back();
      }
    }
  }

 private:
  bool ScanDigits() {
    std::size_t start = pos_;
    while (pos_ < s_.size() && s_[pos_] >= '0' && s_[pos_] <= '9') ++pos_;
    return pos_ > start;
  }

  bool ScanKeyAndColon() {
    bool ok = ScanString(&discard_);
    WipeString(discard_);
    if (!ok) return false;
    SkipSpace();
    return Take(':');
  }

  std::optional<std::uint32_t> ScanHex4() {
    if (s_.size() - pos_ < 4) return std::nullopt;
    std::uint32_t v = 0;
    for (int i = 0; i < 4; ++i) {
      char c = s_[pos_ + i];
      std::uint32_t digit;
      if (c >= '0' && c <= '9') {
        digit = static_cast<std::uint32_t>(c - '0');
      } else if (c >= 'a' && c <= 'f') {
        digit = static_cast<std::uint32_t>(c - 'a' + 10);
      } else if (c >= 'A' && c <= 'F') {
        digit = static_cast<std::uint32_t>(c - 'A' + 10);
      } else {
        return std::nullopt;
      }
      v = v * 16 + digit;
    }
    pos_ += 4;
    return v;
  }

  // After the backslash.
  bool ScanEscape(std::string* out) {
    if (AtEnd()) return false;
    char c = s_[pos_++];
    switch (c) {
      case '"':
      case '\\':
      case '/':
        out->push_back(c);
        return true;
      case 'b':
        out->push_back('\b');
        return true;
      case 'f':
        out->push_back('\f');
        return true;
      case 'n':
        out->push_back('\n');
        return true;
      case 'r':
        out->push_back('\r');
        return true;
      case 't':
        out->push_back('\t');
        return true;
      case 'u':
        break;
      default:
        return false;
    }
    auto unit = ScanHex4();
    if (!unit) return false;
    char32_t rune = *unit;
    if (rune >= 0xDC00 && rune <= 0xDFFF) return false;  // a low half alone
    if (rune >= 0xD800 && rune <= 0xDBFF) {
      // A high half must come with its low half, or the text would change.
      if (!Take('\\') || !Take('u')) return false;
      auto low = ScanHex4();
      if (!low || *low < 0xDC00 || *low > 0xDFFF) return false;
      rune = 0x10000 + ((rune - 0xD800) << 10) + (*low - 0xDC00);
    }
    AppendUtf8(*out, rune);
    return true;
  }

  std::string_view s_;
  std::size_t pos_ = 0;
  std::string discard_;  // texts read only to be passed over
};

// Where each known key's text and presence go.
struct Field {
  std::string_view key;
  std::string CredentialValues::*text;
  bool CredentialValues::*present;
  Error (*rule)(std::string_view);
};
constexpr std::array<Field, 3> kFields = {{
    {"machineId", &CredentialValues::machine_id, &CredentialValues::has_machine_id,
     &ValidateMachineID},
    {"ssid", &CredentialValues::ssid, &CredentialValues::has_ssid, &ValidateCredentialSSID},
    {"password", &CredentialValues::password, &CredentialValues::has_password,
     &ValidateCredentialPassword},
}};

// The first token decides whether there is an object at all.
Error CheckObjectStart(Tokens& t) {
  t.SkipSpace();
  if (t.Take('{')) return {};
  if (t.Peek() == '[' || t.ScanScalar()) return JsonError("credentials JSON must be one object");
  return Invalid();
}

// One member after its key: its value as text (null as empty), checked by
// its field's rule and stored.
class MemberReader {
 public:
  MemberReader(Tokens& t, CredentialValues& values) : t_(t), values_(values) {
    key_.reserve(t.size());
    text_.reserve(t.size());
  }
  ~MemberReader() {
    WipeString(key_);
    WipeString(text_);
    for (std::string& k : seen_) WipeString(k);
  }

  // Reads `"key": value`.
  Error Read() {
    WipeString(key_);
    WipeString(text_);
    if (!t_.ScanString(&key_)) return Invalid();
    for (const std::string& k : seen_) {
      if (k == key_) return JsonError("credentials JSON contains a duplicate field");
    }
    seen_.push_back(key_);
    t_.SkipSpace();
    if (!t_.Take(':')) return Invalid();
    t_.SkipSpace();
    if (Error err = ReadText()) return err;
    for (const Field& f : kFields) {
      if (key_ != f.key) continue;
      if (Error err = f.rule(text_)) return err;
      values_.*f.text = text_;
      values_.*f.present = true;
      return {};
    }
    return JsonError("credentials JSON contains an unknown field");
  }

 private:
  Error ReadText() {
    if (t_.Peek() == '"') return t_.ScanString(&text_) ? Error() : Invalid();
    std::string_view word;
    if (t_.Peek() == 'n' && t_.ScanLiteral(&word) && word == "null") return {};
    if (!t_.SkipValue()) return Invalid();
    return JsonError("credentials JSON fields must be strings");
  }

  Tokens& t_;
  CredentialValues& values_;
  std::string key_;
  std::string text_;
  std::vector<std::string> seen_;
};

}  // namespace

Result<CredentialValues> DecodeCredentialValues(std::string_view bytes) {
  Tokens t(bytes);
  if (Error err = CheckObjectStart(t)) return err;
  CredentialValues values;
  {
    MemberReader member(t, values);
    t.SkipSpace();
    if (!t.Take('}')) {
      for (;;) {
        if (Error err = member.Read()) return err;
        t.SkipSpace();
        if (t.Take('}')) break;
        if (!t.Take(',')) return Invalid();
        t.SkipSpace();
      }
    }
  }
  t.SkipSpace();
  if (!t.AtEnd()) return JsonError("credentials JSON has trailing data");
  if (!values.has_machine_id && !values.has_ssid && !values.has_password) {
    return JsonError("credentials JSON must contain machineId, ssid, or password");
  }
  return values;
}

}  // namespace vx::cmd
