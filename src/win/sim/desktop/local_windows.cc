/*
 * Runs the windows of this process. Each window belongs to the thread that created it, and that
 * thread's queue carries posted messages, sent messages and tasks until the thread runs or pumps
 * them. Listen accepts connections on the window's socket, and Serve turns each into a message for
 * the queue or into a line link with a renderer. Where two locks are needed, the queue's is taken
 * before the window's. Records are shared pointers, so the detached threads can outlast a window's
 * destruction.
 */
#include "win/sim/desktop/local_windows.h"

#include <sys/socket.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <condition_variable>
#include <cstdio>
#include <deque>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "win/errors.h"
#include "win/process.h"
#include "win/sim/core/folder_socket.h"
#include "win/sim/core/session.h"
#include "win/sim/core/state_file.h"
#include "win/sim/sockets/process_liveness.h"

namespace vx::win::sim {
namespace {

// One entry of a thread's queue. A sent message carries an answer its sender blocks on, so whoever
// takes the item off the queue must set it. A task leaves hwnd at 0.
struct Item {
  enum Kind { kPosted, kSent, kTask } kind = kPosted;
  std::uint64_t hwnd = 0;
  UINT message = 0;
  WPARAM wparam = 0;
  LPARAM lparam = 0;
  std::shared_ptr<std::promise<LRESULT>> answer;
  std::function<void()> task;
};

struct ThreadQueue {
  std::mutex mu;
  std::condition_variable cv;
  std::deque<Item> items;
  bool quit = false;
};

struct LocalWindow {
  std::uint64_t hwnd = 0;
  DWORD thread = 0;
  std::shared_ptr<ThreadQueue> queue;
  // Atomic because SwapWindowProc may replace it while another thread loads it.
  std::atomic<WNDPROC> proc{nullptr};
  std::string socket_path;
  UniqueFd listening;

