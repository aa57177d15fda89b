// Jobs: a suspended child joins before it runs; ending the job ends it and
// whatever it started; a kill-on-close job ends its members when its
// handle closes, and when the process that started them dies.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>

#include <string>

#include "support/sim_machine.h"
#include "win/errors.h"
#include "win/jobs.h"
#include "win/process.h"
#include "win/processes/process_helpers.h"
#include "win/wait.h"

namespace vx::win {
namespace {

using testing::ReadLine;
using testing::StartTestChild;
using testing::WaitForExitCode;

// The limit is set before anything joins, so each member is covered from its start.
UniqueHandle MakeJob(bool kill_on_close) {
  UniqueHandle job(CreateJobObjectW().value);
  if (kill_on_close) {
    JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits;
    limits.BasicLimitInformation.LimitFlags = JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE;
    EXPECT_EQ(SetInformationJobObject(job.get(), JobObjectExtendedLimitInformation, limits), 0u);
  }
  return job;
}

// Started suspended, put in `job`, then let go.
testing::StartedChild StartInJob(HANDLE job, const std::string& name,
                                 const std::vector<std::string>& args = {}) {
  // The order matters: a running process is refused by the job, and one resumed too early could
  // start children outside it.
  auto child = StartTestChild(name, args, CREATE_SUSPENDED);
  EXPECT_EQ(child.error, 0u);
  EXPECT_EQ(AssignProcessToJobObject(job, child.process.get()), 0u);
  EXPECT_TRUE(ResumeThread(child.thread.get()).ok());
  return child;
}

// The host's own view, for processes no handle of ours names: this test
// process adopts orphaned descendants, so it can collect them and see how
// they ended. -1 while `pid` still runs.
int HostSignalOf(pid_t pid, bool wait) {
  // Gives the signal that ended the process, or 0 for an ordinary exit. A failed waitpid also
  // gives -1, for instance when the process is not this one's child. A successful call collects
  // the process, so its ending can be asked for only once.
  int status = 0;
  pid_t done = ::waitpid(pid, &status, wait ? 0 : WNOHANG);
  if (done != pid) return -1;
  return WIFSIGNALED(status) ? WTERMSIG(status) : 0;
}

class ProcessJobTest : public vx::testing::SimMachineTest {
 protected:
  // An orphan passes to its nearest ancestor marked this way. Without the mark the grandchildren
  // would go elsewhere and waitpid could not collect them.
  static void SetUpTestSuite() { ::prctl(PR_SET_CHILD_SUBREAPER, 1); }
};

TEST_F(ProcessJobTest, TerminatingTheJobEndsItsMembersWithTheGivenCode) {
  UniqueHandle job = MakeJob(false);
  auto first = StartInJob(job.get(), "hang");
  auto second = StartInJob(job.get(), "hang");
  // One call ends both members, and each reports the code given to the job, not one of its own.
  EXPECT_EQ(TerminateJobObject(job.get(), 9), 0u);
  EXPECT_EQ(WaitForExitCode(first.process.get()), 9u);
  EXPECT_EQ(WaitForExitCode(second.process.get()), 9u);
}

TEST_F(ProcessJobTest, WhatAMemberStartsIsInTheJobToo) {
  UniqueHandle job = MakeJob(false);
  auto child = StartInJob(job.get(), "start_grandchild");
  // The line arrives only after the grandchild has started, so the job has two processes in it
  // when it is ended.
  pid_t grandchild = std::stoi(ReadLine(child.output.get()));
  EXPECT_EQ(TerminateJobObject(job.get(), 1), 0u);
  // The child has to be gone before the next line, because the grandchild becomes this process's
  // to collect only once its parent has died.
  EXPECT_EQ(WaitForExitCode(child.process.get()), 1u);
  EXPECT_EQ(HostSignalOf(grandchild, true), SIGKILL);
}

TEST_F(ProcessJobTest, ClosingAKillOnCloseJobEndsItsMembers) {
  UniqueHandle job = MakeJob(true);
  auto child = StartInJob(job.get(), "hang");
  // This is the only handle to the job, so closing it triggers the limit.
  EXPECT_EQ(job.Close(), 0u);
  auto waited = WaitForSingleObject(child.process.get(), INFINITE);
  EXPECT_EQ(waited.value, WAIT_OBJECT_0);
  // Ended by its job, never mistaken for a clean exit.
  EXPECT_NE(GetExitCodeProcess(child.process.get()).value, 0u);
}

TEST_F(ProcessJobTest, ClosingAJobWithoutTheLimitLeavesItsMembersRunning) {
  UniqueHandle job = MakeJob(false);
  auto child = StartInJob(job.get(), "hang");
  EXPECT_EQ(job.Close(), 0u);
  // A timeout after 50 ms shows the child still running. It has to be ended by hand below, since
  // no job will do it any more.
  EXPECT_EQ(WaitForSingleObject(child.process.get(), 50).value, WAIT_TIMEOUT);
  EXPECT_EQ(TerminateProcess(child.process.get(), 2), 0u);
  EXPECT_EQ(WaitForExitCode(child.process.get()), 2u);
}

TEST_F(ProcessJobTest, AKillOnCloseMemberEndsWhenItsStarterDies) {
  // The starter dies at once, closing nothing.
  auto starter = StartTestChild("start_grandchild", {"kill_on_close job"}, 0);
  ASSERT_EQ(starter.error, 0u);
  // The starter prints the id after the grandchild has joined the job and been resumed, so reading
  // it first rules out killing the starter halfway through.
  pid_t grandchild = std::stoi(ReadLine(starter.output.get()));
  EXPECT_EQ(TerminateProcess(starter.process.get(), 1), 0u);
  EXPECT_EQ(WaitForExitCode(starter.process.get()), 1u);
  // The starter held the only job handle, and its death closed it. The grandchild ends by SIGKILL
  // without any call on it from here.
  EXPECT_EQ(HostSignalOf(grandchild, true), SIGKILL);
}

TEST_F(ProcessJobTest, AMemberOfAJobWithoutTheLimitOutlivesItsStarter) {
  auto starter = StartTestChild("start_grandchild", {"job"}, 0);
  ASSERT_EQ(starter.error, 0u);
  pid_t grandchild = std::stoi(ReadLine(starter.output.get()));
  EXPECT_EQ(TerminateProcess(starter.process.get(), 1), 0u);
  EXPECT_EQ(WaitForExitCode(starter.process.get()), 1u);
  // This must not wait, as the grandchild would hang forever. The -1 alone could also mean that it
  // is not ours to collect; the last check settles that by collecting it with the signal sent
  // here.
  EXPECT_EQ(HostSignalOf(grandchild, false), -1);
  ::kill(grandchild, SIGKILL);
  EXPECT_EQ(HostSignalOf(grandchild, true), SIGKILL);
}

TEST_F(ProcessJobTest, OnlyASuspendedChildOutsideAnyJobMayJoin) {
  UniqueHandle job = MakeJob(true);
  UniqueHandle other = MakeJob(true);
  // Started without CREATE_SUSPENDED, so it runs already and may not join.
  auto running = StartTestChild("hang", {}, 0);
  EXPECT_EQ(AssignProcessToJobObject(job.get(), running.process.get()), ERROR_ACCESS_DENIED);
  auto member = StartInJob(job.get(), "hang");
  // `member` belongs to `job` already, and a second job is refused.
  EXPECT_EQ(AssignProcessToJobObject(other.get(), member.process.get()), ERROR_ACCESS_DENIED);
  // This one was started suspended and never ran, but it has ended, and that is enough for a
  // refusal.
  auto ended = StartTestChild("print_args", {"0"}, CREATE_SUSPENDED);
  EXPECT_EQ(TerminateProcess(ended.process.get(), 1), 0u);
  EXPECT_EQ(WaitForExitCode(ended.process.get()), 1u);
  EXPECT_EQ(AssignProcessToJobObject(job.get(), ended.process.get()), ERROR_ACCESS_DENIED);
  // The handle is valid but names a job where a process is needed, so the error is a different
  // one.
  EXPECT_EQ(AssignProcessToJobObject(job.get(), job.get()), ERROR_INVALID_HANDLE);
  // It never got into a job, so nothing else would end it. `member` ends when `job` closes at the
  // end of the test.
  EXPECT_EQ(TerminateProcess(running.process.get(), 1), 0u);
}

TEST_F(ProcessJobTest, OnlyKillOnCloseIsALimitThisMachineKeeps) {
  UniqueHandle job = MakeJob(false);
  JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits;
  // One supported flag does not save the call: any other bit beside it gets the whole request
  // refused.
  limits.BasicLimitInformation.LimitFlags = JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE | 0x8;
  EXPECT_EQ(SetInformationJobObject(job.get(), JobObjectExtendedLimitInformation, limits),
            ERROR_NOT_SUPPORTED);
  EXPECT_EQ(SetInformationJobObject(job.get(), static_cast<JOBOBJECTINFOCLASS>(2), {}),
            ERROR_INVALID_PARAMETER);
  EXPECT_EQ(SetInformationJobObject(nullptr, JobObjectExtendedLimitInformation, {}),
            ERROR_INVALID_HANDLE);
  // The structure keeps the size it has on 64-bit Windows.
  EXPECT_EQ(sizeof(JOBOBJECT_EXTENDED_LIMIT_INFORMATION), 144u);
}

}  // namespace
}  // namespace vx::win
