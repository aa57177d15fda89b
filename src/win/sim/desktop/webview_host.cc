// The WebView2 host over the simulated desktop. The machine's runtime is a
// renderer command: on navigate the host starts it with the address and
// the window's socket, over which the renderer calls the bound functions
// and learns, when the connection ends, that the window is gone.
//
// Faults (testing.h): "NewWebView" failing gives no window; a hold or a
// failure of "CreateCoreWebView2Controller" (by the title) holds the
// creation with the framed window made, or throws after making it.
#include <cstdio>
#include <map>
#include <mutex>
#include <nlohmann/json.hpp>

#include "win/handles.h"
#include "win/process.h"
#include "win/sim/core/session.h"
#include "win/sim/core/state_file.h"
#include "win/sim/desktop/desktop_state.h"
#include "win/sim/desktop/local_windows.h"
#include "win/webview.h"

namespace vx::win {
namespace {

LRESULT HostWindowProc(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
  if (message == WM_DESTROY) {
    sim::PostQuitToThisThread();
    return 0;
  }
  return DefWindowProcW(window, message, wparam, lparam);
}

struct Bindings {
  HWND window = nullptr;
  std::mutex mu;
  std::map<std::string, std::function<void(const std::string&)>> functions;

  std::string Greeting() {
    nlohmann::json names = nlohmann::json::array();
    std::lock_guard lock(mu);
    for (const auto& [name, fn] : functions) names.push_back(name);
    return nlohmann::json{{"bound", names}}.dump();
  }

  // A line {"call": name, "arg": text} from the renderer.
  void Take(const std::string& line) {
    std::function<void(const std::string&)> fn;
    std::string arg;
    try {
      nlohmann::json call = nlohmann::json::parse(line);
      arg = call.at("arg").get<std::string>();
      std::lock_guard lock(mu);
      auto it = functions.find(call.at("call").get<std::string>());
      if (it == functions.end()) return;
      fn = it->second;
    } catch (const nlohmann::json::exception&) {
      return;  // not a call: the page gets nothing
    }
    (void)sim::PostWindowTask(window, [fn, arg] { fn(arg); });
  }
};

}  // namespace

struct WebView::Impl {
  HWND window = nullptr;
  std::shared_ptr<Bindings> bindings;
  sim::RendererCommand renderer;
  std::string socket_folder;
  HANDLE renderer_process = nullptr;
};

WebView::WebView(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

WebView::~WebView() {
  Destroy();
  if (impl_->renderer_process) (void)CloseHandle(impl_->renderer_process);
}

HWND WebView::Window() const { return impl_->window; }

void WebView::Bind(const std::string& name, std::function<void(const std::string& arg)> fn) {
  std::lock_guard lock(impl_->bindings->mu);
  impl_->bindings->functions[name] = std::move(fn);
}

void WebView::Dispatch(std::function<void()> task) {
  (void)sim::PostWindowTask(impl_->window, std::move(task));
}

void WebView::Navigate(const std::string& url) {
  if (impl_->renderer_process) return;  // the renderer follows its own page
  std::vector<std::string> args = impl_->renderer.arguments;
  args.push_back(url);
  args.push_back(impl_->socket_folder);
  args.push_back(sim::WindowSocketName(sim::WindowValue(impl_->window)));
  auto started = CreateProcessW(impl_->renderer.program, args, 0, {});
  if (!started.ok()) {
    std::fprintf(stderr, "vx sim: the WebView2 renderer did not start: error %u\n", started.error);
    return;
  }
  (void)CloseHandle(started.value.hThread);
  impl_->renderer_process = started.value.hProcess;
}

void WebView::Run() { sim::RunThisThreadsMessages(); }

void WebView::Destroy() { sim::DestroyLocalWindow(impl_->window); }

std::unique_ptr<WebView> NewWebView(const WebViewOptions& options) {
  sim::RendererCommand renderer;
  sim::NewWindow window{.class_name = "webview",
                        .title = options.title,
                        .style = static_cast<std::uint64_t>(WS_OVERLAPPEDWINDOW | WS_VISIBLE),
                        .cx = options.width,
                        .cy = options.height};
  std::string folder;
  {
    sim::Session s = sim::BeginCall("NewWebView", options.title);
    if (s.error()) return nullptr;
    sim::DesktopState desktop;
    if (!sim::LoadDesktop(s.machine(), &desktop).empty() || !desktop.webview_runtime) {
      return nullptr;
    }
    renderer = *desktop.webview_runtime;
    if (options.center) {
      window.x = std::max(0, (desktop.screen_cx - options.width) / 2);
      window.y = std::max(0, (desktop.screen_cy - options.height) / 2);
    }
    folder = sim::MachineFile(s.machine(), sim::kWindowsFolder);
  }
  auto made = sim::CreateLocalWindow(window, &HostWindowProc);
  if (!made.ok()) return nullptr;
  {
    sim::Session creation = sim::BeginCall("CreateCoreWebView2Controller", options.title);
    if (creation.error()) {
      char text[96];
      std::snprintf(text, sizeof text, "CreateCoreWebView2Controller failed: error %u",
                    creation.error());
      throw WebViewFault(text);
    }
  }
  auto impl = std::make_unique<WebView::Impl>();
  impl->window = made.value;
  impl->bindings = std::make_shared<Bindings>();
  impl->bindings->window = made.value;
  impl->renderer = std::move(renderer);
  impl->socket_folder = std::move(folder);
  std::shared_ptr<Bindings> bindings = impl->bindings;
  sim::SetRendererLink(
      made.value, [bindings] { return bindings->Greeting(); },
      [bindings](const std::string& line) { bindings->Take(line); });
  return std::make_unique<WebView>(std::move(impl));
}

}  // namespace vx::win
