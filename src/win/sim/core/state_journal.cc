/*
 * Reads, extends and replaces the pair of files behind a journaled state. ReadStateDocument yields
 * the document and its journal id; ReadJournal takes that id and an offset and returns the whole
 * lines after it with a new end, which is the offset for the next ReadJournal or AppendJournal.
 * RewriteStateFile replaces the document and removes the journal. AsWritten and ChangesLine
 * prepare values so that what the writer keeps in memory equals what a later read returns.
 */
#include "win/sim/core/state_journal.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <random>

#include "win/sim/core/state_file.h"
#include "win/sim/core/unique_fd.h"

namespace vx::win::sim::journal_detail {
namespace {

using nlohmann::json;

std::string Errno(std::string_view what, const std::string& path) {
  return std::string(what) + " " + path + ": " + std::strerror(errno);
}

bool IsAscii(std::string_view s) {
  return std::all_of(s.begin(), s.end(),
                     [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

// `*s` as a reader of the files gets it back.
void AsWritten(std::string* s) {
  // ASCII text comes back from encoding and parsing unchanged, so the round trip is spent only on
  // other text.
  if (IsAscii(*s)) return;
  *s =
      json::parse(json(*s).dump(-1, ' ', false, json::error_handler_t::replace)).get<std::string>();
}

std::string HeaderLine(std::string_view id) { return json{{"journal", id}}.dump() + "\n"; }

bool IsHeaderOf(std::string_view line, std::string_view id) {
  // With exceptions off, a line that is not JSON gives a discarded value, which is not an object
  // and so fails the test below.
  json header = json::parse(line, nullptr, /*allow_exceptions=*/false);
  return header.is_object() && header.contains("journal") && header["journal"].is_string() &&
         header["journal"].get<std::string>() == id;
}

}  // namespace

StateDocument ReadStateDocument(const std::string& path, int format) {
  StateDocument out;
  JsonFile file = ReadJsonFile(path);
  if (!file.error.empty() || !file.found) {
    out.error = std::move(file.error);
    return out;
  }
  const json& doc = file.value;
  // `contains` has to come first: `doc` is const, and operator[] on a const object requires the
  // key to exist.
  if (!doc.is_object() || !doc.contains("format") || doc["format"] != format) {
    out.error = path + " is not of format " + std::to_string(format);
    return out;
  }
  if (doc.contains("journal") && doc["journal"].is_string()) {
    out.id = doc["journal"].get<std::string>();
  }
  out.found = true;
  // `doc` refers to `file.value`, so the id must be copied out before this move empties it.
  out.doc = std::move(file.value);
  return out;
}

JournalLines ReadJournal(const std::string& path, std::string_view id, off_t offset) {
  JournalLines out{.end = offset};
  UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd.valid()) {
    // No journal is no change, unless lines of it were read before.
    if (errno != ENOENT || offset != 0) out.error = Errno("open", path);
    return out;
  }
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0) {
    out.error = Errno("stat", path);
    return out;
  }
  // The journal was cut or replaced since the offset was taken, so the offset no longer marks the
  // end of a known line. Checking here also keeps the size computed below from going negative.
  if (st.st_size < offset) {
    out.error = path + " is shorter than what was read of it";
    return out;
  }
  std::string text(static_cast<std::size_t>(st.st_size - offset), '\0');
  std::size_t done = 0;
  while (done < text.size()) {
    ssize_t n = ::pread(fd.get(), text.data() + done, text.size() - done,
                        offset + static_cast<off_t>(done));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      out.error = Errno("read", path);
      return out;
    }
    if (n == 0) break;
    done += static_cast<std::size_t>(n);
  }
  // The file may end sooner than fstat said; the zero bytes never filled must not be taken for
  // journal text.
  text.resize(done);
  std::string_view rest = text;
  std::size_t used = 0;
  if (offset == 0) {
    std::size_t eol = rest.find('\n');
    // The end stays 0 here, so an append at that end truncates the foreign or unfinished journal
    // and writes a new header.
    if (eol == std::string_view::npos || !IsHeaderOf(rest.substr(0, eol), id)) return out;
    used = eol + 1;
  }
  // Only text up to a line feed is used. After a 31-byte header, "[1]" with its line feed moves
  // `used` to 35; a trailing "[2" without one leaves it there, and the next append overwrites the
  // fragment from 35.
  for (std::size_t eol = rest.find('\n', used); eol != std::string_view::npos;
       eol = rest.find('\n', used)) {
    json changes = json::parse(rest.substr(used, eol - used), nullptr, /*allow_exceptions=*/false);
    if (!changes.is_array()) {
      out.error = path + ": a line at " + std::to_string(offset + static_cast<off_t>(used)) +
                  " is not a list of changes";
      return out;
    }
    out.changes.push_back(std::move(changes));
    used = eol + 1;
  }
  out.end = offset + static_cast<off_t>(used);
  return out;
}

Appended AppendJournal(const std::string& path, std::string_view id, off_t offset,
                       std::string_view line) {
  Appended out;
  UniqueFd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644));
  if (!fd.valid()) {
    out.error = Errno("open", path);
    return out;
  }
  std::string text = offset == 0 ? HeaderLine(id) : std::string();
  text += line;
  // Cut before writing: a leftover fragment longer than the new line would otherwise remain behind
  // it and spoil the line after.
  if (::ftruncate(fd.get(), offset) != 0) {
    out.error = Errno("cut", path);
    return out;
  }
  std::size_t done = 0;
  while (done < text.size()) {
    ssize_t n = ::pwrite(fd.get(), text.data() + done, text.size() - done,
                         offset + static_cast<off_t>(done));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      out.error = Errno("append to", path);
      return out;
    }
    done += static_cast<std::size_t>(n);
  }
  out.end = offset + static_cast<off_t>(text.size());
  return out;
}

