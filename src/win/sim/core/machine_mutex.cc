#include "win/sim/core/machine_mutex.h"

#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>

namespace vx::win::sim {
namespace {

// The first page holds the store counts.
constexpr off_t kOffset = 4096;
constexpr std::size_t kBytes = 4096;
// Written once the mutex is set up; a lock file of an older machine reads
// something else.
constexpr std::uint64_t kReady = 0x7678'6d75'7465'7802ULL;

std::string Failed(const char* what, int err) {
  return std::string(what) + " the machine mutex: " + std::strerror(err);
}

}  // namespace

struct MachineMutex::Shared {
  std::uint64_t ready;
  // The lock file the mutex was set up in. A copy of the file (a machine
  // folder copied while a process held it) carries a mutex no robust list
  // will ever release: it is set up again.
  std::uint64_t device;
  std::uint64_t inode;
  pthread_mutex_t mutex;
};

MachineMutex::~MachineMutex() {
  if (shared_ == nullptr) return;
  // A held robust mutex stays on this thread's list of them: unmapping it
  // first would leave the list pointing at nothing.
  if (held_) Unlock();
  ::munmap(shared_, kBytes);
}

std::string MachineMutex::Map(int fd) {
  static_assert(sizeof(Shared) <= kBytes);
  struct stat st {};
  if (::fstat(fd, &st) != 0) return Failed("stat", errno);
  if (st.st_size < kOffset + static_cast<off_t>(kBytes) && ::ftruncate(fd, kOffset + kBytes) != 0) {
    return Failed("grow", errno);
  }
  void* p = ::mmap(nullptr, kBytes, PROT_READ | PROT_WRITE, MAP_SHARED, fd, kOffset);
  if (p == MAP_FAILED) return Failed("map", errno);
  auto* shared = static_cast<Shared*>(p);
  if (__atomic_load_n(&shared->ready, __ATOMIC_ACQUIRE) != kReady ||
      shared->device != static_cast<std::uint64_t>(st.st_dev) ||
      shared->inode != static_cast<std::uint64_t>(st.st_ino)) {
    pthread_mutexattr_t attr;
    pthread_mutexattr_init(&attr);
    pthread_mutexattr_setpshared(&attr, PTHREAD_PROCESS_SHARED);
    pthread_mutexattr_setrobust(&attr, PTHREAD_MUTEX_ROBUST);
    int err = pthread_mutex_init(&shared->mutex, &attr);
    pthread_mutexattr_destroy(&attr);
    if (err != 0) {
      ::munmap(p, kBytes);
      return Failed("set up", err);
    }
    shared->device = static_cast<std::uint64_t>(st.st_dev);
    shared->inode = static_cast<std::uint64_t>(st.st_ino);
    __atomic_store_n(&shared->ready, kReady, __ATOMIC_RELEASE);
  }
  shared_ = shared;
  return {};
}

bool MachineMutex::Lock() const {
  int err = pthread_mutex_lock(&shared_->mutex);
  if (err == EOWNERDEAD) {
    err = pthread_mutex_consistent(&shared_->mutex);
    // Held all the same: left locked, nobody could take it again.
    if (err != 0) pthread_mutex_unlock(&shared_->mutex);
  }
  held_ = err == 0;
  return held_;
}

void MachineMutex::Unlock() const {
  if (!held_) return;
  pthread_mutex_unlock(&shared_->mutex);
  held_ = false;
}

}  // namespace vx::win::sim
