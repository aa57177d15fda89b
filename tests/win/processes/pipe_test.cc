// The pipe's two ends: bytes written to one are read from the other, and
// the reader learns of the end once no writer is left.
#include <gtest/gtest.h>

#include "support/sim_machine.h"
#include "win/errors.h"
#include "win/files.h"
#include "win/handles.h"
#include "win/pipes.h"

namespace vx::win {
namespace {

using PipeTest = vx::testing::SimMachineTest;

TEST_F(PipeTest, TheReadEndReportsABrokenPipeOnceTheWriterIsGone) {
  HANDLE read_end = nullptr;
  HANDLE write_end = nullptr;
  ASSERT_EQ(CreatePipe(&read_end, &write_end), 0u);
  UniqueHandle reader(read_end);
  char buf[8];
  // Only the read end reads.
  EXPECT_EQ(ReadFile(write_end, buf).error, ERROR_ACCESS_DENIED);
  EXPECT_EQ(CloseHandle(write_end), 0u);
  auto n = ReadFile(reader.get(), buf);
  EXPECT_EQ(n.error, ERROR_BROKEN_PIPE);
  EXPECT_EQ(n.value, 0u);
}

TEST_F(PipeTest, NullOutputsAreRefused) {
  HANDLE one = nullptr;
  EXPECT_EQ(CreatePipe(&one, nullptr), ERROR_INVALID_PARAMETER);
  EXPECT_EQ(CreatePipe(nullptr, &one), ERROR_INVALID_PARAMETER);
}

}  // namespace
}  // namespace vx::win