  // Guards the members below it.
  std::mutex mu;
  bool destroyed = false;      // also read under queue->mu when queueing
  // Serve closes these descriptors; DestroyLocalWindow only shuts them down.
  std::vector<int> renderers;  // cut off when the window is gone
  std::function<std::string()> greeting;
  std::function<void(const std::string&)> on_line;
};

struct Registry {
  std::mutex mu;
  std::map<std::uint64_t, std::shared_ptr<LocalWindow>> windows;
  std::map<DWORD, std::shared_ptr<ThreadQueue>> queues;
};

Registry& TheRegistry() {
  static Registry* r = new Registry;  // threads of windows outlive statics
  return *r;
}

DWORD ThisThread() { return static_cast<DWORD>(::syscall(SYS_gettid)); }

std::shared_ptr<ThreadQueue> QueueOfThisThread() {
  Registry& r = TheRegistry();
  std::lock_guard lock(r.mu);
  // The first use makes the queue, so a thread may create a window, run its loop or post a quit in
  // any order.
  std::shared_ptr<ThreadQueue>& q = r.queues[ThisThread()];
  if (!q) q = std::make_shared<ThreadQueue>();
  return q;
}

std::shared_ptr<LocalWindow> Find(HWND window) {
  Registry& r = TheRegistry();
  std::lock_guard lock(r.mu);
  auto it = r.windows.find(WindowValue(window));
  return it == r.windows.end() ? nullptr : it->second;
}

bool Queue(const std::shared_ptr<LocalWindow>& w, Item item) {
  // The queue stays locked from the test to the push. DestroyLocalWindow sets the flag and clears
  // the items under the same lock, so an item is either refused here or found there; otherwise a
  // sender could wait for ever.
  std::lock_guard lock(w->queue->mu);
  {
    std::lock_guard wl(w->mu);
    if (w->destroyed) return false;
  }
  w->queue->items.push_back(std::move(item));
  w->queue->cv.notify_all();
  return true;
}

struct MessageFrame {
  UINT message;
  std::uint64_t wparam;
  std::int64_t lparam;
};

// One connection to the window's socket, on a thread of its own that
// holds the window's record: destroying the window cuts the connection
// off rather than waiting for it.
void Serve(std::shared_ptr<LocalWindow> w, int fd) {
  char kind = 0;
  // The limit keeps a client that connects and stays silent from holding this thread.
  if (ReadExactly(fd, &kind, 1, 5000)) {
    if (kind == 'S' || kind == 'P') {
      MessageFrame f{};
      if (ReadExactly(fd, &f.message, sizeof f.message, 5000) &&
          ReadExactly(fd, &f.wparam, sizeof f.wparam, 5000) &&
          ReadExactly(fd, &f.lparam, sizeof f.lparam, 5000)) {
        HWND hwnd = WindowHandle(w->hwnd);
        if (kind == 'S') {
          std::int64_t answer = SendLocalMessage(hwnd, f.message, f.wparam, f.lparam);
          (void)WriteAll(fd, &answer, sizeof answer);
        } else {
          (void)PostLocalMessage(hwnd, f.message, f.wparam, f.lparam);
        }
      }
    } else if (kind == 'R') {
      // The callbacks are copied under the lock and called without it, so they may use functions
      // that lock the window, such as PostWindowTask.
      std::function<std::string()> greeting;
      std::function<void(const std::string&)> on_line;
      {
        std::lock_guard lock(w->mu);
        if (w->destroyed) {
          ::close(fd);
          return;
        }
        // Added under the same lock as the test above, so a destroyer either finds this descriptor
        // in the list or has already set the flag.
        w->renderers.push_back(fd);
        greeting = w->greeting;
        on_line = w->on_line;
      }
      std::string first = (greeting ? greeting() : std::string("{}")) + "\n";
      if (WriteAll(fd, first.data(), first.size())) {
        std::string pending;
        char buf[4096];
        for (;;) {
          ssize_t n = ::read(fd, buf, sizeof buf);
          if (n <= 0) break;
          pending.append(buf, static_cast<std::size_t>(n));
          // A read may bring part of a line or several: "a\nb" delivers "a" and keeps "b" until
          // its newline comes. An unfinished line is dropped when the connection ends.
          for (std::size_t nl; (nl = pending.find('\n')) != std::string::npos;) {
            std::string line = pending.substr(0, nl);
            pending.erase(0, nl + 1);
            if (on_line) on_line(line);
          }
        }
      }
    }
  }
  // Removing and closing happen under one lock, so DestroyLocalWindow cannot shut down a number
  // that has been closed and given to something else.
  std::lock_guard lock(w->mu);
  std::erase(w->renderers, fd);
  ::close(fd);
}

void Listen(std::shared_ptr<LocalWindow> w) {
  for (;;) {
    int fd = ::accept4(w->listening.get(), nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) {
      // A signal, or a client that left before it was accepted, does not end the listening.
      if (errno == EINTR || errno == ECONNABORTED) continue;
      return;  // shut down: the window is gone
    }
    std::lock_guard lock(w->mu);
    // The accept may have succeeded just before the window was destroyed.
    if (w->destroyed) {
      ::close(fd);
      return;
    }
    std::thread(Serve, w, fd).detach();
  }
}

void Handle(Item& item) {
  if (item.kind == Item::kTask) {
    // No window is looked up, so a task still runs after its window is gone.
    if (item.task) item.task();
    return;
  }
  LRESULT answer = 0;
  // The window is looked up at delivery, since it may have gone while the item waited; the answer
  // is then 0. The local pointer keeps the record alive even if the procedure destroys the window.
  if (std::shared_ptr<LocalWindow> w = Find(WindowHandle(item.hwnd))) {
    answer = w->proc.load()(WindowHandle(item.hwnd), item.message, item.wparam, item.lparam);
  }
  if (item.answer) item.answer->set_value(answer);
}

}  // namespace

std::string WindowSocketName(std::uint64_t hwnd) {
  char name[32];
  std::snprintf(name, sizeof name, "%llx", static_cast<unsigned long long>(hwnd));
  return name;
}

WinResult<HWND> CreateLocalWindow(const NewWindow& window, WNDPROC proc) {
  auto w = std::make_shared<LocalWindow>();
  w->thread = ThisThread();
  w->queue = QueueOfThisThread();
  w->proc = proc;
  {
    // One session covers taking the number, opening the socket and storing the record.
    Session s = OpenSession();
    if (s.error()) return {nullptr, s.error()};
    DesktopState desktop;
    if (std::string err = LoadDesktop(s.machine(), &desktop); !err.empty()) {
      return {nullptr, StateFileStatus(err)};
    }
    w->hwnd = desktop.next_window;
    // The raised number is stored with the window, so handles run 0x10010, 0x10012 and so on, also
    // across processes.
    desktop.next_window += 2;
    const std::string folder = MachineFile(s.machine(), kWindowsFolder);
    std::string error;
    // The socket exists before the record is stored, so whoever reads of the window in the file
    // can already connect.
    w->listening = ListenInFolder(folder, WindowSocketName(w->hwnd), &error);
    if (!w->listening.valid()) return {nullptr, StateFileStatus(error)};
    w->socket_path = folder + "/" + WindowSocketName(w->hwnd);
    const DWORD pid = GetCurrentProcessId();
    desktop.windows.push_back({.hwnd = w->hwnd,
                               .process = pid,
                               .process_start = ProcessStartTime(pid),
                               .thread = w->thread,
                               .class_name = window.class_name,
                               .title = window.title,
                               .style = window.style,
                               .x = window.x,
                               .y = window.y,
                               .cx = window.cx,
                               .cy = window.cy});
    desktop.foreground = w->hwnd;
    // The window is not in the file then, so its socket's name must not stay behind in the folder.
    if (DWORD err = StateFileStatus(StoreDesktop(s.machine(), desktop))) {
      ::unlink(w->socket_path.c_str());
      return {nullptr, err};
    }
  }
  {
    Registry& r = TheRegistry();
    std::lock_guard lock(r.mu);
    // Registered before Listen starts, as the first message from a connection is looked up here.
    r.windows[w->hwnd] = w;
  }
  std::thread(Listen, w).detach();
  return {WindowHandle(w->hwnd), 0};
}

void DestroyLocalWindow(HWND window) {
  std::shared_ptr<LocalWindow> w = Find(window);
  // A second call finds nothing and returns. WM_DESTROY goes straight to the procedure on the
  // calling thread, while the window can still be found.
  if (!w) return;
  (void)w->proc.load()(window, WM_DESTROY, 0, 0);
  {
    Registry& r = TheRegistry();
    std::lock_guard lock(r.mu);
    // New lookups fail from here on; callers that already hold the record are stopped by the
    // destroyed flag.
    r.windows.erase(w->hwnd);
  }
  {
    std::lock_guard lock(w->queue->mu);
    {
      std::lock_guard wl(w->mu);
      w->destroyed = true;
      ::shutdown(w->listening.get(), SHUT_RDWR);
      // Shutting down wakes threads blocked in accept or read, which then finish by themselves.
      for (int fd : w->renderers) ::shutdown(fd, SHUT_RDWR);
    }
    std::deque<Item>& items = w->queue->items;
    for (auto it = items.begin(); it != items.end();) {
      // Tasks stay queued. Senders still waiting for this window get 0, as nobody will handle
      // their message.
      if (it->kind != Item::kTask && it->hwnd == w->hwnd) {
        if (it->answer) it->answer->set_value(0);
        it = items.erase(it);
      } else {
        ++it;
      }
    }
  }
  ::unlink(w->socket_path.c_str());
  Session s = OpenSession();
  if (s.error()) return;
  DesktopState desktop;
  if (!LoadDesktop(s.machine(), &desktop).empty()) return;
  std::erase_if(desktop.windows, [&](const WindowRecord& r) { return r.hwnd == w->hwnd; });
  if (desktop.foreground == w->hwnd) desktop.foreground = 0;
  (void)StateFileStatus(StoreDesktop(s.machine(), desktop));
}

bool IsLocalWindow(HWND window) { return Find(window) != nullptr; }

WNDPROC SwapWindowProc(HWND window, WNDPROC proc) {
  std::shared_ptr<LocalWindow> w = Find(window);
  return w ? w->proc.exchange(proc) : nullptr;
}

LRESULT SendLocalMessage(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
  std::shared_ptr<LocalWindow> w = Find(window);
  if (!w) return 0;
  // The owning thread calls the procedure directly; waiting on its own queue would block it for
  // ever.
  if (w->thread == ThisThread()) return w->proc.load()(window, message, wparam, lparam);
  auto answer = std::make_shared<std::promise<LRESULT>>();
  std::future<LRESULT> done = answer->get_future();
  if (!Queue(w, {.kind = Item::kSent,
                 .hwnd = w->hwnd,
                 .message = message,
                 .wparam = wparam,
                 .lparam = lparam,
                 .answer = answer})) {
    return 0;
  }
  // Waits without a limit, until the owning thread handles the message or the window's destruction
  // answers it.
  return done.get();
}

bool PostLocalMessage(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
  std::shared_ptr<LocalWindow> w = Find(window);
  return w && Queue(w, {.kind = Item::kPosted,
                        .hwnd = w->hwnd,
                        .message = message,
                        .wparam = wparam,
                        .lparam = lparam});
}

bool PostWindowTask(HWND window, std::function<void()> task) {
  std::shared_ptr<LocalWindow> w = Find(window);
  // True means the task was queued, not that it has run.
  return w && Queue(w, {.kind = Item::kTask, .task = std::move(task)});
}

void RunThisThreadsMessages() {
  std::shared_ptr<ThreadQueue> q = QueueOfThisThread();
  for (;;) {
    Item item;
    {
      std::unique_lock lock(q->mu);
      q->cv.wait(lock, [&] { return q->quit || !q->items.empty(); });
      // Waking with an empty queue means quit, so items queued before it are still handled. The
      // flag is reset to let the thread run the loop again.
      if (q->items.empty()) {
        q->quit = false;
        return;
      }
      item = std::move(q->items.front());
      q->items.pop_front();
    }
    // Called with the queue unlocked, so the procedure may queue more items or pump messages
    // itself.
    Handle(item);
  }
}

void PumpThisThreadsMessages() {
  std::shared_ptr<ThreadQueue> q = QueueOfThisThread();
  for (;;) {
    Item item;
    {
      std::lock_guard lock(q->mu);
      // Returns instead of waiting and leaves quit untouched, for RunThisThreadsMessages to see
      // later.
      if (q->items.empty()) return;
      item = std::move(q->items.front());
      q->items.pop_front();
    }
    Handle(item);
  }
}

void PostQuitToThisThread() {
  std::shared_ptr<ThreadQueue> q = QueueOfThisThread();
  std::lock_guard lock(q->mu);
  // The flag is remembered, so a quit posted before the loop starts still ends it once the queue
  // is empty.
  q->quit = true;
  q->cv.notify_all();
}

void SetRendererLink(HWND window, std::function<std::string()> greeting,
                     std::function<void(const std::string& line)> on_line) {
  std::shared_ptr<LocalWindow> w = Find(window);
  if (!w) return;
  std::lock_guard lock(w->mu);
  // Serve copies both when a renderer connects, so set them before that; a link already open keeps
  // the former ones.
  w->greeting = std::move(greeting);
  w->on_line = std::move(on_line);
}

}  // namespace vx::win::sim
