// A process killed at any point of its calls leaves the machine whole: the
// next process finds every family's state readable, each change either
// made or not, and goes on where the killed one stopped.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <set>
#include <string>

#include "support/child_process.h"
#include "support/sim_machine.h"
#include "win/errors.h"
#include "win/file_helpers.h"
#include "win/iphlpapi.h"
#include "win/registry.h"
#include "win/sim/network/network_testing.h"
#include "win/sim/registry/registry_testing.h"

namespace vx::win {
namespace {

constexpr const char* kKey = "SOFTWARE\\vx-kill";
constexpr const char* kKeyPath = "HKEY_LOCAL_MACHINE\\SOFTWARE\\vx-kill";
constexpr const char* kFolder = "C:\\ProgramData\\kill";
constexpr const char* kFile = "C:\\ProgramData\\kill\\state.txt";
constexpr const char* kTemp = "C:\\ProgramData\\kill\\state.txt.tmp";
constexpr NET_IFINDEX kWifi = 12;  // the laptop's

// Each round's file content: large enough that a torn write would show.
std::string FileContent(DWORD round) { return std::string(64 << 10, 'a' + round % 26); }

MIB_IPFORWARD_ROW2 RouteOf(DWORD round) {
  MIB_IPFORWARD_ROW2 row;
  InitializeIpForwardEntry(&row);
  row.InterfaceIndex = kWifi;
  row.DestinationPrefix.Prefix.si_family = AF_INET;
  row.DestinationPrefix.Prefix.sin_addr = {10, static_cast<std::uint8_t>(round >> 8),
                                           static_cast<std::uint8_t>(round), 0};
  row.DestinationPrefix.PrefixLength = 24;
  row.NextHop.si_family = AF_INET;
  row.NextHop.sin_addr = {192, 168, 1, 1};
  return row;
}

// A write-through replace as the program makes one: a temporary written
// and flushed, then moved over the file.
DWORD ReplaceFile(const std::string& data) {
  auto h = CreateFileW(kTemp, GENERIC_WRITE, 0, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL);
  if (!h.ok()) return h.error;
  UniqueHandle file(h.value);
  if (auto n = WriteFile(file.get(), data); !n.ok()) return n.error;
  if (DWORD err = FlushFileBuffers(file.get())) return err;
  if (DWORD err = file.Close()) return err;
  return MoveFileExW(kTemp, kFile, MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH);
}

// The counter the writers keep; 0 when there is none yet.
DWORD Counter() {
  auto key = RegOpenKeyExW(HKEY_LOCAL_MACHINE, kKey, 0, KEY_QUERY_VALUE);
  if (!key.ok()) return 0;
  UniqueHkey owned(key.value);
  auto value = RegQueryValueExW(owned.get(), "counter");
  return value.ok() ? static_cast<DWORD>(value.value.number) : 0;
}

// The rounds whose route is in the table (their second and third bytes),
// among the Wi-Fi routes: the laptop has routes of its own elsewhere.
std::set<DWORD> RouteRounds() {
  std::set<DWORD> rounds;
  auto table = GetIpForwardTable2(AF_INET);
  if (!table.ok()) return {0xFFFFFFFF};
  for (const MIB_IPFORWARD_ROW2& row : table.value->Table) {
    const auto& a = row.DestinationPrefix.Prefix.sin_addr;
    if (row.InterfaceIndex == kWifi && row.DestinationPrefix.PrefixLength == 24 && a[0] == 10 &&
        a[3] == 0) {
      rounds.insert(static_cast<DWORD>(a[1]) << 8 | a[2]);
    }
  }
  return rounds;
}

// Rounds after the machine's counter, each: the counter in the registry, a
// route, the file replaced write-through; then the round's number on
// standard output. Runs until killed.
VX_TEST_CHILD(keep_writing) {
  auto key = RegOpenKeyExW(HKEY_LOCAL_MACHINE, kKey, 0, KEY_SET_VALUE | KEY_QUERY_VALUE);
  if (!key.ok()) return 1;
  UniqueHkey owned(key.value);
  for (DWORD round = Counter() + 1;; ++round) {
    if (RegSetValueExW(owned.get(), "counter", RegValue::Dword(round)) != 0) return 2;
    if (CreateIpForwardEntry2(RouteOf(round)) != 0) return 3;
    if (ReplaceFile(FileContent(round)) != 0) return 4;
    std::printf("%lu\n", static_cast<unsigned long>(round));
    std::fflush(stdout);
  }
}

// A value large enough that the registry's journal is folded into its file
// every few rounds, so kills land in appends and in folds alike.
std::string Blob(DWORD round) {
  return std::to_string(round) + ":" + std::string(4 << 10, static_cast<char>('a' + round % 26));
}

// The round of the blob the registry holds: 0 when there is none,
// 0xFFFFFFFF when it is not a whole blob of its round.
DWORD BlobRound() {
  auto key = RegOpenKeyExW(HKEY_LOCAL_MACHINE, kKey, 0, KEY_QUERY_VALUE);
  if (!key.ok()) return 0xFFFFFFFF;
  UniqueHkey owned(key.value);
  auto value = RegQueryValueExW(owned.get(), "blob");
  if (value.error == ERROR_FILE_NOT_FOUND) return 0;
  if (!value.ok()) return 0xFFFFFFFF;
  DWORD round = static_cast<DWORD>(std::strtoul(value.value.text.c_str(), nullptr, 10));
  return value.value.text == Blob(round) ? round : 0xFFFFFFFF;
}

// Rounds after the registry's blob, each storing the next one; the round's
// number on standard output. Runs until killed.
VX_TEST_CHILD(keep_storing_blobs) {
  auto key = RegOpenKeyExW(HKEY_LOCAL_MACHINE, kKey, 0, KEY_SET_VALUE | KEY_QUERY_VALUE);
  if (!key.ok()) return 1;
  UniqueHkey owned(key.value);
  for (DWORD round = BlobRound() + 1;; ++round) {
    if (RegSetValueExW(owned.get(), "blob", RegValue::Sz(Blob(round))) != 0) return 2;
    std::printf("%lu\n", static_cast<unsigned long>(round));
    std::fflush(stdout);
  }
}

using KilledWriterTest = vx::testing::SimMachineTest;

TEST_F(KilledWriterTest, EachKillLeavesAWholeMachineTheNextWriterGoesOn) {
  sim::MakeLaptop();
  ASSERT_EQ(sim::SetRegistryValue(kKeyPath, "counter", RegValue::Dword(0)), 0u);
  ASSERT_EQ(CreateDirectoryW(kFolder), 0u);
  // Rounds a writer completes before it is killed, somewhere in the next.
  for (int completed : {1, 2, 5, 1, 13, 3, 8}) {
    SCOPED_TRACE("killed after " + std::to_string(completed) + " rounds");
    const DWORD before = Counter();
    vx::testing::RunningChild writer("keep_writing", {}, /*capture_output=*/true);
    ASSERT_TRUE(writer.started());
    DWORD reported = before;
    for (int i = 0; i < completed; ++i) {
      auto line = writer.ReadLine();
      ASSERT_TRUE(line.has_value()) << "the writer ended: " << writer.Wait();
      reported = static_cast<DWORD>(std::stoul(*line));
    }
    writer.Kill();

    // Every round reported is there in full; the one it was killed in is
    // there up to some step, each step whole.
    const DWORD counter = Counter();
    ASSERT_GE(counter, reported);
    std::set<DWORD> routes = RouteRounds();
    ASSERT_FALSE(routes.empty());
    const DWORD last_route = *routes.rbegin();
    EXPECT_TRUE(last_route == counter || last_route + 1 == counter) << last_route;
    EXPECT_EQ(routes.size(), last_route) << "a route of a round is missing";
    std::string content = testing::ReadText(kFile);
    EXPECT_TRUE(content == FileContent(last_route) || content == FileContent(last_route - 1))
        << "a torn or lost replace: " << content.size() << " bytes";
    // The next writer goes on after the counter: when it was killed before
    // the round's route, that round is done again.
    if (last_route + 1 == counter) {
      ASSERT_EQ(sim::SetRegistryValue(kKeyPath, "counter", RegValue::Dword(last_route)), 0u);
    }
  }
}

TEST_F(KilledWriterTest, AStoreKilledInAnAppendOrAFoldLeavesTheLastWholeChange) {
  ASSERT_EQ(sim::SetRegistryValue(kKeyPath, "counter", RegValue::Dword(0)), 0u);
  for (int completed : {1, 7, 17, 33, 2}) {
    SCOPED_TRACE("killed after " + std::to_string(completed) + " rounds");
    vx::testing::RunningChild writer("keep_storing_blobs", {}, /*capture_output=*/true);
    ASSERT_TRUE(writer.started());
    DWORD reported = 0;
    for (int i = 0; i < completed; ++i) {
      auto line = writer.ReadLine();
      ASSERT_TRUE(line.has_value()) << "the writer ended: " << writer.Wait();
      reported = static_cast<DWORD>(std::stoul(*line));
    }
    writer.Kill();
    // It ran on while its lines were read: the last one it printed counts.
    while (auto line = writer.ReadLine()) reported = static_cast<DWORD>(std::stoul(*line));
    const DWORD round = BlobRound();
    EXPECT_TRUE(round == reported || round == reported + 1) << round << " after " << reported;
  }
}

}  // namespace
}  // namespace vx::win
