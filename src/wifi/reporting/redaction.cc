/*
 * Rewrites error text so that known secrets and things shaped like credentials are replaced before
 * the text is reported. DiagnosticErrorText gathers the text of the error and its cause and passes
 * it to RedactDiagnosticText, which runs literal replacement first, then the patterns from the
 * widest match to the narrowest, then control blanking and the cut. Each step works on the output
 * of the one before, so their order is part of the result.
 */
#include "wifi/reporting/redaction.h"

#include <re2/re2.h>

#include <algorithm>
#include <functional>

#include "base/text.h"
#include "modernhotspot/op_error.h"

namespace vx::wifi {
namespace {

// The words a credential key or flag ends in.
#define VX_CREDENTIAL_WORDS \
  "(?:pass(?:word|phrase)?s?|pwd|tokens?|secrets?|uuids?|servers?|tags?|ssids?)"
// A quoted value runs to its closing quote, spaces included; an unquoted one ends at white space,
// a comma or a semicolon.
#define VX_CREDENTIAL_VALUE "(?:\"[^\"]*\"|'[^']*'|[^\\s,;]+)"

// The key may have a prefix and quotes, as in wifi_password="a b". The pattern is built on first
// use and deliberately not deleted, so it outlives static destruction.
const re2::RE2& KeyValuePattern() {
  static const re2::RE2* re = new re2::RE2("(?i)[\"']?\\b[a-z0-9_]*" VX_CREDENTIAL_WORDS
                                           "\\b[\"']?\\s*[:=]\\s*" VX_CREDENTIAL_VALUE);
  return *re;
}

const re2::RE2& CredentialFlagPattern() {
  static const re2::RE2* re =
      new re2::RE2("(?i)--[a-z0-9_-]*" VX_CREDENTIAL_WORDS "\\s+" VX_CREDENTIAL_VALUE);
  return *re;
}

const re2::RE2& LinkPattern() {
  static const re2::RE2* re =
      new re2::RE2("(?i)\\b(?:https?|vmess|vless|trojan|hysteria2|hy2|ss|socks5?)://[^\\s]+");
  return *re;
}

const re2::RE2& BearerPattern() {
  static const re2::RE2* re = new re2::RE2("(?i)\\bbearer\\s+[A-Za-z0-9._~+/=-]+");
  return *re;
}

#undef VX_CREDENTIAL_WORDS
#undef VX_CREDENTIAL_VALUE

// Every match of `re`, left to right, replaced by what `replace` makes of
// it. None of the patterns matches the empty text.
std::string ReplaceEach(std::string_view text, const re2::RE2& re,
                        const std::function<std::string(std::string_view)>& replace) {
  std::string out;
  size_t pos = 0;
  re2::StringPiece match;
  while (pos <= text.size() && re.Match(re2::StringPiece(text.data(), text.size()), pos,
                                        text.size(), re2::RE2::UNANCHORED, &match, 1)) {
    const size_t start = static_cast<size_t>(match.data() - text.data());
    out.append(text.substr(pos, start - pos));
    out.append(replace(std::string_view(match.data(), match.size())));
    // Moving on by at least one byte guarantees that the loop ends.
    pos = start + std::max<size_t>(match.size(), 1);
    if (match.empty()) out.append(text.substr(start, 1));
  }
  if (pos < text.size()) out.append(text.substr(pos));
  return out;
}

// `what` must not be empty: find would return the same position forever. RedactDiagnosticText
// skips blank secrets before calling. Inserted text is not searched again.
std::string ReplaceAll(std::string_view text, std::string_view what, std::string_view with) {
  std::string out;
  size_t pos = 0;
  for (size_t at = text.find(what); at != std::string_view::npos; at = text.find(what, pos)) {
    out.append(text.substr(pos, at - pos));
    out.append(with);
    pos = at + what.size();
  }
  out.append(text.substr(pos));
  return out;
}

// The key and its separator stay, the value goes.
std::string RedactKeyValue(std::string_view match) {
  // The first separator ends the key, so "pwd = a:b" becomes "pwd =<redacted>".
  const size_t sep = match.find_first_of(":=");
  if (sep == std::string_view::npos) return std::string(kRedacted);
  return std::string(TrimSpace(match.substr(0, sep + 1))) + std::string(kRedacted);
}

bool IsBlankedControl(char32_t r) {
  if (r == U'\n' || r == U'\t') return false;
  return r <= 0x1F || r == 0x7F || (r >= 0x80 && r <= 0x9F);
}

std::string BlankControls(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  while (!text.empty()) {
    // Decoding is needed because the controls from 0x80 to 0x9F are code points; the same byte
    // values also occur inside ordinary multi-byte characters.
    const DecodedRune d = DecodeRune(text);
    // An invalid byte decodes as U+FFFD and is kept as it is.
    if (d.rune != kReplacementChar && IsBlankedControl(d.rune)) {
      out.push_back(' ');
    } else {
      out.append(text.substr(0, d.size));
    }
    text.remove_prefix(d.size);
  }
  return out;
}

}  // namespace

std::string TruncateDiagnosticUTF8(std::string_view text, int max_bytes) {
  if (max_bytes < 1) return "";
  return std::string(CutBytes(text, static_cast<size_t>(max_bytes)));
}

std::string RedactDiagnosticText(std::string_view text, const std::vector<std::string>& secrets) {
  std::vector<std::string> ordered = secrets;
  // With secrets "abc" and "abcdef", replacing the shorter first would turn "abcdef" into
  // "<redacted>def" and leave part of the longer one readable.
  std::stable_sort(ordered.begin(), ordered.end(),
                   [](const std::string& a, const std::string& b) { return a.size() > b.size(); });
  std::string out(text);
  for (const std::string& secret : ordered) {
    if (TrimSpace(secret).empty()) continue;
    out = ReplaceAll(out, secret, kRedacted);
  }
  out = ReplaceEach(out, LinkPattern(), [](std::string_view) { return std::string(kRedactedURL); });
  // Bearer tokens must go before key values. In "token: Bearer xyz" the key pattern would take
  // only "Bearer" as the value and leave "xyz" standing.
  out = ReplaceEach(out, BearerPattern(),
                    [](std::string_view) { return std::string(kRedactedBearer); });
  out = ReplaceEach(out, CredentialFlagPattern(),
                    [](std::string_view) { return std::string(kRedactedFlag); });
  out = ReplaceEach(out, KeyValuePattern(), RedactKeyValue);
  out = BlankControls(out);
  // The cut comes last, since cutting earlier could split a secret and leave a piece that no
  // longer matches.
  return TruncateDiagnosticUTF8(TrimSpace(out), static_cast<int>(kDiagnosticTextMaxBytes));
}

std::string DiagnosticErrorText(const Error& err, const std::vector<std::string>& secrets) {
  if (!err) return "";
  std::string text = err.text();
  if (const modernhotspot::OpError* op = modernhotspot::FirstOpError(err); op && op->cause) {
    text += "\n" + op->cause.text();
  }
  return RedactDiagnosticText(text, secrets);
}

}  // namespace vx::wifi
