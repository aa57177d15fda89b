// Errors as values: a stable code, the human text, the wrapped cause, joined
// errors and an optional typed payload. An empty Error means success.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vx {

// Typed records (UpError, GatewayError, ...) derive from this to ride on an
// Error; As<T>() finds them anywhere in the chain.
class ErrorDetail {
 public:
  virtual ~ErrorDetail() = default;
};

class Error {
 public:
  Error() noexcept = default;

  explicit operator bool() const noexcept { return d_ != nullptr; }
  bool ok() const noexcept { return d_ == nullptr; }

  // This node's own code; empty for plain wraps and raw OS errors.
  const std::string& code() const noexcept;
  // The whole text, causes included: "what failed: cause".
  const std::string& text() const noexcept;
  // The wrapped cause (empty when none).
  const Error& cause() const noexcept;
  // The parts of a joined error (empty unless this node is a join).
  const std::vector<Error>& parts() const noexcept;
  // The Windows error number or HRESULT this node carries, if any.
  std::optional<uint32_t> win32() const noexcept;
  std::optional<uint32_t> hresult() const noexcept;
  const ErrorDetail* detail() const noexcept;

  // Identity: true only for copies of one and the same error value.
  bool SameAs(const Error& other) const noexcept { return d_ == other.d_; }

  struct Data;  // defined below: it holds Errors itself
  static Error FromData(Data data);

 private:
  std::shared_ptr<const Data> d_;
};

struct Error::Data {
  std::string code;
  std::string text;
  Error cause;
  std::vector<Error> parts;
  std::optional<uint32_t> win32;
  std::optional<uint32_t> hresult;
  std::shared_ptr<const ErrorDetail> detail;
};

// A leaf error with a stable lower_snake_case code (may be empty).
Error MakeError(std::string_view code, std::string text);
// A leaf error without a code of its own.
Error MakeError(std::string text);

// "context: cause". An ok cause stays ok.
Error Wrap(const Error& cause, std::string_view context);
// As Wrap, with a code of its own on the wrapping node.
Error WrapCode(std::string_view code, const Error& cause, std::string_view context);
// A wrap whose text is given whole (for messages that place the cause
// elsewhere than at the end).
Error WrapText(const Error& cause, std::string text, std::string_view code = {});

// Several failures of one operation: texts one per line; ok parts are
// dropped; no failing part gives ok.
Error Join(std::vector<Error> errors);

// A typed record carried on an error; its text and cause as given.
Error WithDetail(std::shared_ptr<const ErrorDetail> detail, std::string_view code, std::string text,
                 const Error& cause = {});

// Raw OS errors: the Windows message text, the number kept for lookups.
Error Win32Error(uint32_t code);
Error HresultError(uint32_t hr);

// Lookups that walk the whole chain: causes and joined parts.
bool HasCode(const Error& err, std::string_view code);
// The outermost non-empty code, or "".
std::string_view FirstCode(const Error& err);
std::optional<uint32_t> FindWin32(const Error& err);
bool IsWin32(const Error& err, uint32_t code);
std::optional<uint32_t> FindHresult(const Error& err);
bool Is(const Error& err, const Error& target);

template <class T>
const T* As(const Error& err) {
  if (!err) return nullptr;
  if (const auto* d = dynamic_cast<const T*>(err.detail())) return d;
  if (const T* c = As<T>(err.cause())) return c;
  for (const Error& p : err.parts()) {
    if (const T* c = As<T>(p)) return c;
  }
  return nullptr;
}

}  // namespace vx
