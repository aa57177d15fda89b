// The simulated Service Control Manager: states as declared, a start or a
// stop that stays pending for a number of queries and settles, a network
// trigger that starts a stopped service again, refusals with the numbers
// Windows gives, and handles that close.
#include "win/services.h"

#include <gtest/gtest.h>

#include "support/sim_machine.h"
#include "win/errors.h"
#include "win/sim/core/testing.h"
#include "win/sim/services/services_testing.h"

namespace vx::win {
namespace {

// Drives the simulated service manager through the same calls a program would make and compares
// states and error numbers. A test declares a service with sim::SetService, opens it through Open,
// then starts, stops or queries it. Time does not enter into it: pending states and the trigger
// advance by queries, so the number and order of State calls are part of what is tested, and an
// extra one shifts the later expectations. TearDown requires that no service handle is left open.
class ServicesTest : public vx::testing::SimMachineTest {
 protected:
  // Runs after the test body has returned, so the UniqueServiceHandle locals have already closed.
  // A count above zero therefore means a handle that escaped its owner.
  void TearDown() override { EXPECT_EQ(sim::OpenServiceHandles(), 0); }

  // Opens the service with just the rights asked for, so a test can provoke a refusal by asking
  // for too few. Errors are reported with EXPECT because ASSERT cannot be used in a function that
  // returns a value.
  UniqueServiceHandle Open(std::string_view name, DWORD access) {
    auto manager = OpenSCManagerW("", "", SC_MANAGER_CONNECT);
    EXPECT_EQ(manager.error, 0u);
    // The manager handle closes when this function returns. The service handle outlives it and
    // stays usable in the caller's hands.
    UniqueServiceHandle m(manager.value);
    auto service = OpenServiceW(m.get(), name, access);
    EXPECT_EQ(service.error, 0u);
    return UniqueServiceHandle(service.value);
  }

