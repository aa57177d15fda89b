/*
 * Builds error trees and searches them. The building functions go through FromData, which freezes
 * a record behind a shared pointer, so copies of an Error share one node and a null pointer means
 * success. The accessors answer for the null case with static empty values, which lets callers
 * walk causes and parts without checking first. The look-ups share one recursive search, FindNode,
 * and differ in the predicate they pass.
 */
#include "base/error.h"

#include <cstdio>
#include <utility>

#include "win/errors.h"

namespace vx {
namespace {

// The accessors return references, so their fallback values must outlive the call; hence the
// statics.
const std::string& Empty() {
  static const std::string s;
  return s;
}

const std::vector<Error>& NoParts() {
  static const std::vector<Error> v;
  return v;
}

const Error& NoError() {
  static const Error e;
  return e;
}

}  // namespace

Error Error::FromData(Data data) {
  Error e;
  e.d_ = std::make_shared<const Data>(std::move(data));
  return e;
}

const std::string& Error::code() const noexcept { return d_ ? d_->code : Empty(); }
const std::string& Error::text() const noexcept { return d_ ? d_->text : Empty(); }
const Error& Error::cause() const noexcept { return d_ ? d_->cause : NoError(); }
const std::vector<Error>& Error::parts() const noexcept { return d_ ? d_->parts : NoParts(); }
std::optional<uint32_t> Error::win32() const noexcept { return d_ ? d_->win32 : std::nullopt; }
std::optional<uint32_t> Error::hresult() const noexcept { return d_ ? d_->hresult : std::nullopt; }
const ErrorDetail* Error::detail() const noexcept { return d_ ? d_->detail.get() : nullptr; }

Error MakeError(std::string_view code, std::string text) {
  return Error::FromData({.code = std::string(code), .text = std::move(text)});
}

Error MakeError(std::string text) { return MakeError({}, std::move(text)); }

Error Wrap(const Error& cause, std::string_view context) { return WrapCode({}, cause, context); }

Error WrapCode(std::string_view code, const Error& cause, std::string_view context) {
  // Without this check an ok cause would get a non-null node around it, and success would read as
  // failure.
  if (!cause) return {};
  std::string text;
  // The 2 is for the ": " separator: context "open a" and cause "denied" reserve 6 + 2 + 6 = 14
  // bytes.
  text.reserve(context.size() + 2 + cause.text().size());
  text.append(context).append(": ").append(cause.text());
  return Error::FromData({.code = std::string(code), .text = std::move(text), .cause = cause});
}

Error WrapText(const Error& cause, std::string text, std::string_view code) {
  // Unlike WrapCode, this gives a failing Error even when the cause is ok.
  return Error::FromData({.code = std::string(code), .text = std::move(text), .cause = cause});
}

Error Join(std::vector<Error> errors) {
  std::vector<Error> parts;
  std::string text;
  for (Error& e : errors) {
    if (!e) continue;
    // Looks at the parts kept so far, not the input position, so skipped ok entries leave no blank
    // lines.
    if (!parts.empty()) text.push_back('\n');
    // The text has to be copied before the move below, which leaves e null.
    text.append(e.text());
    parts.push_back(std::move(e));
  }
  if (parts.empty()) return {};
  return Error::FromData({.text = std::move(text), .parts = std::move(parts)});
}

Error WithDetail(std::shared_ptr<const ErrorDetail> detail, std::string_view code, std::string text,
                 const Error& cause) {
  return Error::FromData({.code = std::string(code),
                          .text = std::move(text),
                          .cause = cause,
                          .detail = std::move(detail)});
}

Error Win32Error(uint32_t code) {
  return Error::FromData({.text = win::FormatMessageW(code), .win32 = code});
}

Error HresultError(uint32_t hr) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "HRESULT 0x%08x", hr);
  return Error::FromData({.text = buf, .hresult = hr});
}

namespace {

// Depth-first, outermost first: the order in which a caller reads the text.
template <class F>
const Error* FindNode(const Error& err, const F& match) {
  // A leaf's cause is a null Error, so this check is also what ends the recursion.
  if (!err) return nullptr;
  if (match(err)) return &err;
  if (const Error* c = FindNode(err.cause(), match)) return c;
  for (const Error& p : err.parts()) {
    if (const Error* c = FindNode(p, match)) return c;
  }
  return nullptr;
}

}  // namespace

bool HasCode(const Error& err, std::string_view code) {
  return FindNode(err, [&](const Error& e) { return e.code() == code; }) != nullptr;
}

std::string_view FirstCode(const Error& err) {
  const Error* e = FindNode(err, [](const Error& n) { return !n.code().empty(); });
  // The view points into the found node, so some copy of the error must outlive it.
  return e ? std::string_view(e->code()) : std::string_view();
}

std::optional<uint32_t> FindWin32(const Error& err) {
  const Error* e = FindNode(err, [](const Error& n) { return n.win32().has_value(); });
  return e ? e->win32() : std::nullopt;
}

bool IsWin32(const Error& err, uint32_t code) {
  // An empty optional never equals a number, so nodes without a Windows number do not match, not
  // even for code 0.
  return FindNode(err, [&](const Error& e) { return e.win32() == code; }) != nullptr;
}

std::optional<uint32_t> FindHresult(const Error& err) {
  const Error* e = FindNode(err, [](const Error& n) { return n.hresult().has_value(); });
  return e ? e->hresult() : std::nullopt;
}

bool Is(const Error& err, const Error& target) {
  // FindNode never offers a null Error to the predicate, so an ok target is settled here: it
  // matches only an ok err.
  if (!target) return !err;
  return FindNode(err, [&](const Error& e) { return e.SameAs(target); }) != nullptr;
}

}  // namespace vx
