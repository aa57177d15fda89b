// Small helpers for tests that go through the file calls.
#pragma once

#include <string>
#include <string_view>

#include "win/errors.h"
#include "win/files.h"
#include "win/handles.h"

namespace vx::win::testing {

// Writes `text` through CreateFileW with `disposition`; the Windows error.
inline DWORD WriteText(std::string_view path, std::string_view text,
                       DWORD disposition = CREATE_ALWAYS) {
  auto h = CreateFileW(path, GENERIC_WRITE, 0, disposition, FILE_ATTRIBUTE_NORMAL);
  if (!h.ok()) return h.error;
  UniqueHandle file(h.value);
  auto n = WriteFile(file.get(), text);
  if (!n.ok()) return n.error;
  return file.Close();
}

// The whole file, or "<error N>".
inline std::string ReadText(std::string_view path) {
  auto h = CreateFileW(path, GENERIC_READ, FILE_SHARE_READ, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL);
  if (!h.ok()) return "<error " + std::to_string(h.error) + ">";
  UniqueHandle file(h.value);
  std::string out;
  char buf[256];
  for (;;) {
    auto n = ReadFile(file.get(), buf);
    if (!n.ok()) return "<error " + std::to_string(n.error) + ">";
    if (n.value == 0) return out;
    out.append(buf, n.value);
  }
}

}  // namespace vx::win::testing
