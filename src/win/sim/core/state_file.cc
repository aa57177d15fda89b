/*
 * Reads and writes whole files, as raw text and, on top of that, as JSON documents. WriteJsonFile
 * encodes its value for WriteTextFile, which fills a temporary and renames it over the target;
 * LoadJsonStateFile goes through ReadJsonFile and ReadTextFile and hands the parsed document to
 * its callback. Standard exceptions from parsing, encoding and the callback become error strings.
 * The field helpers may throw, which LoadJsonStateFile reports when they run inside its callback.
 */
#include "win/sim/core/state_file.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <stdexcept>

#include "win/errors.h"
#include "win/sim/core/guid_text.h"

namespace vx::win::sim {
namespace {

constexpr std::string_view kTemporaryInfix = ".tmp.";

}  // namespace

// For the file "a.json", "a.json.tmp.4321" is cut to ".tmp.4321" and then "4321", all digits, so
// it matches; "a.json.tmp." and "a.json.tmp.12x" do not.
bool IsTemporaryOf(std::string_view name, std::string_view file) {
  if (!name.starts_with(file)) return false;
  name.remove_prefix(file.size());
  if (!name.starts_with(kTemporaryInfix)) return false;
  name.remove_prefix(kTemporaryInfix.size());
  if (name.empty()) return false;
  for (char c : name) {
    if (c < '0' || c > '9') return false;
  }
  return true;
}

bool ReadTextFile(const std::string& path, std::string* out) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  out->clear();
  char buf[8192];
  for (;;) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      // close may change errno, and ReadJsonFile looks at it after a false return to tell an
      // absent file from a failed read.
      int saved = errno;
      ::close(fd);
      errno = saved;
      return false;
    }
    if (n == 0) break;
    out->append(buf, static_cast<std::size_t>(n));
  }
  ::close(fd);
  return true;
}

std::string WriteTextFile(const std::string& path, std::string_view text) {
  // Beside the target, so the rename stays within one folder; the process id keeps two processes
  // from writing the same temporary.
  std::string tmp = path + std::string(kTemporaryInfix) + std::to_string(::getpid());
  int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) return "create " + tmp + ": " + std::strerror(errno);
  std::size_t done = 0;
  while (done < text.size()) {
    ssize_t n = ::write(fd, text.data() + done, text.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      std::string err = "write " + tmp + ": " + std::strerror(errno);
      ::close(fd);
      ::unlink(tmp.c_str());
      return err;
    }
    // A write may take only part: of 10000 bytes with 4096 taken, the next round offers the
    // remaining 5904.
    done += static_cast<std::size_t>(n);
  }
  ::close(fd);
  if (std::rename(tmp.c_str(), path.c_str()) != 0) {
    std::string err = "rename " + tmp + ": " + std::strerror(errno);
    ::unlink(tmp.c_str());
    return err;
  }
  return {};
}

DWORD StateFileStatus(const std::string& error) {
  if (error.empty()) return 0;
  std::fprintf(stderr, "vx sim: %s\n", error.c_str());
  return ERROR_GEN_FAILURE;
}

JsonFile ReadJsonFile(const std::string& path) {
  JsonFile out;
  std::string text;
  if (!ReadTextFile(path, &text)) {
    // An absent file leaves `found` false and `error` empty, which is how callers tell it from a
    // failure.
    if (errno != ENOENT) out.error = "read " + path + ": " + std::strerror(errno);
    return out;
  }
  try {
    out.value = nlohmann::json::parse(text);
    out.found = true;
  } catch (const std::exception& e) {
    out.error = "parse " + path + ": " + e.what();
  }
  return out;
}

std::string LoadJsonStateFile(const std::string& path, int format,
                              const std::function<void(const nlohmann::json&)>& parse) {
  JsonFile file = ReadJsonFile(path);
  if (!file.error.empty() || !file.found) return file.error;
  try {
    // A document that is no object, lacks the key or holds another type there throws here too, and
    // ends in the same catch.
    if (file.value.at("format").get<int>() != format) {
      throw std::invalid_argument("unknown format");
    }
    parse(file.value);
  } catch (const std::exception& e) {
    return path + ": " + e.what();
  }
  return {};
}

nlohmann::json OptionalTextJson(const std::optional<std::string>& text) {
  return text ? nlohmann::json(*text) : nlohmann::json(nullptr);
}

std::optional<std::string> OptionalTextFromJson(const nlohmann::json& object, const char* key) {
  const nlohmann::json& v = object.at(key);
  if (v.is_null()) return std::nullopt;
  return v.get<std::string>();
}

GUID GuidFromJson(const nlohmann::json& text) {
  auto guid = ParseGuid(text.get<std::string>());
  if (!guid) throw std::invalid_argument("not a GUID: " + text.get<std::string>());
  return *guid;
}

std::string WriteJsonFile(const std::string& path, const nlohmann::json& value) {
  std::string text;
  try {
    text = value.dump(2, ' ', false, nlohmann::json::error_handler_t::replace);
  } catch (const std::exception& e) {
    return "encode " + path + ": " + e.what();
  }
  text.push_back('\n');
  return WriteTextFile(path, text);
}

}  // namespace vx::win::sim
