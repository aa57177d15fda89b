// The registry as one process stores it is what every process reads next,
// however its keys changed: values set and removed, keys made, deleted or
// made again under another case, in either root.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <functional>

#include "support/child_process.h"
#include "support/sim_machine.h"
#include "win/sim/core/session.h"
#include "win/sim/core/text.h"
#include "win/sim/registry/registry_state.h"

namespace vx::win::sim {
namespace {

// Checks that a registry state survives being stored and loaded, in the same process, after its
// process state is reset, and in a child process. A test loads the state with Read, edits it in
// memory through Key, writes it with Store and compares what is read afterwards. Edits are
// invisible to other readers until Store has run.
constexpr std::string_view kVx = "HKEY_LOCAL_MACHINE\\SOFTWARE\\vx";

// The session ends with this call, so none is left open between a read and the store that follows
// it.
RegistryState Read() {
  Session s = OpenSession();
  RegistryState state;
  EXPECT_EQ(LoadRegistry(s.machine(), &state), "");
  return state;
}

// Takes the whole registry, not a list of edits. Callers start from Read() and change that, as a
// state built from nothing would lack the machine's other keys.
void Store(const RegistryState& state) {
  Session s = OpenSession();
  EXPECT_EQ(StoreRegistry(s.machine(), state), "");
}

// Makes the key when it is missing, so even a lookup can change r. The reference points into r and
// must not outlive it.
RegistryKey& Key(RegistryState& r, std::string_view path) {
  return *FindKeyByFullPath(r, path, /*create=*/true);
}

using RegistryStoreTest = vx::testing::SimMachineTest;

constexpr std::string_view kOdd = "HKEY_LOCAL_MACHINE\\SOFTWARE\\vx\\odd";

// The texts of kOdd's values as bytes: what a process reads.
std::string OddTexts(RegistryState r) {
  std::string out;
  // Key may add kOdd here, which touches only this function's own copy of the state.
  for (const auto& [name, value] : Key(r, kOdd).values) {
    // Hex keeps bytes that are not valid text, or that would break the line, out of the output the
    // parent reads as one line.
    out += name + "=" + Hex(value.text);
    for (const std::string& s : value.strings) out += "," + Hex(s);
    out += " ";
  }
  return out;
}

VX_TEST_CHILD(print_odd_registry_texts) {
  std::puts(OddTexts(Read()).c_str());
  return 0;
}

TEST_F(RegistryStoreTest, TextThatIsNotUtf8ReadsTheSameInTheWriterAndAnotherProcess) {
  struct Case {
    const char* what;
    bool whole;  // the registry file gone: written whole, not appended to
  };
  for (const Case& c : {Case{"appended", false}, Case{"written whole", true}}) {
    SCOPED_TRACE(c.what);
    if (c.whole) {
      // The inner scope closes this session before Read opens the next.
      Session s = OpenSession();
      std::filesystem::remove(s.machine().dir + "/" + std::string(kRegistryFile));
    }
    RegistryState r = Read();
    RegistryKey& odd = Key(r, kOdd);
    // The text differs between the rounds, so the second cannot pass on what the first left
    // behind. The byte ff never occurs in UTF-8, and c3 opens a sequence that nothing completes.
    odd.SetValue("sz", RegValue::Sz(c.whole ? "b\xc3" : "a\xff"));
    // A three-byte sequence cut short and an encoded surrogate, with valid text between them.
    odd.SetValue("multi", RegValue::MultiSz({"\xe2\x82", "ok", "\xed\xa0\x80"}));
    Store(r);
    // Taken from a fresh Read and not from r: the rule is that both processes see the same texts,
    // not that odd bytes come back as they were set.
    const std::string writer = OddTexts(Read());
    vx::testing::RunningChild reader("print_odd_registry_texts", {}, /*capture_output=*/true);
    EXPECT_EQ(reader.ReadLine(), writer);
    EXPECT_EQ(reader.Wait(), 0);
  }
}

TEST_F(RegistryStoreTest, WhatOneProcessStoresIsWhatTheNextReads) {
  struct Case {
    const char* what;
    std::function<void(RegistryState&)> edit;
  };
  // The cases build on one another and must keep their order. For example y is 1 after the first,
  // 2 after the second and gone after the third, and the key a with its subkey b lasts until the
  // fifth deletes it.
  const Case cases[] = {
      {"a key made with keys below it",
       [](RegistryState& r) {
         Key(r, std::string(kVx) + "\\a\\b").SetValue("x", RegValue::Sz("deep"));
         Key(r, std::string(kVx) + "\\a").SetValue("y", RegValue::Dword(1));
         Key(r, std::string(kVx) + "\\c");
       }},
      {"a value set beside others",
       [](RegistryState& r) {
         Key(r, std::string(kVx) + "\\a").SetValue("y", RegValue::Dword(2));
       }},
      {"a value added and another removed",
       [](RegistryState& r) {
         RegistryKey& a = Key(r, std::string(kVx) + "\\a");
         a.DeleteValue("y");
         // The empty string in the middle must not end the list.
         a.SetValue("list", RegValue::MultiSz({"one", "", "three"}));
       }},
      {"both roots at once",
       [](RegistryState& r) {
         Key(r, "HKEY_CURRENT_USER\\Software\\vx").SetValue("q", RegValue::Qword(7));
         Key(r, std::string(kVx) + "\\c").SetValue("z", RegValue::Sz(""));
       }},
      {"a key deleted with everything below it",
       [](RegistryState& r) {
         std::erase_if(Key(r, std::string(kVx)).subkeys,
                       [](const RegistryKey& k) { return k.name == "a"; });
       }},
      {"a key made again under another case",
       [](RegistryState& r) {
         RegistryKey& vx = Key(r, std::string(kVx));
         // Clearing first drops c along with its value z, so the new C must come back with nothing
         // but again.
         vx.subkeys.clear();
         vx.EnsureSubkey("C").SetValue("again", RegValue::Dword(3));
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    RegistryState want = Read();
    c.edit(want);
    Store(want);
    EXPECT_EQ(Read(), want) << "as the storing process reads it";
    // Drops what this process holds, so the second comparison cannot lean on anything kept from
    // the store or the read before it.
    ResetProcessState();
    EXPECT_EQ(Read(), want) << "as a fresh process reads it";
  }
}

}  // namespace
}  // namespace vx::win::sim
