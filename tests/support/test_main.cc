/*
 * Gives both dispatchers the arguments first, since either may end the process before any test
 * runs.
 */
#include <gmock/gmock.h>

#include "support/child_process.h"

int main(int argc, char** argv) {
  if (auto rc = vx::testing::RunFirstDispatchers(argc, argv)) return *rc;
  if (auto rc = vx::testing::RunChildIfAsked(argc, argv)) return *rc;
  ::testing::InitGoogleMock(&argc, argv);
  return RUN_ALL_TESTS();
}
