// The WebView2 host: a top-level window whose page runs in the machine's
// WebView2 runtime. A window is made only when the machine has a runtime;
// it starts framed, and its procedure closes it on WM_CLOSE and ends Run
// when it is destroyed. The page calls bound functions with one text
// argument; they and dispatched tasks run on the window's thread from its
// message loop.
#pragma once

#include <functional>
#include <memory>
#include <stdexcept>
#include <string>

#include "win/winuser.h"

namespace vx::win {

struct WebViewOptions {
  HWND parent = nullptr;  // null: a top-level window
  bool debug = false;     // developer tools
  std::string data_path;  // empty: the host's default user-data folder
  bool auto_focus = true;
  std::string title;
  int width = 0;
  int height = 0;
  bool center = false;
  int icon_id = 0;  // the program's icon resource
};

// What a creation that failed inside the host library throws; only the
// code that asks for a window sees it.
class WebViewFault : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

class WebView {
 public:
  struct Impl;
  explicit WebView(std::unique_ptr<Impl> impl);
  ~WebView();
  WebView(const WebView&) = delete;
  WebView& operator=(const WebView&) = delete;

  HWND Window() const;
  // `fn` runs on the window's thread for each call of the page's `name`.
  void Bind(const std::string& name, std::function<void(const std::string& arg)> fn);
  // Runs `task` on the window's thread once its loop runs.
  void Dispatch(std::function<void()> task);
  void Navigate(const std::string& url);
  // The window's message loop on the calling thread (the one that made
  // it), until the window is destroyed.
  void Run();
  // Destroys the window, when it is still there.
  void Destroy();

 private:
  std::unique_ptr<Impl> impl_;
};

// A window with the options on the calling thread, or null when none can
// be made (no runtime, or the host failed). Throws WebViewFault when the
// host library failed after it made its window, which it leaves behind.
std::unique_ptr<WebView> NewWebView(const WebViewOptions& options);

}  // namespace vx::win
