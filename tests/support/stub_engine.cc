// A small stand-in for the engine program, for the installer's tests: the
// installer writes it as its payload, runs its offline recovery and ends
// it like the real program, at a fraction of the real program's size.
//
//   stub -recover-network   prints VX_STUB_RECOVERY_LINE (to standard
//                           error), waits VX_STUB_RECOVERY_SLEEP_MS, exits
//                           with VX_STUB_RECOVERY_EXIT (default 0)
//   stub --print-module     prints GetModuleFileNameW and exits 0
//   stub --held-helper      a native helper stuck in a held call: asks the
//                           layer for the variable VX_STUB_HELD (hold it)
//   stub [anything else]    runs until ended; with VX_STUB_SERVE=host:port
//                           it answers every HTTP request there with
//                           VX_STUB_DOWN_STATUS (default 200) and
//                           VX_STUB_DOWN_BODY; with VX_STUB_HELPER=1 it
//                           starts itself as --held-helper first
//
// Every start and every request is appended as one line to the host file
// VX_STUB_LOG: "start <pid> <args>", "request <method> <path> token=<...>
// origin=<...>".
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "win/environment.h"
#include "win/handles.h"
#include "win/process.h"

namespace {

std::string Env(const char* name, const char* fallback = "") {
  const char* v = std::getenv(name);
  return v != nullptr ? v : fallback;
}

void Log(const std::string& line) {
  std::string path = Env("VX_STUB_LOG");
  if (path.empty()) return;
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
  if (fd < 0) return;
  std::string text = line + "\n";
  (void)::write(fd, text.data(), text.size());
  ::close(fd);
}

std::string Header(const std::string& request, const std::string& name) {
  std::string lower = request;
  for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  std::string key = "\r\n" + name + ":";
  for (char& c : key) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  auto at = lower.find(key);
  if (at == std::string::npos) return "-";
  auto begin = at + key.size();
  auto end = request.find("\r\n", begin);
  std::string value = request.substr(begin, end - begin);
  while (!value.empty() && value.front() == ' ') value.erase(value.begin());
  return value;
}

void Answer(int fd) {
  std::string request;
  char buf[4096];
  while (request.find("\r\n\r\n") == std::string::npos) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n <= 0) return;
    request.append(buf, static_cast<std::size_t>(n));
  }
  std::string first = request.substr(0, request.find("\r\n"));
  Log("request " + first.substr(0, first.rfind(' ')) +
      " token=" + Header(request, "X-VX-Control-Token") + " origin=" + Header(request, "Origin"));
  std::string body = Env("VX_STUB_DOWN_BODY");
  std::string status = Env("VX_STUB_DOWN_STATUS", "200");
  std::string reply = "HTTP/1.1 " + status + " X\r\nContent-Type: application/json\r\n" +
                      "Content-Length: " + std::to_string(body.size()) +
                      "\r\nConnection: close\r\n\r\n" + body;
  (void)::write(fd, reply.data(), reply.size());
}

void Serve(const std::string& address) {
  auto colon = address.rfind(':');
  sockaddr_in at{};
  at.sin_family = AF_INET;
  at.sin_port = htons(static_cast<std::uint16_t>(std::stoi(address.substr(colon + 1))));
  ::inet_pton(AF_INET, address.substr(0, colon).c_str(), &at.sin_addr);
  int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  int on = 1;
  ::setsockopt(listener, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
  if (::bind(listener, reinterpret_cast<sockaddr*>(&at), sizeof at) != 0 ||
      ::listen(listener, 16) != 0) {
    Log("serve failed " + address);
    return;
  }
  Log("listening " + address);
  for (;;) {
    int fd = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) continue;
    Answer(fd);
    ::close(fd);
  }
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  std::string joined;
  for (const auto& a : args) joined += " " + a;
  Log("start " + std::to_string(::getpid()) + joined);
  if (!args.empty() && args[0] == "-recover-network") {
    std::string line = Env("VX_STUB_RECOVERY_LINE");
    if (!line.empty()) std::fprintf(stderr, "%s\n", line.c_str());
    std::this_thread::sleep_for(
        std::chrono::milliseconds(std::atoi(Env("VX_STUB_RECOVERY_SLEEP_MS", "0").c_str())));
    return std::atoi(Env("VX_STUB_RECOVERY_EXIT", "0").c_str());
  }
  if (!args.empty() && args[0] == "--print-module") {
    auto path = vx::win::GetModuleFileNameW(nullptr);
    std::printf("%s\n", path.ok() ? path.value.c_str() : "?");
    return path.ok() ? 0 : 1;
  }
  if (!args.empty() && args[0] == "--held-helper") {
    (void)vx::win::GetEnvironmentVariableW("VX_STUB_HELD");
    return 0;
  }
  if (Env("VX_STUB_HELPER") == "1") {
    auto self = vx::win::GetModuleFileNameW(nullptr);
    if (self.ok()) {
      auto started = vx::win::CreateProcessW(self.value, {"--held-helper"}, 0, {});
      if (started.ok()) {
        vx::win::CloseHandle(started.value.hThread);
        Log("helper " + std::to_string(started.value.dwProcessId));
      }
    }
  }
  std::string serve = Env("VX_STUB_SERVE");
  if (!serve.empty()) Serve(serve);
  for (;;) std::this_thread::sleep_for(std::chrono::hours(1));
}
