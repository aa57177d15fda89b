/*
 * Builds the control page from its parts and turns the result into a C++ source. AssemblePage
 * drives the work: it checks the faces and writes their style rules, fills the placeholders in a
 * fixed order, refuses leftovers and outside references, and converts the line ends last.
 * BytesSource then takes the finished document. No call leaves state for the next, and the first
 * failure is returned in place of a document.
 */
#include "api/page/generator/page_assembly.h"

#include <re2/re2.h>

#include <cstdio>
#include <nlohmann/json.hpp>
#include <utility>
#include <vector>

#include "base/base64.h"
#include "base/strcat.h"

namespace vx::api::page {
namespace {

// A WOFF2 file starts with its signature "wOF2".
bool IsWoff2(std::string_view bytes) { return bytes.size() > 48 && bytes.substr(0, 4) == "wOF2"; }

// The font goes into the rule as base64, so the rule meets the demand of CheckOnlyDataReferences
// for data URLs.
std::string FaceRule(int weight, std::string_view woff2) {
  return StrCat("@font-face {\n  font-family: \"Chakra Petch\";\n  font-style: normal;\n",
                "  font-display: block;\n  font-weight: ", std::to_string(weight),
                ";\n  src: url(\"data:font/woff2;base64,", Base64Encode(woff2),
                "\") format(\"woff2\");\n}\n");
}

// Replaces the one occurrence of `key`; none or several is an error.
Error ReplaceOnce(std::string& text, std::string_view key, std::string_view value) {
  size_t at = text.find(key);
  if (at == std::string::npos) {
    return MakeError(kPagePlaceholder, StrCat("placeholder ", key, " missing"));
  }
  // The second search comes before the replacement, so on an error the text is unchanged and a key
  // inside the value is not counted.
  if (text.find(key, at + key.size()) != std::string::npos) {
    return MakeError(kPagePlaceholder, StrCat("placeholder ", key, " appears twice"));
  }
  text.replace(at, key.size(), value);
  return {};
}

// Replaces every occurrence; at least one must be there.
Error ReplaceAll(std::string& text, std::string_view key, std::string_view value) {
  size_t at = text.find(key);
  if (at == std::string::npos) {
    return MakeError(kPagePlaceholder, StrCat("placeholder ", key, " missing"));
  }
  while (at != std::string::npos) {
    text.replace(at, key.size(), value);
    // The search goes on behind the inserted value; a value holding the key would otherwise be
    // replaced without end.
    at = text.find(key, at + value.size());
  }
  return {};
}

int LineOf(std::string_view text, size_t offset) {
  int line = 1;
  for (size_t i = 0; i < offset && i < text.size(); ++i) line += text[i] == '\n';
  return line;
}

}  // namespace

std::string ToCrlf(std::string_view text) {
  std::string out;
  out.reserve(text.size() + text.size() / 32);
  for (size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (c == '\r') {
      // A CR LF pair counts as one line end, so text that is already CRLF comes out unchanged.
      if (i + 1 < text.size() && text[i + 1] == '\n') ++i;
      out += "\r\n";
    } else if (c == '\n') {
      out += "\r\n";
    } else {
      out += c;
    }
  }
  return out;
}

// The literal brings its own quotes, so its placeholder stands in the script without any. Bytes
// that are not UTF-8 become U+FFFD, where the library's default would throw.
std::string ScriptStringLiteral(std::string_view text) {
  // A JSON string is a script string literal; "<", ">" and "&" can only
  // stand inside it, so escaping them everywhere is safe.
  std::string json = nlohmann::json(std::string(text))
                         .dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
  std::string out;
  out.reserve(json.size());
  for (char c : json) {
    if (c == '<') {
      out += "\\u003c";
    } else if (c == '>') {
      out += "\\u003e";
    } else if (c == '&') {
      out += "\\u0026";
    } else {
      out += c;
    }
  }
  return out;
}

std::string MarkupText(std::string_view text) {
  std::string out;
  // One pass over the input means that the '&' of a reference just written is not escaped again.
  // UTF-8 text passes unchanged, since its multi-byte characters hold no ASCII bytes.
  for (char c : text) {
    switch (c) {
      case '&':
        out += "&amp;";
        break;
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      case '"':
        out += "&quot;";
        break;
      case '\'':
        out += "&#39;";
        break;
      default:
        out += c;
    }
  }
  return out;
}

// The patterns search plain text and know nothing of markup or script, so an assignment like
// img.src = name is refused too. A name such as data-src is passed over, because the character
// before src may not be a hyphen.
Error CheckOnlyDataReferences(std::string_view document) {
  // An attribute src= or href= (quoted or not), url( and @import, each
  // with what follows up to its target's first characters.
  static const RE2 kAttr(R"((?i)(?:^|[^A-Za-z0-9_$-])((?:src|href)\s*=\s*["']?\s*)([^"'\s>]*))");
  static const RE2 kUrl(R"((?i)(url\(\s*["']?\s*)([^"')\s]*))");
  static const RE2 kImport(R"((?i)(@import\s*(?:url\(\s*)?["']?\s*)([^"')\s;]*))");
  struct Rule {
    const RE2* re;
    std::string_view what;
  };
  // Each rule scans the whole document before the next starts, so a bad attribute is reported
  // ahead of a bad url() on an earlier line.
  for (const Rule& rule :
       {Rule{&kAttr, "attribute"}, Rule{&kUrl, "url()"}, Rule{&kImport, "@import"}}) {
    re2::StringPiece rest(document.data(), document.size());
    re2::StringPiece lead, target;
    while (RE2::FindAndConsume(&rest, *rule.re, &lead, &target)) {
      // Five characters are enough to compare, and "DATA:" passes as well. An empty target, as in
      // src="", does not match and is refused.
      std::string lower(target.substr(0, 5).as_string());
      for (char& c : lower) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
      if (lower != "data:") {
        // The match points into the document itself, so the difference of the two pointers is its
        // offset.
        size_t offset = static_cast<size_t>(lead.data() - document.data());
        return MakeError(
            kPageExternalReference,
            StrCat("line ", std::to_string(LineOf(document, offset)), ": ", rule.what, " \"",
                   lead.as_string(), target.as_string(), "\" is not a data URL"));
      }
    }
  }
  return {};
}

