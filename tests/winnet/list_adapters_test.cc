// The adapter list: what each adapter becomes, and the two-call protocol
// with its failures.
#include <gtest/gtest.h>

#include "support/sim_machine.h"
#include "win/errors.h"
#include "win/sim/core/testing.h"
#include "win/sim/network/network_testing.h"
#include "winnet/adapter.h"

namespace vx::winnet {
namespace {

using ListAdaptersTest = vx::testing::SimMachineTest;

// Drives ListAdapters against a simulated machine and checks both the adapters it returns and how
// it reports failure. The listing asks GetAdaptersAddresses for a size first and then for the
// data, and each test steers one of those two calls by injecting a fault or by changing the
// machine between them. The error text tells the calls apart: a failed sizing call carries
// "(size)", a failed fetch does not.
TEST_F(ListAdaptersTest, EveryAdapterInWindowsOrder) {
  win::sim::Laptop laptop = win::sim::MakeLaptop();
  // Ethernet is taken down so that the up flag is seen both true, for Wi-Fi, and false.
  ASSERT_EQ(win::sim::SetAdapterOperStatus(laptop.ethernet.index, win::IfOperStatusDown), 0u);
  auto adapters = ListAdapters();
  ASSERT_TRUE(adapters.ok()) << adapters.error().text();
  ASSERT_EQ(adapters->size(), 3u);
  // Index 12 comes before index 7, so the list keeps the order Windows gave and is not sorted by
  // index.
  EXPECT_EQ((*adapters)[0], (Adapter{.friendly_name = "Wi-Fi",
                                     .description = "Intel(R) Wi-Fi 6 AX201 160MHz",
                                     .guid = laptop.wifi.adapter_name,
                                     .index = 12,
                                     .up = true}));
  EXPECT_EQ((*adapters)[1].friendly_name, "Ethernet");
  EXPECT_EQ((*adapters)[1].index, 7u);
  EXPECT_FALSE((*adapters)[1].up);
  EXPECT_EQ((*adapters)[2].friendly_name, "Loopback Pseudo-Interface 1");
  EXPECT_EQ((*adapters)[1].guid.front(), '{');
}

TEST_F(ListAdaptersTest, AnIpv6OnlyAdapterHasNoIndex) {
  // No laptop is made here, so the added adapter is the first in the list. Its index stays 0
  // because it has no IPv4 side to take one from.
  win::sim::AddAdapter({.friendly_name = "v6 only", .ipv4 = false});
  auto adapters = ListAdapters();
  ASSERT_TRUE(adapters.ok());
  EXPECT_EQ((*adapters)[0].friendly_name, "v6 only");
  EXPECT_EQ((*adapters)[0].index, 0u);
}

TEST_F(ListAdaptersTest, ASizeOfZeroIsAnEmptyList) {
  // The sizing call then reports overflow without a size.
  win::sim::InjectFault({.function = "GetAdaptersAddresses", .error = win::ERROR_BUFFER_OVERFLOW});
  auto adapters = ListAdapters();
  ASSERT_TRUE(adapters.ok()) << adapters.error().text();
  EXPECT_TRUE(adapters->empty());
}

TEST_F(ListAdaptersTest, AFailedSizingCallIsTheSizeError) {
  // The only fault hits the first call, so the error must carry the "(size)" text and still be
  // recognisable by its Win32 code.
  win::sim::InjectFault(
      {.function = "GetAdaptersAddresses", .error = win::ERROR_NOT_ENOUGH_MEMORY});
  auto adapters = ListAdapters();
  ASSERT_FALSE(adapters.ok());
  EXPECT_EQ(adapters.error().text(),
            "GetAdaptersAddresses(size): Not enough memory resources are available to process "
            "this command.");
  EXPECT_TRUE(IsWin32(adapters.error(), win::ERROR_NOT_ENOUGH_MEMORY));
}

TEST_F(ListAdaptersTest, AListThatGrowsBetweenTheCallsIsAnErrorWithoutRetry) {
  win::sim::MakeLaptop();
  // The fourth adapter appears after one call, so the buffer sized for three is too small when the
  // fetch runs.
  win::sim::AddAdapterAfterCalls({.friendly_name = "late"}, 1);
  auto adapters = ListAdapters();
  ASSERT_FALSE(adapters.ok());
  // This odd sentence is the Windows system text for ERROR_BUFFER_OVERFLOW.
  EXPECT_EQ(adapters.error().text(), "GetAdaptersAddresses: The file name is too long.");
  EXPECT_TRUE(IsWin32(adapters.error(), win::ERROR_BUFFER_OVERFLOW));
  // The next listing sees the grown list.
  auto again = ListAdapters();
  ASSERT_TRUE(again.ok());
  EXPECT_EQ(again->size(), 4u);
}

TEST_F(ListAdaptersTest, AFailedFetchIsTheFetchError) {
  // The sizing call spends the first (harmless) fault, the fetch the second.
  win::sim::InjectFault({.function = "GetAdaptersAddresses", .error = 0});
  // Faults are spent in the order they are injected, so this one must come second to reach the
  // fetch.
  win::sim::InjectFault({.function = "GetAdaptersAddresses", .error = win::ERROR_GEN_FAILURE});
  auto adapters = ListAdapters();
  ASSERT_FALSE(adapters.ok());
  EXPECT_EQ(adapters.error().text(),
            "GetAdaptersAddresses: A device attached to the system is not functioning.");
}

}  // namespace
}  // namespace vx::winnet