  // One call is one query, which uses up one step of a pending start, a pending stop or a trigger.
  DWORD State(const UniqueServiceHandle& service) {
    SERVICE_STATUS_PROCESS status;
    EXPECT_EQ(QueryServiceStatusEx(service.get(), SC_STATUS_PROCESS_INFO, &status), 0u);
    return status.dwCurrentState;
  }
};

TEST_F(ServicesTest, NamesMatchWithoutRegardToCase) {
  ASSERT_TRUE(sim::SetService({.name = "WlanSvc", .state = SERVICE_RUNNING}));
  // The service was declared as "WlanSvc"; opening it in lower case must find the same entry.
  UniqueServiceHandle service = Open("wlansvc", SERVICE_QUERY_STATUS);
  EXPECT_EQ(State(service), SERVICE_RUNNING);
}

TEST_F(ServicesTest, ASlowStartStaysPendingForItsQueriesThenRuns) {
  ASSERT_TRUE(sim::SetService({.name = "WlanSvc", .pending_queries = 2}));
  UniqueServiceHandle service = Open("WlanSvc", SERVICE_QUERY_STATUS | SERVICE_START);
  // The declaration names no state, so the service begins stopped. This query comes before the
  // start and takes nothing from the pending count.
  EXPECT_EQ(State(service), SERVICE_STOPPED);
  ASSERT_EQ(StartServiceW(service.get()), 0u);
  // A start that is still pending already counts as running for a second start. The refused call
  // is not counted either, which is why the start count at the end is 1.
  EXPECT_EQ(StartServiceW(service.get()), ERROR_SERVICE_ALREADY_RUNNING);
  // With pending_queries = 2 the first and second queries after the start answer START_PENDING and
  // the third answers RUNNING.
  EXPECT_EQ(State(service), SERVICE_START_PENDING);
  EXPECT_EQ(State(service), SERVICE_START_PENDING);
  EXPECT_EQ(State(service), SERVICE_RUNNING);
  EXPECT_EQ(sim::ServiceStartCount("WlanSvc"), 1);
}

TEST_F(ServicesTest, AServiceThatFailsAfterStartingSettlesStopped) {
  // The start call itself returns 0 and the failure shows only in the state afterwards, so success
  // from StartServiceW does not mean that the service runs.
  ASSERT_TRUE(sim::SetService({.name = "WlanSvc", .settles_to = SERVICE_STOPPED}));
  UniqueServiceHandle service = Open("WlanSvc", SERVICE_QUERY_STATUS | SERVICE_START);
  ASSERT_EQ(StartServiceW(service.get()), 0u);
  EXPECT_EQ(State(service), SERVICE_STOPPED);
}

TEST_F(ServicesTest, RefusalsCarryWindowsNumbers) {
  ASSERT_TRUE(sim::SetService({.name = "WlanSvc", .start_error = ERROR_SERVICE_DISABLED}));
  auto manager = OpenSCManagerW("", "", SC_MANAGER_CONNECT);
  ASSERT_EQ(manager.error, 0u);
  UniqueServiceHandle m(manager.value);
  EXPECT_EQ(OpenServiceW(m.get(), "NoSuchSvc", SERVICE_QUERY_STATUS).error,
            ERROR_SERVICE_DOES_NOT_EXIST);
  EXPECT_EQ(OpenSCManagerW("OTHER-PC", "", SC_MANAGER_CONNECT).error, RPC_S_SERVER_UNAVAILABLE);

  UniqueServiceHandle query_only = Open("WlanSvc", SERVICE_QUERY_STATUS);
  // The handle's rights are checked before the service's own start error: this handle gets
  // ERROR_ACCESS_DENIED, while the one opened with SERVICE_START gets as far as
  // ERROR_SERVICE_DISABLED.
  EXPECT_EQ(StartServiceW(query_only.get()), ERROR_ACCESS_DENIED);
  UniqueServiceHandle start_only = Open("WlanSvc", SERVICE_START);
  SERVICE_STATUS_PROCESS status;
  EXPECT_EQ(QueryServiceStatusEx(start_only.get(), SC_STATUS_PROCESS_INFO, &status),
            ERROR_ACCESS_DENIED);
  EXPECT_EQ(StartServiceW(start_only.get()), ERROR_SERVICE_DISABLED);
  // None of the refused starts may have moved the service out of its declared state.
  EXPECT_EQ(sim::ServiceStateOf("WlanSvc"), SERVICE_STOPPED);
}

TEST_F(ServicesTest, InjectedFaultsMatchTheServiceName) {
  ASSERT_TRUE(sim::SetService({.name = "WlanSvc", .state = SERVICE_RUNNING}));
  ASSERT_TRUE(sim::SetService({.name = "SharedAccess", .state = SERVICE_RUNNING}));
  // The fault is keyed by the service's name, in a different case from its declaration, although
  // the faulted function receives only a handle.
  sim::InjectFault(
      {.function = "QueryServiceStatusEx", .argument = "wlansvc", .error = ERROR_ACCESS_DENIED});
  // The other service is queried first to show that its query neither meets the fault nor uses it
  // up.
  UniqueServiceHandle other = Open("SharedAccess", SERVICE_QUERY_STATUS);
  EXPECT_EQ(State(other), SERVICE_RUNNING);
  UniqueServiceHandle wlan = Open("WlanSvc", SERVICE_QUERY_STATUS);
  SERVICE_STATUS_PROCESS status;
  EXPECT_EQ(QueryServiceStatusEx(wlan.get(), SC_STATUS_PROCESS_INFO, &status), ERROR_ACCESS_DENIED);
  // The fault was spent on the previous query, so the same handle works again.
  EXPECT_EQ(State(wlan), SERVICE_RUNNING);
}

TEST_F(ServicesTest, ASlowStopStaysPendingForItsQueriesThenStops) {
  ASSERT_TRUE(sim::SetService(
      {.name = "SharedAccess", .state = SERVICE_RUNNING, .stop_pending_queries = 2}));
  UniqueServiceHandle service = Open("SharedAccess", SERVICE_ALL_ACCESS);
  SERVICE_STATUS status;
  ASSERT_EQ(ControlService(service.get(), SERVICE_CONTROL_STOP, &status), 0u);
  // The status filled in by the stop call already says STOP_PENDING and does not use up a query:
  // with stop_pending_queries = 2, two State calls still see it pending and the third sees
  // STOPPED.
  EXPECT_EQ(status.dwCurrentState, SERVICE_STOP_PENDING);
  EXPECT_EQ(ControlService(service.get(), SERVICE_CONTROL_STOP, &status),
            ERROR_SERVICE_CANNOT_ACCEPT_CTRL);
  EXPECT_EQ(State(service), SERVICE_STOP_PENDING);
  EXPECT_EQ(State(service), SERVICE_STOP_PENDING);
  EXPECT_EQ(State(service), SERVICE_STOPPED);
  // The refusal depends on the state: a stop during a pending stop cannot be accepted, while one
  // after it finds the service not active. Only the accepted stop is counted.
  EXPECT_EQ(ControlService(service.get(), SERVICE_CONTROL_STOP, &status), ERROR_SERVICE_NOT_ACTIVE);
  EXPECT_EQ(sim::ServiceStopCount("SharedAccess"), 1);
}

TEST_F(ServicesTest, StopRefusalsCarryWindowsNumbers) {
  ASSERT_TRUE(sim::SetService({.name = "SharedAccess", .state = SERVICE_RUNNING}));
  SERVICE_STATUS status;
  UniqueServiceHandle query_only = Open("SharedAccess", SERVICE_QUERY_STATUS);
  EXPECT_EQ(ControlService(query_only.get(), SERVICE_CONTROL_STOP, &status), ERROR_ACCESS_DENIED);
  UniqueServiceHandle all = Open("SharedAccess", SERVICE_ALL_ACCESS);
  // This handle has full rights, so the refusal is about the control code and not about access.
  EXPECT_EQ(ControlService(all.get(), 2 /* pause */, &status), ERROR_INVALID_SERVICE_CONTROL);
  EXPECT_EQ(sim::ServiceStateOf("SharedAccess"), SERVICE_RUNNING);

  // Declaring the same name again changes the state under the handle that is already open, so
  // `all` is used on without reopening.
  ASSERT_TRUE(sim::SetService({.name = "SharedAccess", .state = SERVICE_START_PENDING}));
  EXPECT_EQ(ControlService(all.get(), SERVICE_CONTROL_STOP, &status),
            ERROR_SERVICE_CANNOT_ACCEPT_CTRL);
  ASSERT_TRUE(sim::SetService({.name = "SharedAccess", .state = SERVICE_PAUSED}));
  EXPECT_EQ(ControlService(all.get(), SERVICE_CONTROL_STOP, &status), 0u);
}

TEST_F(ServicesTest, ANetworkTriggerStartsAStoppedServiceAgain) {
  // After the stop, trigger_after_queries = 1 gives two STOPPED answers before the trigger shows;
  // pending_queries = 1 then gives one START_PENDING, and the fourth query sees RUNNING.
  ASSERT_TRUE(sim::SetService({.name = "SharedAccess",
                               .state = SERVICE_RUNNING,
                               .pending_queries = 1,
                               .trigger_after_queries = 1}));
  UniqueServiceHandle service = Open("SharedAccess", SERVICE_ALL_ACCESS);
  SERVICE_STATUS status;
  ASSERT_EQ(ControlService(service.get(), SERVICE_CONTROL_STOP, &status), 0u);
  EXPECT_EQ(State(service), SERVICE_STOPPED);
  EXPECT_EQ(State(service), SERVICE_STOPPED);
  EXPECT_EQ(State(service), SERVICE_START_PENDING);
  EXPECT_EQ(State(service), SERVICE_RUNNING);
  // It fires once: the next stop stays stopped.
  ASSERT_EQ(ControlService(service.get(), SERVICE_CONTROL_STOP, &status), 0u);
  // The first trigger showed at the third query after the stop, so four queries are enough to
  // expose a second firing.
  for (int i = 0; i < 4; ++i) EXPECT_EQ(State(service), SERVICE_STOPPED);
  // Starts made by the trigger are not counted, and this test makes no call to StartServiceW.
  EXPECT_EQ(sim::ServiceStartCount("SharedAccess"), 0);
}

TEST_F(ServicesTest, AStartedServiceReportsItsProcess) {
  ASSERT_TRUE(sim::SetService({.name = "SharedAccess", .process_id = 4242}));
  UniqueServiceHandle service = Open("SharedAccess", SERVICE_ALL_ACCESS);
  SERVICE_STATUS_PROCESS status;
  ASSERT_EQ(QueryServiceStatusEx(service.get(), SC_STATUS_PROCESS_INFO, &status), 0u);
  // A stopped service reports process 0 even though its declaration names 4242; the declared id
  // appears once it runs.
  EXPECT_EQ(status.dwProcessId, 0u);
  ASSERT_EQ(StartServiceW(service.get()), 0u);
  ASSERT_EQ(QueryServiceStatusEx(service.get(), SC_STATUS_PROCESS_INFO, &status), 0u);
  EXPECT_EQ(status.dwCurrentState, SERVICE_RUNNING);
  EXPECT_EQ(status.dwProcessId, 4242u);
}

TEST_F(ServicesTest, ClosingTwiceIsAnInvalidHandle) {
  // The raw handle is kept out of UniqueServiceHandle because the test closes it by hand and needs
  // the result of both closes.
  auto manager = OpenSCManagerW("", "", SC_MANAGER_CONNECT);
  ASSERT_EQ(manager.error, 0u);
  EXPECT_EQ(CloseServiceHandle(manager.value), 0u);
  EXPECT_EQ(CloseServiceHandle(manager.value), ERROR_INVALID_HANDLE);
}

}  // namespace
}  // namespace vx::win
