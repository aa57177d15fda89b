/*
 * Keeps one process-wide record of references per thread, misuse messages and dead objects, all
 * under one mutex. AddRef and Release first ask whether the object is alive, then adjust the
 * calling thread's count and the object's own count; the last Release marks the object dead and
 * hands it to the graveyard. Runtime methods enter through BeginRuntimeCall, which repeats the
 * alive check before it opens a session.
 */
#include "win/sim/winrt/runtime_object.h"

#include <cstdio>
#include <deque>
#include <map>
#include <memory>
#include <thread>
#include <vector>

#include "win/sim/com/apartment.h"
#include "win/sim/winrt/winrt_testing.h"

namespace vx::win::sim {
namespace {

// How many dead objects are kept for late calls to be caught on.
constexpr std::size_t kGraveyardSize = 4096;

struct Books {
  std::mutex mu;
  std::map<std::thread::id, long> references;
  std::vector<std::string> violations;
  std::deque<std::unique_ptr<RuntimeObjectBase>> graveyard;
};

// Never destroyed: a worker left to finish alone may release its objects
// while the process exits.
Books& TheBooks() {
  static Books* const books = new Books;
  return *books;
}

}  // namespace

void RecordRuntimeViolation(std::string what) {
  std::fprintf(stderr, "vx sim: runtime misuse: %s\n", what.c_str());
  Books& books = TheBooks();
  std::lock_guard lock(books.mu);
  books.violations.push_back(std::move(what));
}

void CountReference(int delta) {
  Books& books = TheBooks();
  std::lock_guard lock(books.mu);
  long& n = books.references[std::this_thread::get_id()];
  n += delta;
  // Only a zero entry goes. A reference taken on one thread and released on another leaves +1 and
  // -1 behind, which LiveRuntimeReferences sums to 0.
  if (n == 0) books.references.erase(std::this_thread::get_id());
}

bool RuntimeObjectBase::Alive(std::string_view method) const {
  if (!dead_.load()) return true;
  RecordRuntimeViolation("call of " + std::string(method) + " on a released " + class_name_);
  return false;
}

ULONG RuntimeObjectBase::AddRefCounted() {
  if (!Alive("AddRef")) return 0;
  CountReference(+1);
  return static_cast<ULONG>(++refs_);
}

ULONG RuntimeObjectBase::ReleaseCounted() {
  if (!Alive("Release")) return 0;
  CountReference(-1);
  long left = --refs_;
  if (left == 0) {
    dead_ = true;
    // From here the graveyard owns the object, so the return below uses only the local count.
    Bury(this);
  }
  return static_cast<ULONG>(left < 0 ? 0 : left);
}

void Bury(RuntimeObjectBase* object) {
  // Declared before the lock so that it is destroyed after the unlock: a destructor that releases
  // other objects locks mu again, and mu is not recursive. The 4097th dead object pushes out the
  // first.
  std::unique_ptr<RuntimeObjectBase> freed;  // destroyed outside the lock
  Books& books = TheBooks();
  std::lock_guard lock(books.mu);
  books.graveyard.emplace_back(object);
  if (books.graveyard.size() > kGraveyardSize) {
    freed = std::move(books.graveyard.front());
    books.graveyard.pop_front();
  }
}

RuntimeCall BeginRuntimeCall(const RuntimeObjectBase* object, std::string_view label,
                             std::string_view argument) {
  if (object != nullptr && !object->Alive(label)) return {RO_E_CLOSED, Session()};
  if (!InMultithreadedApartment()) return {CO_E_NOTINITIALIZED, Session()};
  Session session = BeginCall(label, argument);
  HRESULT hr = S_OK;
  if (DWORD err = session.error()) {
    hr = session.faulted() ? static_cast<HRESULT>(err) : E_FAIL;
  }
  return {hr, std::move(session)};
}

long LiveRuntimeReferences() {
  Books& books = TheBooks();
  std::lock_guard lock(books.mu);
  long n = 0;
  for (const auto& [thread, count] : books.references) n += count;
  return n;
}

long LiveRuntimeReferencesOn(std::thread::id thread) {
  Books& books = TheBooks();
  std::lock_guard lock(books.mu);
  auto it = books.references.find(thread);
  return it == books.references.end() ? 0 : it->second;
}

std::vector<std::string> TakeRuntimeViolations() {
  Books& books = TheBooks();
  std::lock_guard lock(books.mu);
  return std::exchange(books.violations, {});
}

}  // namespace vx::win::sim
