// Loading a state file that carries its format: the caller sees either the
// whole state or none of it, never what a parse had filled in before it
// failed.
#include "win/sim/core/state_file.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <vector>

namespace vx::win::sim {
namespace {

namespace fs = std::filesystem;

struct Numbers {
  std::vector<int> values;
};

// Every element of "values"; a negative one is refused after the ones
// before it were taken.
void ParseNumbers(const nlohmann::json& doc, Numbers& out) {
  for (const nlohmann::json& v : doc.at("values")) {
    if (v.get<int>() < 0) throw std::invalid_argument("negative");
    out.values.push_back(v.get<int>());
  }
}

class StateFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string tmpl = (fs::temp_directory_path() / "vx-state-file-XXXXXX").string();
    ASSERT_NE(::mkdtemp(tmpl.data()), nullptr);
    dir_ = tmpl;
  }
  void TearDown() override { fs::remove_all(dir_); }

  std::string Plant(const std::string& text) {
    std::string path = (dir_ / "numbers.json").string();
    std::ofstream(path) << text;
    return path;
  }

  fs::path dir_;
};

TEST_F(StateFileTest, WholeStateOrNone) {
  struct Case {
    const char* what;
    const char* text;  // null: no file
    std::vector<int> want;
    bool fails;
  };
  const Case cases[] = {
      {"absent", nullptr, {}, false},
      {"sound", R"({"format":1,"values":[1,2]})", {1, 2}, false},
      {"another format", R"({"format":2,"values":[1,2]})", {}, true},
      {"no format", R"({"values":[1,2]})", {}, true},
      {"refused halfway", R"({"format":1,"values":[1,2,-3]})", {}, true},
      {"not JSON", R"({"format":1,)", {}, true},
  };
  for (const Case& c : cases) {
    std::string path = c.text ? Plant(c.text) : (dir_ / "absent.json").string();
    Numbers state{.values = {9}};  // what an earlier load left
    std::string err = LoadStateFile(path, 1, &state, ParseNumbers);
    EXPECT_EQ(state.values, c.want) << c.what;
    EXPECT_EQ(!err.empty(), c.fails) << c.what << ": " << err;
    if (c.fails) {
      EXPECT_NE(err.find(path), std::string::npos) << c.what << ": " << err;
    }
  }
}

}  // namespace
}  // namespace vx::win::sim