std::string NewJournalId() {
  std::random_device random;
  std::uint64_t id = static_cast<std::uint64_t>(random()) << 32 | random();
  // Sixteen hex digits, zero-padded, and the terminating null. The first random value fills the
  // upper 32 bits, the second the lower.
  char text[17];
  std::snprintf(text, sizeof text, "%016llx", static_cast<unsigned long long>(id));
  return text;
}

std::string RewriteStateFile(const std::string& path, const std::string& journal_path,
                             const nlohmann::json& doc) {
  if (std::string err = WriteJsonFile(path, doc); !err.empty()) return err;
  // Killed before this, the old journal names another id and is not read.
  if (::unlink(journal_path.c_str()) != 0 && errno != ENOENT) return Errno("remove", journal_path);
  return {};
}

// Walks the value depth first and changes strings in place. Object keys cannot be changed in
// place, so an object with a non-ASCII key is rebuilt.
void AsWritten(json* value) {
  if (value->is_string()) {
    AsWritten(value->get_ptr<std::string*>());
    return;
  }
  if (value->is_array()) {
    for (json& item : *value) AsWritten(&item);
    return;
  }
  if (!value->is_object()) return;
  bool keys_as_written = true;
  for (auto it = value->begin(); it != value->end(); ++it) {
    AsWritten(&it.value());
    keys_as_written = keys_as_written && IsAscii(it.key());
  }
  if (keys_as_written) return;
  // Keys that come out alike are one key to a reader, the last one.
  json out = json::object();
  for (auto it = value->begin(); it != value->end(); ++it) {
    std::string key = it.key();
    AsWritten(&key);
    // Iteration follows key order, so a later key overwrites an earlier one: the one-byte keys
    // 0xFE and 0xFF both become U+FFFD, and the value of 0xFF stays.
    out[key] = std::move(it.value());
  }
  *value = std::move(out);
}

std::string ChangesLine(const nlohmann::json& changes) {
  try {
    // Without indentation the array takes one line, and line feeds inside strings are escaped, so
    // the one added here is the only one and can mark the end.
    return changes.dump(-1, ' ', false, json::error_handler_t::replace) + "\n";
  } catch (const std::exception&) {
    return {};
  }
}

}  // namespace vx::win::sim::journal_detail
