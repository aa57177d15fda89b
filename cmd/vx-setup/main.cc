// The installer. It arrives once the engine program it carries can run.
#include <cstdio>

int main() {
  std::fprintf(stderr, "vx-setup: not available yet\n");
  return 2;
}
