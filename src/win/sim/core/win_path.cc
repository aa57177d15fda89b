/*
 * Splits a Windows path into its root, a drive or a server and share, and the names below it, and
 * writes these back as text. ParseWinPath works in a fixed order: it unifies the separators,
 * strips the prefix, reads the root and then resolves the remaining names one by one.
 */
#include "win/sim/core/win_path.h"

#include "win/errors.h"
#include "win/sim/core/text.h"

namespace vx::win::sim {
namespace {

bool ValidName(std::string_view name) {
  for (char c : name) {
    auto u = static_cast<unsigned char>(c);
    // Compared as a signed char, a UTF-8 byte from 0x80 up would be negative and refused as a
    // control character.
    if (u < 32) return false;
    switch (c) {
      case '<':
      case '>':
      case ':':
      case '"':
      case '|':
      case '?':
      case '*':
        return false;
      default:
        break;
    }
  }
  return true;
}

std::vector<std::string_view> Split(std::string_view s) {
  std::vector<std::string_view> out;
  std::size_t start = 0;
  // The loop runs one step past the end to collect a last name with no separator after it. Empty
  // runs are skipped: "\a\\b\" gives "a" and "b".
  for (std::size_t i = 0; i <= s.size(); ++i) {
    if (i == s.size() || s[i] == '\\') {
      if (i > start) out.push_back(s.substr(start, i - start));
      start = i + 1;
    }
  }
  return out;
}

}  // namespace

std::string WinPath::RootText() const {
  // The root ends in a backslash, so Text() puts separators only between names.
  if (unc) return "\\\\" + server + "\\" + share + "\\";
  return std::string(1, drive) + ":\\";
}

std::string WinPath::Text() const {
  std::string out = RootText();
  for (std::size_t i = 0; i < parts.size(); ++i) {
    if (i > 0) out += '\\';
    out += parts[i];
  }
  return out;
}

WinResult<WinPath> ParseWinPath(std::string_view raw) {
  if (raw.empty()) return {{}, ERROR_PATH_NOT_FOUND};
  if (raw.find('\0') != std::string_view::npos) return {{}, ERROR_INVALID_NAME};
  std::string s(raw);
  for (char& c : s) {
    if (c == '/') c = '\\';
  }
  // v only views s, while p gets copies of the names, so nothing returned refers to this local
  // text.
  std::string_view v = s;
  WinPath p;
  bool unc = false;
  // The two longer prefixes also begin with two backslashes, so they must be tested before the
  // plain UNC form.
  if (v.starts_with("\\\\?\\")) {
    v.remove_prefix(4);
    if (v.size() >= 4 && EqualsIgnoreCase(v.substr(0, 4), "UNC\\")) {
      v.remove_prefix(4);
      unc = true;
    } else if (!(v.size() >= 3 && v[1] == ':' && v[2] == '\\')) {
      return {{}, ERROR_INVALID_NAME};
    }
  } else if (v.starts_with("\\\\.\\")) {
    return {{}, ERROR_INVALID_NAME};
  } else if (v.starts_with("\\\\")) {
    v.remove_prefix(2);
    unc = true;
  }

  std::string_view rest;
  if (unc) {
    std::size_t first = v.find('\\');
    if (first == 0 || first == std::string_view::npos) return {{}, ERROR_BAD_PATHNAME};
    std::size_t second = v.find('\\', first + 1);
    p.server = std::string(v.substr(0, first));
    // For "srv\data\x", first is 3 and second is 8, so the share is the 4 characters from index 4.
    p.share = std::string(v.substr(
        first + 1, second == std::string_view::npos ? std::string_view::npos : second - first - 1));
    if (p.share.empty()) return {{}, ERROR_BAD_PATHNAME};
    if (!ValidName(p.server) || !ValidName(p.share) || p.server == "." || p.server == ".." ||
        p.share == "." || p.share == "..") {
      return {{}, ERROR_INVALID_NAME};
    }
    rest = second == std::string_view::npos ? std::string_view() : v.substr(second);
    p.unc = true;
  } else {
    char d = UpperAscii(v.empty() ? '\0' : v[0]);
    if (v.size() < 3 || d < 'A' || d > 'Z' || v[1] != ':' || v[2] != '\\') {
      return {{}, ERROR_INVALID_NAME};
    }
    p.drive = d;
    rest = v.substr(2);
  }

  for (std::string_view name : Split(rest)) {
    if (name == ".") continue;
    if (name == "..") {
      // At the root there is nothing to drop, so "C:\a\..\..\b" becomes "C:\b".
      if (!p.parts.empty()) p.parts.pop_back();
      continue;
    }
    // Names are checked as they come, so "C:\a*\..\b" is refused although ".." would have dropped
    // the bad name.
    if (!ValidName(name)) return {{}, ERROR_INVALID_NAME};
    p.parts.emplace_back(name);
  }
  return {std::move(p), 0};
}

}  // namespace vx::win::sim
