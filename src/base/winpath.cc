#include "base/winpath.h"

#include <cstddef>

#include "base/text.h"

namespace vx::winpath {
namespace {

// Whether `s` begins with `prefix`, ignoring case and treating all
// separators alike; a longer `s` must have a separator right after it.
bool HasPrefixFold(std::string_view s, std::string_view prefix) {
  if (s.size() < prefix.size()) return false;
  for (size_t i = 0; i < prefix.size(); ++i) {
    if (IsSeparator(prefix[i])) {
      if (!IsSeparator(s[i])) return false;
    } else if (ToLowerAscii(prefix[i]) != ToLowerAscii(s[i])) {
      return false;
    }
  }
  return s.size() == prefix.size() || IsSeparator(s[prefix.size()]);
}

// The length of the volume of a UNC path whose host starts at `start`:
// up to (not including) the separator after the share.
size_t UncLen(std::string_view path, size_t start) {
  int count = 0;
  for (size_t i = start; i < path.size(); ++i) {
    if (IsSeparator(path[i]) && ++count == 2) return i;
  }
  return path.size();
}

size_t VolumeNameLen(std::string_view path) {
  if (path.size() >= 2 && path[1] == ':') return 2;  // drive letter (the letter not checked)
  if (path.empty() || !IsSeparator(path[0])) return 0;
  if (HasPrefixFold(path, "\\\\.\\UNC")) return UncLen(path, 8);
  if (HasPrefixFold(path, "\\\\.") || HasPrefixFold(path, "\\\\?") || HasPrefixFold(path, "\\??")) {
    // Local or root local device path: the next element is part of the
    // volume.
    if (path.size() == 3) return 3;
    std::string_view rest = path.substr(4);
    for (size_t i = 0; i < rest.size(); ++i) {
      if (IsSeparator(rest[i])) return 4 + i;
    }
    return path.size();
  }
  if (path.size() >= 2 && IsSeparator(path[1])) return UncLen(path, 2);
  return 0;
}

// Output that stays a view of the input until it first differs from it.
class LazyBuf {
 public:
  explicit LazyBuf(std::string_view path) : path_(path) {}

  char At(size_t i) const { return copied_ ? buf_[i] : path_[i]; }
  void Append(char c) {
    if (!copied_) {
      if (w_ < path_.size() && path_[w_] == c) {
        ++w_;
        return;
      }
      buf_.assign(path_.substr(0, w_));
      copied_ = true;
    }
    buf_.resize(w_);
    buf_.push_back(c);
    ++w_;
  }
  void Prepend(std::string_view s) {
    if (!copied_) {
      buf_.assign(path_.substr(0, w_));
      copied_ = true;
    }
    buf_.resize(w_);
    buf_.insert(0, s);
    w_ += s.size();
  }
  size_t w() const { return w_; }
  void set_w(size_t w) { w_ = w; }
  bool copied() const { return copied_; }
  std::string_view View() const {
    return copied_ ? std::string_view(buf_).substr(0, w_) : path_.substr(0, w_);
  }

