/*
 * Makes, loads and caches the machine's DPAPI key. Creation writes random bytes to the key file as
 * hex; a lookup decodes that file on first use and then answers from a cache tied to the machine.
 */
#include "win/sim/security/dpapi_key.h"

#include <openssl/rand.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <optional>

#include "win/sim/core/state_file.h"
#include "win/sim/core/text.h"

namespace vx::win::sim {
namespace {

struct KeyCache {
  std::optional<std::string> key;  // 32 raw bytes, once read
};

std::string Load(const Machine& m, std::string* key) {
  std::string path = MachineFile(m, kDpapiKeyFile);
  std::string text;
  if (!ReadTextFile(path, &text)) return "read " + path + ": " + std::strerror(errno);
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
  // 32 bytes are 64 hex digits once the line ending is gone.
  if (!Unhex(text, key) || key->size() != 32) return path + " does not hold a 32-byte key";
  return {};
}

}  // namespace

std::string WriteNewDpapiKey(const Machine& made) {
  unsigned char key[32];
  if (RAND_bytes(key, sizeof key) != 1) return "no random bytes for the DPAPI key";
  std::string text = Hex(std::string_view(reinterpret_cast<const char*>(key), sizeof key));
  return WriteTextFile(MachineFile(made, kDpapiKeyFile), text + "\n");
}

const std::string* DpapiKey(const Machine& m) {
  KeyCache& cache = MachineCache<KeyCache>(m);
  if (!cache.key) {
    std::string key;
    if (std::string err = Load(m, &key); !err.empty()) {
      std::fprintf(stderr, "vx sim: %s\n", err.c_str());
      return nullptr;
    }
    // Filled only after a good load, so a failed one is tried again on the next call. The returned
    // pointer leads into this cache and is not the caller's to free.
    cache.key = std::move(key);
  }
  return &*cache.key;
}

}  // namespace vx::win::sim
