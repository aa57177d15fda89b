// A state kept as a file and a journal of changes: every process of the
// machine reads what another stored, a store cut short at any byte leaves
// the state before it or after it, and neither a fold cut short nor a file
// written by hand brings back changes the file already holds or never had.
#include "win/sim/core/state_journal.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <sstream>
#include <string>

namespace vx::win::sim {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

// A few named numbers; a change sets one or drops it.
struct Numbers {
  std::map<std::string, int> values;
  friend bool operator==(const Numbers&, const Numbers&) = default;
  friend void PrintTo(const Numbers& n, std::ostream* os) { *os << json(n.values).dump(); }
};

const Numbers kStart{.values = {{"start", 1}}};

struct NumbersJournal {
  using State = Numbers;
  static constexpr std::string_view kFile = "numbers.json";
  static constexpr std::string_view kJournal = "numbers.journal";
  static constexpr int kFormat = 1;

  static State Absent(const Machine&) { return kStart; }
  static void Encode(const State& s, json* doc) { (*doc)["values"] = s.values; }
  static State Decode(const json& doc) {
    return {.values = doc.at("values").get<std::map<std::string, int>>()};
  }
  static json Diff(const State& from, const State& to) {
    json changes = json::array();
    for (const auto& [name, value] : to.values) {
      auto old = from.values.find(name);
      if (old == from.values.end() || old->second != value) {
        changes.push_back({{"set", name}, {"to", value}});
      }
    }
    for (const auto& [name, value] : from.values) {
      if (!to.values.contains(name)) changes.push_back({{"drop", name}});
    }
    return changes;
  }
  static void Apply(const json& changes, State* s) {
    for (const json& c : changes) {
      if (c.contains("drop")) {
        s->values.erase(c.at("drop").get<std::string>());
      } else {
        s->values[c.at("set").get<std::string>()] = c.at("to").get<int>();
      }
    }
  }
};

// One process's view of the machine: its own lock and its own kept state.
class Process {
 public:
  explicit Process(const std::string& dir) {
    error_ = OpenMachineLock(dir, &machine_);
    if (error_.empty()) machine_.mutex.Unlock();
  }
  std::string error() const { return error_; }

  std::optional<Numbers> Read() {
    Locked locked(machine_);
    const Numbers* state = nullptr;
    bool found = false;
    if (!JournaledStateOf<NumbersJournal>(machine_).Current(machine_, &state, &found).empty()) {
      return std::nullopt;
    }
    return *state;
  }
  std::string Store(const Numbers& next) {
    Locked locked(machine_);
    return JournaledStateOf<NumbersJournal>(machine_).Store(machine_, next);
  }
  // Read, changed by `change`, stored.
  template <class Edit>
  std::string Change(Edit change) {
    std::optional<Numbers> state = Read();
    if (!state) return "unreadable";
    change(*state);
    return Store(*state);
  }

 private:
  struct Locked {
    explicit Locked(const Machine& m) : m(m) { EXPECT_TRUE(m.mutex.Lock()); }
    ~Locked() { m.mutex.Unlock(); }
    const Machine& m;
  };
  Machine machine_;
  std::string error_;
};

class StateJournalTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string tmpl = (fs::temp_directory_path() / "vx-state-journal-XXXXXX").string();
    ASSERT_NE(::mkdtemp(tmpl.data()), nullptr);
    dir_ = tmpl;
  }
  void TearDown() override { fs::remove_all(dir_); }

  std::string File(std::string_view name) const { return dir_ + "/" + std::string(name); }
  std::string Text(std::string_view name) const {
    std::ifstream in(File(name));
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
  }
  void Plant(std::string_view name, const std::string& text) const {
    std::ofstream(File(name), std::ios::trunc) << text;
  }
  // What a process that starts now reads.
  std::optional<Numbers> FreshRead() const { return Process(dir_).Read(); }

  std::string dir_;
};

TEST_F(StateJournalTest, AnotherProcessReadsEveryStoreAndSmallStoresOnlyAppend) {
  Process writer(dir_), reader(dir_);
  ASSERT_EQ(writer.error(), "");
  ASSERT_EQ(reader.Read(), kStart);
  ASSERT_EQ(writer.Change([](Numbers& s) { s.values["a"] = 1; }), "");
  const std::string file = Text(NumbersJournal::kFile);
  for (int i = 2; i <= 5; ++i) {
    ASSERT_EQ(writer.Change([&](Numbers& s) { s.values["a"] = i; }), "");
    EXPECT_EQ(reader.Read()->values.at("a"), i);
  }
  ASSERT_EQ(reader.Change([](Numbers& s) { s.values.erase("start"); }), "");
  EXPECT_EQ(writer.Read(), (Numbers{.values = {{"a", 5}}}));
  EXPECT_EQ(FreshRead(), (Numbers{.values = {{"a", 5}}}));
  // The state file stayed as the first store wrote it; the journal has a
  // line per store since.
  EXPECT_EQ(Text(NumbersJournal::kFile), file);
  const std::string journal = Text(NumbersJournal::kJournal);
  EXPECT_EQ(std::count(journal.begin(), journal.end(), '\n'), 1 + 5);
  // A store that changes nothing writes nothing.
  ASSERT_EQ(writer.Change([](Numbers&) {}), "");
  EXPECT_EQ(Text(NumbersJournal::kJournal), journal);
}

