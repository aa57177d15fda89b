// The engine program. Its run modes arrive with the subsystems they drive;
// today it answers the version flag.
#include <cstdio>
#include <string_view>

namespace {
constexpr const char* kVersion = "1.9.12";
}

int main(int argc, char** argv) {
  for (int i = 1; i < argc; ++i) {
    std::string_view a = argv[i];
    if (a == "-v" || a == "--v") {
      std::printf("%s\n", kVersion);
      return 0;
    }
  }
  std::fprintf(stderr, "[vx-engine] no run mode is available yet; try -v\n");
  return 2;
}