 private:
  std::string_view path_;
  std::string buf_;
  bool copied_ = false;
  size_t w_ = 0;
};

}  // namespace

std::string FromSlash(std::string_view path) {
  std::string out(path);
  for (char& c : out) {
    if (c == '/') c = '\\';
  }
  return out;
}

std::string VolumeName(std::string_view path) {
  return FromSlash(path.substr(0, VolumeNameLen(path)));
}

bool IsAbs(std::string_view path) {
  const size_t l = VolumeNameLen(path);
  if (l == 0) return false;
  if (IsSeparator(path[0]) && IsSeparator(path[1])) return true;  // UNC or device
  std::string_view rest = path.substr(l);
  return !rest.empty() && IsSeparator(rest[0]);
}

std::string Clean(std::string_view original) {
  const size_t vol_len = VolumeNameLen(original);
  std::string_view path = original.substr(vol_len);
  if (path.empty()) {
    if (vol_len > 1 && IsSeparator(original[0]) && IsSeparator(original[1])) {
      return FromSlash(original);  // UNC
    }
    return std::string(original) + ".";
  }
  const bool rooted = IsSeparator(path[0]);
  const size_t n = path.size();
  LazyBuf out(path);
  size_t r = 0, dotdot = 0;
  if (rooted) {
    out.Append(kSeparator);
    r = dotdot = 1;
  }
  while (r < n) {
    if (IsSeparator(path[r])) {
      ++r;  // empty element
    } else if (path[r] == '.' && (r + 1 == n || IsSeparator(path[r + 1]))) {
      ++r;  // "."
    } else if (path[r] == '.' && path[r + 1] == '.' && (r + 2 == n || IsSeparator(path[r + 2]))) {
      r += 2;  // "..": back to the previous separator
      if (out.w() > dotdot) {
        out.set_w(out.w() - 1);
        while (out.w() > dotdot && !IsSeparator(out.At(out.w()))) out.set_w(out.w() - 1);
      } else if (!rooted) {
        if (out.w() > 0) out.Append(kSeparator);
        out.Append('.');
        out.Append('.');
        dotdot = out.w();
      }
    } else {
      if ((rooted && out.w() != 1) || (!rooted && out.w() != 0)) out.Append(kSeparator);
      for (; r < n && !IsSeparator(path[r]); ++r) out.Append(path[r]);
    }
  }
  if (out.w() == 0) out.Append('.');

  // Keep a relative path relative: a first element that holds a colon
  // would otherwise read as a drive.
  if (vol_len == 0 && out.copied()) {
    std::string_view v = out.View();
    bool colon = false;
    for (char c : v) {
      if (IsSeparator(c)) break;
      if (c == ':') {
        colon = true;
        break;
      }
    }
    if (colon) {
      out.Prepend(".\\");
    } else if (v.size() >= 3 && IsSeparator(v[0]) && v[1] == '?' && v[2] == '?') {
      out.Prepend("\\.");
    }
  }
  std::string result(original.substr(0, vol_len));
  result.append(out.View());
  return FromSlash(result);
}

std::string Join(std::initializer_list<std::string_view> elems) {
  std::string b;
  char last = 0;
  for (std::string_view e : elems) {
    if (b.empty()) {
      // The first non-empty element as it is.
    } else if (IsSeparator(last)) {
      // No UNC path out of non-UNC elements: drop leading separators.
      while (!e.empty() && IsSeparator(e[0])) e.remove_prefix(1);
      // "\" + "??" would make a root local device path.
      if (b.size() == 1 && HasPrefixFold(e, "??")) b.append(".\\");
    } else if (last == ':') {
      // "C:" + "f" stays relative to drive C's folder: no separator.
    } else {
      b.push_back(kSeparator);
      last = kSeparator;
    }
    if (!e.empty()) {
      b.append(e);
      last = e.back();
    }
  }
  if (b.empty()) return "";
  return Clean(b);
}

std::string Dir(std::string_view path) {
  const std::string vol = VolumeName(path);
  size_t i = path.size();
  while (i > vol.size() && !IsSeparator(path[i - 1])) --i;
  std::string dir = Clean(path.substr(vol.size(), i - vol.size()));
  if (dir == "." && vol.size() > 2) return vol;  // UNC
  return vol + dir;
}

std::string Base(std::string_view path) {
  if (path.empty()) return ".";
  while (!path.empty() && IsSeparator(path.back())) path.remove_suffix(1);
  path.remove_prefix(VolumeNameLen(path));
  size_t i = path.size();
  while (i > 0 && !IsSeparator(path[i - 1])) --i;
  path.remove_prefix(i);
  if (path.empty()) return std::string(1, kSeparator);
  return std::string(path);
}

}  // namespace vx::winpath
