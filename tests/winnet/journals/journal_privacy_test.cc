// Other private state protects the data folder with a list that passes
// nothing on, before or after a journal is written; every journal must stay
// readable and writable for the next process all the same, or release,
// cleanup and restart lose their record.
#include <gtest/gtest.h>

#include <functional>
#include <iostream>

#include "base/fs.h"
#include "support/child_process.h"
#include "winnet/journals/journal_fixture.h"
#include "winnet/journals/runtime_ownership_journal.h"
#include "winprivate/secure_admin_system_path.h"

namespace vx::winnet {
namespace {

using namespace testing;

// Takes four kinds of journal through create, load, replace and remove while the data folder's
// access list is replaced around them. Journals() describes each kind as a row of closures, so
// both tests run the same steps over every row. Loading happens in a child process, which receives
// just the row's name and finds the row again through Named(). The folder is protected after a
// write and before the load, because that is the moment a file relying on inherited access would
// become unreadable.
RuntimeOwnershipJournal SampleOwnership() {
  return {.version = kRuntimeOwnershipVersion,
          .product = std::string(kRuntimeOwnershipProduct),
          .stage = std::string(kOwnershipPrepared),
          .ssid = "VX-Quest",
          .created_at = SampleTime()};
}

// Turns a load into one Error: the load's own error first, then a missing journal, then a record
// that differs. An empty Error means that the wanted record was read.
template <class Record>
Error LoadsAs(const LoadedJournal<Record>& loaded, const Record& want) {
  if (loaded.error) return loaded.error;
  if (!loaded.journal) return MakeError("no journal");
  if (!(*loaded.journal == want)) return MakeError("another journal");
  return {};
}

struct PrivateJournal {
  const char* name;
  std::function<Error()> create;
  std::function<Error()> load;     // the sample, or why not
  std::function<Error()> replace;  // rewrites the sample; null: never rewritten
  std::function<Error()> remove;
};

std::vector<PrivateJournal> Journals() {
  return {
      {"bypass", [] { return CreateBypassJournal(SampleBypass()); },
       [] { return LoadsAs(LoadBypassJournal(), SampleBypass()); },
       [] { return ReplaceBypassJournal(SampleBypass()); }, RemoveBypassJournal},
      {"gateway", [] { return CreateGatewayRouterJournal(SampleGateway()); },
       [] { return LoadsAs(LoadGatewayRouterJournal(), SampleGateway()); },
       [] { return ReplaceGatewayRouterJournal(SampleGateway()); }, RemoveGatewayRouterJournal},
      {"ownership", [] { return RuntimeOwnershipJournalFile().Create(SampleOwnership()); },
       [] { return LoadsAs(LoadRuntimeOwnershipJournal(), SampleOwnership()); },
       [] { return RuntimeOwnershipJournalFile().Replace(SampleOwnership()); },
       [] { return RuntimeOwnershipJournalFile().Remove(); }},
      {"tun", [] { return CreateTunAdapterJournal(SampleTunAdapter()); },
       [] { return LoadsAs(LoadTunAdapterJournal(), SampleTunAdapter()); }, nullptr,
       RemoveTunAdapterJournal},
  };
}

const PrivateJournal* Named(std::string_view name) {
  // Static because the function returns a pointer into this vector, which would dangle if the
  // vector died with the call.
  static const std::vector<PrivateJournal> journals = Journals();
  for (const PrivateJournal& j : journals) {
    if (j.name == name) return &j;
  }
  return nullptr;
}

// Loads the journal named by args[0] in a process of its own.
VX_TEST_CHILD(load_private_journal) {
  const PrivateJournal* j = args.empty() ? nullptr : Named(args[0]);
  // 2 means a missing or unknown name and 1 a failed load, so the parent's exit code check tells a
  // broken test from a broken journal.
  if (j == nullptr) return 2;
  if (Error err = j->load()) {
    std::cerr << args[0] << ": " << err.text() << "\n";
    return 1;
  }
  return 0;
}

Error ProtectDataFolder() { return winprivate::SecureAdminSystemPath(kDataFolder); }

class JournalPrivacyTest : public JournalTest {};

TEST_F(JournalPrivacyTest, AJournalWrittenBeforeTheFolderIsProtectedIsStillRead) {
  for (const PrivateJournal& j : Journals()) {
    ASSERT_FALSE(j.create()) << j.name;
    ASSERT_FALSE(ProtectDataFolder()) << j.name;
    EXPECT_EQ(vx::testing::RunChild("load_private_journal", {j.name}), 0) << j.name;
    // The TUN row has no replace, and calling an empty std::function throws.
    if (j.replace) {
      Error err = j.replace();
      EXPECT_FALSE(err) << j.name << ": " << err.text();
      // The rewritten file has to withstand protection just as the first one did, so both steps
      // are repeated.
      ASSERT_FALSE(ProtectDataFolder()) << j.name;
      EXPECT_EQ(vx::testing::RunChild("load_private_journal", {j.name}), 0)
          << j.name << " rewritten";
    }
    Error err = j.remove();
    EXPECT_FALSE(err) << j.name << ": " << err.text();
  }
}

TEST_F(JournalPrivacyTest, AJournalWrittenIntoTheProtectedFolderIsStillReadOnceProtectedAgain) {
  // The opposite order to the test above: the folder is already protected when the first journal
  // is written into it.
  ASSERT_FALSE(fs::MkdirAll(kDataFolder));
  ASSERT_FALSE(ProtectDataFolder());
  for (const PrivateJournal& j : Journals()) {
    ASSERT_FALSE(j.create()) << j.name;
    ASSERT_FALSE(ProtectDataFolder()) << j.name;
    EXPECT_EQ(vx::testing::RunChild("load_private_journal", {j.name}), 0) << j.name;
    Error err = j.remove();
    EXPECT_FALSE(err) << j.name << ": " << err.text();
  }
}

}  // namespace
}  // namespace vx::winnet
