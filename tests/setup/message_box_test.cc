// The installer's boxes: silent answers Yes without a box; otherwise the
// box shows with the title, and a text holding a NUL shows as none.
#include "vx-setup/message_box.h"

#include <gtest/gtest.h>

#include "support/sim_machine.h"
#include "win/sim/desktop/message_box_testing.h"
#include "win/winuser.h"

namespace vx::setup {
namespace {

using PrompterTest = vx::testing::SimMachineTest;

TEST_F(PrompterTest, SilentAnswersYesAndShowsNothing) {
  ASSERT_TRUE(win::sim::ScriptMessageBoxAnswers({win::IDNO}));
  EXPECT_EQ(Prompter{.silent = true}.MsgBox("q?", kBoxTitle, win::MB_YESNO), win::IDYES);
  EXPECT_TRUE(win::sim::ShownMessageBoxes().empty());
}

TEST_F(PrompterTest, ABoxAnswersTheButtonPressedAndATextWithANulShowsAsNone) {
  ASSERT_TRUE(win::sim::ScriptMessageBoxAnswers({win::IDNO}));
  Prompter prompter;
  EXPECT_EQ(prompter.MsgBox("q?", kBoxTitle, win::MB_YESNO | win::MB_ICONWARNING), win::IDNO);
  EXPECT_EQ(prompter.MsgBox(std::string_view("a\0b", 3), kBoxTitle, win::MB_OK), win::IDOK);
  auto shown = win::sim::ShownMessageBoxes();
  ASSERT_EQ(shown.size(), 2u);
  EXPECT_EQ(shown[0].text, "q?");
  EXPECT_EQ(shown[0].caption, "Dove 助手 WiFi 版");
  EXPECT_EQ(shown[0].type, 0x34u);
  EXPECT_EQ(shown[1].text, std::nullopt);
}

}  // namespace
}  // namespace vx::setup
