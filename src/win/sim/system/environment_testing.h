// What tests do to this process's standard Windows variables beyond the
// layer's calls: start them afresh for a new case and put them back after.
#pragma once

#include <string>
#include <utility>
#include <vector>

namespace vx::win::sim {

// The changes this process made to its standard variables.
struct SavedEnvironment {
  std::vector<std::pair<std::string, std::string>> changed;
};

// Forgets every change made to the standard variables, so they read as
// the machine's own again (as in a process started without them), and
// returns what they were.
SavedEnvironment StartStandardEnvironmentAfresh();
// Puts back what StartStandardEnvironmentAfresh returned.
void RestoreStandardEnvironment(const SavedEnvironment& saved);

}  // namespace vx::win::sim