Result<std::string> AssemblePage(const PageInputs& in) {
  const std::pair<int, const std::string*> faces[] = {
      {500, &in.face500}, {600, &in.face600}, {700, &in.face700}};
  std::string face_rules;
  for (const auto& [weight, bytes] : faces) {
    if (!IsWoff2(*bytes)) {
      return MakeError(kPageBadFace,
                       StrCat("the face of weight ", std::to_string(weight), " is not WOFF2"));
    }
    face_rules += FaceRule(weight, *bytes);
  }
  std::string doc = in.document;
  // The style and script first: the placeholders they hold are filled next.
  if (Error err = ReplaceOnce(doc, "{{STYLE}}", StrCat(face_rules, in.style))) return err;
  if (Error err = ReplaceOnce(doc, "{{SCRIPT}}", in.script)) return err;
  if (Error err = ReplaceOnce(doc, "{{SERVICE_SITE}}", ScriptStringLiteral(in.service_site))) {
    return err;
  }
  if (Error err = ReplaceOnce(doc, "{{DEFAULT_PASS}}", ScriptStringLiteral(in.default_pass))) {
    return err;
  }
  if (Error err = ReplaceOnce(doc, "{{VERSION_LITERAL}}", ScriptStringLiteral(in.version))) {
    return err;
  }
  // The closing braces are part of the key, so {{VERSION_LITERAL}} would not be hit by this one.
  if (Error err = ReplaceAll(doc, "{{VERSION}}", MarkupText(in.version))) return err;
  static const RE2 kLeft(R"((\{\{[A-Z_]+\}\}))");
  // Catches names that no step above fills, such as a misspelt one. Only capitals and underscores
  // between double braces count, so "{{x}}" may stay.
  if (std::string left; RE2::PartialMatch(doc, kLeft, &left)) {
    return MakeError(kPagePlaceholder, StrCat("placeholder ", left, " left unfilled"));
  }
  // Runs after the filling, so that style, script and inserted values are checked along with the
  // skeleton.
  if (Error err = CheckOnlyDataReferences(doc)) return err;
  return ToCrlf(doc);
}

std::string BytesSource(std::string_view document) {
  std::string out =
      "// Generated from src/api/page by the page generator: the control page's bytes.\n"
      "#include \"api/page/control_page.h\"\n\nnamespace vx::api {\nnamespace {\n\n"
      "const unsigned char kBytes[] = {\n";
  char buf[8];
  for (size_t i = 0; i < document.size(); ++i) {
    // Without the cast a byte such as 0x80 could print as a negative number. The longest entry,
    // "255,", takes five bytes with its NUL and fits the buffer.
    std::snprintf(buf, sizeof buf, "%u,", static_cast<unsigned char>(document[i]));
    out += buf;
    if (i % 32 == 31) out += '\n';
  }
  // The closing 0 keeps the array from being empty for an empty document; the view's length leaves
  // it out again by the minus 1.
  out +=
      "0};\n\n}  // namespace\n\nstd::string_view ControlPageBytes() {\n"
      "  return {reinterpret_cast<const char*>(kBytes), sizeof kBytes - 1};\n}\n\n"
      "}  // namespace vx::api\n";
  return out;
}

}  // namespace vx::api::page
