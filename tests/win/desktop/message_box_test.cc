// Message boxes: recorded as shown, closed by a scripted answer or by the
// default button, and held open by a held call.
#include <gtest/gtest.h>

#include <chrono>
#include <future>

#include "support/sim_machine.h"
#include "win/errors.h"
#include "win/process.h"
#include "win/sim/desktop/message_box_testing.h"
#include "win/winuser.h"

namespace vx::win {
namespace {

using MessageBoxTest = vx::testing::SimMachineTest;

// The type alone decides the answer: MB_YESNO defaults to its first button, MB_DEFBUTTON2 moves
// that to No, and MB_DEFBUTTON3 on three buttons to Cancel.
TEST_F(MessageBoxTest, WithoutAScriptTheDefaultButtonAnswers) {
  struct Case {
    UINT type;
    int answer;
  };
  const Case cases[] = {
      {MB_OK | MB_ICONINFORMATION, IDOK},         {MB_OKCANCEL, IDOK},
      {MB_YESNO | MB_ICONWARNING, IDYES},         {MB_YESNO | MB_DEFBUTTON2, IDNO},
      {MB_YESNOCANCEL | MB_DEFBUTTON3, IDCANCEL},
  };
  for (const Case& c : cases) {
    auto r = MessageBoxW(nullptr, "text", "title", c.type);
    EXPECT_EQ(r.error, 0u) << c.type;
    EXPECT_EQ(r.value, c.answer) << c.type;
  }
  // 0x7 names no set of buttons. The refused call is not recorded either, so the count below stays
  // at the five cases.
  EXPECT_EQ(MessageBoxW(nullptr, "text", "title", 0x7).error, ERROR_INVALID_PARAMETER);
  EXPECT_EQ(sim::ShownMessageBoxes().size(), std::size(cases));
}

TEST_F(MessageBoxTest, ScriptedAnswersCloseTheNextBoxesInOrderAndEveryBoxIsRecorded) {
  ASSERT_TRUE(sim::ScriptMessageBoxAnswers({IDNO, IDYES}));
  EXPECT_EQ(MessageBoxW(nullptr, "first", "t", MB_YESNO).value, IDNO);
  EXPECT_EQ(MessageBoxW(nullptr, std::nullopt, "t", MB_YESNO).value, IDYES);
  // Both scripted answers are used up by now, so this box falls back to its default button, Yes.
  EXPECT_EQ(MessageBoxW(nullptr, "third", std::nullopt, MB_YESNO).value, IDYES);

  auto shown = sim::ShownMessageBoxes();
  ASSERT_EQ(shown.size(), 3u);
  EXPECT_EQ(shown[0].text, "first");
  EXPECT_EQ(shown[0].caption, "t");
  EXPECT_EQ(shown[0].type, MB_YESNO);
  EXPECT_EQ(shown[0].process, GetCurrentProcessId());
  EXPECT_EQ(shown[0].answer, IDNO);
  // A missing text is recorded as missing, not as an empty string.
  EXPECT_EQ(shown[1].text, std::nullopt);
  EXPECT_EQ(shown[2].caption, std::nullopt);
}

TEST_F(MessageBoxTest, AHeldCallIsABoxLeftOpenUntilReleased) {
  sim::InjectFault({.function = "MessageBoxW", .argument = "Still there?", .hold = true});
  // A held call blocks its thread until released, so the box needs a thread of its own.
  auto box = std::async(std::launch::async,
                        [] { return MessageBoxW(nullptr, "Still there?", "t", MB_OK); });
  // Without this wait the list could be read before the other thread has shown its box.
  ASSERT_TRUE(sim::WaitForHeldCalls("MessageBoxW", 1, std::chrono::seconds(10)));
  auto open = sim::ShownMessageBoxes();
  ASSERT_EQ(open.size(), 1u);
  EXPECT_EQ(open[0].answer, std::nullopt);
  // Must come before box.get(), which would otherwise wait for a call that is still held.
  sim::ReleaseHeldCalls("MessageBoxW");
  EXPECT_EQ(box.get().value, IDOK);
  EXPECT_EQ(sim::ShownMessageBoxes()[0].answer, IDOK);
}

TEST_F(MessageBoxTest, AFailingCallAnswersNothing) {
  sim::InjectFault({.function = "MessageBoxW", .error = ERROR_NOT_ENOUGH_MEMORY});
  auto r = MessageBoxW(nullptr, "x", "t", MB_OK);
  EXPECT_EQ(r.error, ERROR_NOT_ENOUGH_MEMORY);
  // 0 is no button's ID, so a failed box cannot be taken for an answered one.
  EXPECT_EQ(r.value, 0);
}

}  // namespace
}  // namespace vx::win
