// Error numbers read as Windows' English messages.
#include <gtest/gtest.h>

#include "win/errors.h"

namespace vx::win {
namespace {

// Compares FormatMessageW's text for a table of known codes, then its fallback for a number
// without a message.
TEST(FormatMessageTest, KnownNumbersReadAsWindowsSaysThem) {
  struct Case {
    DWORD code;
    const char* text;
  };
  // ERROR_ALREADY_EXISTS and ERROR_FILE_EXISTS are different codes with different texts, so one
  // must not stand in for the other.
  const Case cases[] = {
      {ERROR_ACCESS_DENIED, "Access is denied."},
      {ERROR_FILE_NOT_FOUND, "The system cannot find the file specified."},
      {ERROR_PATH_NOT_FOUND, "The system cannot find the path specified."},
      {ERROR_ALREADY_EXISTS, "Cannot create a file when that file already exists."},
      {ERROR_FILE_EXISTS, "The file exists."},
      {ERROR_INVALID_DATA, "The data is invalid."},
      {ERROR_NOT_ALL_ASSIGNED,
       "Not all privileges or groups referenced are assigned to the caller."},
      {ERROR_NO_SUCH_PRIVILEGE, "A specified privilege does not exist."},
      {ERROR_INVALID_NAME, "The filename, directory name, or volume label syntax is incorrect."},
      {ERROR_DIR_NOT_EMPTY, "The directory is not empty."},
  };
  // The texts stop at the full stop: the line break that Windows itself appends to system messages
  // would fail this comparison.
  for (const Case& c : cases) EXPECT_EQ(FormatMessageW(c.code), c.text) << c.code;
}

// The fallback keeps the number in decimal, so the code can still be looked up.
TEST(FormatMessageTest, UnknownNumbersSayTheirNumber) {
  EXPECT_EQ(FormatMessageW(54321), "winapi error #54321");
}

}  // namespace
}  // namespace vx::win