TEST_F(StateJournalTest, AStoreCutShortAtAnyByteLeavesTheStateBeforeOrAfterIt) {
  Process writer(dir_);
  ASSERT_EQ(writer.Change([](Numbers& s) { s.values["a"] = 1; }), "");
  ASSERT_EQ(writer.Change([](Numbers& s) { s.values["b"] = 2; }), "");
  const std::string before = Text(NumbersJournal::kJournal);
  ASSERT_EQ(writer.Change([](Numbers& s) {
    s.values["a"] = 3;
    s.values.erase("b");
  }),
            "");
  const std::string after = Text(NumbersJournal::kJournal);
  const Numbers was{.values = {{"a", 1}, {"b", 2}, {"start", 1}}};
  const Numbers is{.values = {{"a", 3}, {"start", 1}}};
  ASSERT_GT(after.size(), before.size());
  for (std::size_t cut = before.size(); cut <= after.size(); ++cut) {
    SCOPED_TRACE("cut at " + std::to_string(cut) + " of " + std::to_string(after.size()));
    Plant(NumbersJournal::kJournal, after.substr(0, cut));
    EXPECT_EQ(FreshRead(), cut == after.size() ? is : was);
    // The next store goes on from there, past what the cut store left.
    Process next(dir_);
    ASSERT_EQ(next.Change([](Numbers& s) { s.values["c"] = 4; }), "");
    Numbers want = cut == after.size() ? is : was;
    want.values["c"] = 4;
    EXPECT_EQ(FreshRead(), want);
  }
  // A journal whose first line was cut holds nothing yet: the state is the
  // file's, as the first store wrote it.
  Plant(NumbersJournal::kJournal, before.substr(0, before.find('\n') / 2));
  EXPECT_EQ(FreshRead(), (Numbers{.values = {{"a", 1}, {"start", 1}}}));
}

TEST_F(StateJournalTest, AFoldedJournalIsNotReadAgain) {
  Process writer(dir_), reader(dir_);
  ASSERT_EQ(writer.Change([](Numbers& s) { s.values["n"] = 0; }), "");
  ASSERT_TRUE(reader.Read());
  // Past the fold the state file holds every change and the journal starts
  // afresh.
  const std::string padding(1000, 'x');
  std::string last_journal;
  int n = 0;
  while (fs::exists(File(NumbersJournal::kJournal)) || n == 0) {
    last_journal = Text(NumbersJournal::kJournal);
    ++n;
    ASSERT_EQ(writer.Change([&](Numbers& s) { s.values["n" + padding] = n; }), "");
    ASSERT_LT(n, 1000) << "never folded";
  }
  Numbers want = *writer.Read();
  EXPECT_EQ(want.values.at("n" + padding), n);
  EXPECT_EQ(NumbersJournal::Decode(json::parse(Text(NumbersJournal::kFile))), want);
  EXPECT_EQ(reader.Read(), want);
  // A fold killed before it removed the old journal: that journal names the
  // state file it came from, not this one.
  Plant(NumbersJournal::kJournal, last_journal);
  EXPECT_EQ(FreshRead(), want);
  EXPECT_EQ(reader.Read(), want);
  ASSERT_EQ(writer.Change([](Numbers& s) { s.values["after"] = 1; }), "");
  want.values["after"] = 1;
  EXPECT_EQ(FreshRead(), want);
}

TEST_F(StateJournalTest, AStateFileWrittenByHandIsReadAsWritten) {
  Process writer(dir_);
  ASSERT_EQ(writer.Change([](Numbers& s) { s.values["a"] = 1; }), "");
  ASSERT_EQ(writer.Change([](Numbers& s) { s.values["a"] = 2; }), "");
  Plant(NumbersJournal::kFile, R"({"format": 1, "values": {"hand": 7}})");
  EXPECT_EQ(writer.Read(), (Numbers{.values = {{"hand", 7}}}));
  ASSERT_EQ(writer.Change([](Numbers& s) { s.values["b"] = 3; }), "");
  EXPECT_EQ(FreshRead(), (Numbers{.values = {{"b", 3}, {"hand", 7}}}));

  // A journal line that is whole but no list of changes is a broken state,
  // not an end.
  ASSERT_EQ(writer.Change([](Numbers& s) { s.values["c"] = 4; }), "");
  Plant(NumbersJournal::kJournal, Text(NumbersJournal::kJournal) + "{oops}\n");
  EXPECT_EQ(FreshRead(), std::nullopt);
}

}  // namespace
}  // namespace vx::win::sim
