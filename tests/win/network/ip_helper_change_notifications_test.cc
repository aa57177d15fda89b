// Change notifications: a callback per changed route or interface row, on
// the machine's own threads, for changes of any process; none after the
// cancel has returned, which waits for a callback under way.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "support/child_process.h"
#include "support/sim_machine.h"
#include "win/errors.h"
#include "win/handles.h"
#include "win/iphlpapi.h"
#include "win/sim/network/ip_address.h"
#include "win/sim/network/network_testing.h"

namespace vx::win {
namespace {

using namespace std::chrono_literals;

// Patient: a loaded machine under sanitizers is slow to wake a thread, and
// a burst of thousands of changes takes many seconds to call back there.
constexpr auto kPatience = 60s;

// One callback as the tests compare it. The defaults matter: a callback without a row leaves
// everything but the type untouched, so it equals a Seen built from the type alone.
struct Seen {
  MIB_NOTIFICATION_TYPE type = MibParameterNotification;
  NET_IFINDEX index = 0;
  ADDRESS_FAMILY family = AF_UNSPEC;
  std::string destination;  // routes: the prefix; interfaces: ""
  // Compares all the fields, so comparing two lists also checks order and catches duplicates.
  friend bool operator==(const Seen&, const Seen&) = default;
};

// Lets GoogleTest print readable values when a comparison fails.
std::ostream& operator<<(std::ostream& os, const Seen& s) {
  return os << "{type " << s.type << ", index " << s.index << ", family " << s.family << ", "
            << s.destination << "}";
}

// What one registration was told, and a hook the callback runs first.
class Collector {
 public:
  // Static because the API takes a plain function pointer; the Collector travels as the context
  // and has to outlive the registration. The row's values are copied into a Seen, so the pointer
  // is not used after the callback ends.
  static void OnRoute(void* context, MIB_IPFORWARD_ROW2* row, MIB_NOTIFICATION_TYPE type) {
    Seen s{.type = type};
    // The initial notification comes without a row, so the pointer is checked before it is read.
    if (row != nullptr) {
      s = {.type = type,
           .index = row->InterfaceIndex,
           .family = row->DestinationPrefix.Prefix.si_family,
           .destination = sim::PrefixText(row->DestinationPrefix)};
    }
    static_cast<Collector*>(context)->Add(s);
  }
  // The counterpart for interface rows. It leaves destination empty, since such a row has no
  // prefix.
  static void OnInterface(void* context, MIB_IPINTERFACE_ROW* row, MIB_NOTIFICATION_TYPE type) {
    Seen s{.type = type};
    if (row != nullptr) s = {.type = type, .index = row->InterfaceIndex, .family = row->Family};
    static_cast<Collector*>(context)->Add(s);
  }

  // Returns true once at least n callbacks are recorded, including those that came before the
  // call, and false when kPatience runs out. More than n may have arrived, so tests that need an
  // exact list cancel first and then compare.
  bool WaitFor(std::size_t n) {
    std::unique_lock lock(mu_);
    return cv_.wait_for(lock, kPatience, [&] { return seen_.size() >= n; });
  }
  // Returns a copy made under the lock, because callbacks may still be adding entries on another
  // thread.
  std::vector<Seen> seen() {
    std::lock_guard lock(mu_);
    return seen_;
  }
  // Read without the lock on the callback's thread, so it has to be set before the registration is
  // made.
  std::function<void()> hook;

 private:
  // Notifies under the lock: a callback that cancelled its own registration
  // runs on after the cancel returns, and the waiter may end this collector
  // as soon as it sees the change.
  void Add(const Seen& s) {
    // Runs before the lock is taken, so a hook may block or cancel without holding up seen() and
    // WaitFor. The entry is added only after the hook returns, so a recorded callback also means
    // that its hook has finished.
    if (hook) hook();
    std::lock_guard lock(mu_);
    seen_.push_back(s);
    cv_.notify_all();
  }
  std::mutex mu_;
  std::condition_variable cv_;
  std::vector<Seen> seen_;
};

// Builds the row for both create and delete. The texts must parse, because the results are
// dereferenced unchecked. Deleting the laptop's default route with a row from here works although
// that route's metric is not 5, so the metric need not match.
MIB_IPFORWARD_ROW2 Route(NET_IFINDEX index, std::string_view destination,
                         std::string_view next_hop) {
  MIB_IPFORWARD_ROW2 row;
  InitializeIpForwardEntry(&row);
  row.InterfaceIndex = index;
  row.DestinationPrefix = *sim::ParsePrefix(destination);
  row.NextHop = *sim::ParseIp(next_hop);
  row.Metric = 5;
  row.Protocol = MIB_IPPROTO_NETMGMT;
  return row;
}

// The error code becomes the child's exit status, so the parent reads 0 as a route created.
VX_TEST_CHILD(create_route_elsewhere) {
  return static_cast<int>(CreateIpForwardEntry2(Route(12, "198.51.100.0/24", "192.168.1.1")));
}

// Each test registers a Collector, changes the machine, waits for the callbacks, cancels and then
// compares. TearDown fails a test that leaves a registration behind.
class ChangeNotificationsTest : public vx::testing::SimMachineTest {
 protected:
  void SetUp() override { sim::MakeLaptop(); }
  void TearDown() override { EXPECT_EQ(sim::LiveChangeNotifications(), 0); }

  // The collector has to stay alive until the returned handle is cancelled. If registering fails,
  // the handle stays null and the test is marked failed.
  HANDLE WatchRoutes(Collector& c, ADDRESS_FAMILY family = AF_UNSPEC, BOOLEAN initial = 0) {
    HANDLE h = nullptr;
    EXPECT_EQ(NotifyRouteChange2(family, &Collector::OnRoute, &c, initial, &h), 0u);
    return h;
  }
  HANDLE WatchInterfaces(Collector& c, ADDRESS_FAMILY family = AF_UNSPEC) {
    HANDLE h = nullptr;
    EXPECT_EQ(NotifyIpInterfaceChange(family, &Collector::OnInterface, &c, 0, &h), 0u);
    return h;
  }
};

TEST_F(ChangeNotificationsTest, EachRouteChangeIsCalledBackOnceWithItsRow) {
  struct Case {
    const char* name;
    std::function<DWORD()> change;
    std::vector<Seen> want;
  };
  const Case cases[] = {
      {"created",
       [] { return CreateIpForwardEntry2(Route(12, "203.0.113.0/24", "192.168.1.1")); },
       {{MibAddInstance, 12, AF_INET, "203.0.113.0/24"}}},
      {"deleted",
       [] { return DeleteIpForwardEntry2(Route(12, "0.0.0.0/0", "192.168.1.1")); },
       {{MibDeleteInstance, 12, AF_INET, "0.0.0.0/0"}}},
      {"IPv6",
       [] { return CreateIpForwardEntry2(Route(7, "2001:db8::/32", "::")); },
       {{MibAddInstance, 7, AF_INET6, "2001:db8::/32"}}},
      {"several in one change",
       [] {
         // Listed out of address order on purpose: the callbacks must follow the order of the
         // request, not a sorted one.
         return sim::AddRoutes({{.destination = "10.9.0.0/16", .index = 7},
                                {.destination = "10.8.0.0/16", .index = 12}});
       },
       {{MibAddInstance, 7, AF_INET, "10.9.0.0/16"}, {MibAddInstance, 12, AF_INET, "10.8.0.0/16"}}},
  };
  // The cases run on one machine and build on each other: a route deleted or added by one case
  // stays that way for the next.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Collector seen;
    HANDLE h = WatchRoutes(seen);
    ASSERT_EQ(c.change(), 0u);
    ASSERT_TRUE(seen.WaitFor(c.want.size()));
    // A change that does not touch routes is not one.
    ASSERT_EQ(sim::SetAdapterOperStatus(12, IfOperStatusUp), 0u);
    // A marker change. Callbacks come in order, so once this one has arrived, a duplicate or stray
    // callback from the earlier steps would already stand before it in the list.
    ASSERT_EQ(CreateIpForwardEntry2(Route(12, "192.0.2.0/24", "192.168.1.1")), 0u);
    ASSERT_TRUE(seen.WaitFor(c.want.size() + 1));
    // Cancelling before the comparison makes the list final.
    EXPECT_EQ(CancelMibChangeNotify2(h), 0u);
    std::vector<Seen> want = c.want;
    want.push_back({MibAddInstance, 12, AF_INET, "192.0.2.0/24"});
    EXPECT_EQ(seen.seen(), want);
    // Removes the marker so the next case can create it again; with the registration cancelled,
    // nobody is told.
    ASSERT_EQ(DeleteIpForwardEntry2(Route(12, "192.0.2.0/24", "192.168.1.1")), 0u);
  }
}

TEST_F(ChangeNotificationsTest, EachInterfaceRowChangeIsCalledBackOnce) {
  struct Case {
    const char* name;
    std::function<DWORD()> change;
    std::vector<Seen> want;
  };
  const Case cases[] = {
      {"forwarding turned on",
       [] {
         MIB_IPINTERFACE_ROW row;
         row.Family = AF_INET;
         row.InterfaceIndex = 12;
         // Passes a failed read on as the result of the change, so the ASSERT in the loop reports
         // it.
         if (DWORD err = GetIpInterfaceEntry(&row)) return err;
         row.ForwardingEnabled = 1;
         row.SitePrefixLength = 0;
         return SetIpInterfaceEntry(row);
       },
       {{MibParameterNotification, 12, AF_INET, ""}}},
      {"link down",
       [] { return sim::SetAdapterOperStatus(7, IfOperStatusDown); },
       {{MibParameterNotification, 7, AF_INET, ""}, {MibParameterNotification, 7, AF_INET6, ""}}},
      {"adapter added",
       [] {
         sim::AdapterSpec spec;
         spec.friendly_name = "Ethernet 2";
         spec.index = 30;
         // Without IPv6 the adapter has a single interface row, so one callback is expected for
         // adding it and one for removing it.
         spec.ipv6 = false;
         return sim::AddAdapter(spec).index == 30 ? DWORD{0} : ERROR_GEN_FAILURE;
       },
       {{MibAddInstance, 30, AF_INET, ""}}},
      {"adapter removed",
       [] { return sim::RemoveAdapter(30); },
       {{MibDeleteInstance, 30, AF_INET, ""}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Collector seen;
    HANDLE h = WatchInterfaces(seen);
    ASSERT_EQ(c.change(), 0u);
    ASSERT_TRUE(seen.WaitFor(c.want.size()));
    // A route is not an interface change; the next interface change is.
    ASSERT_EQ(CreateIpForwardEntry2(Route(12, "192.0.2.0/24", "192.168.1.1")), 0u);
    ASSERT_EQ(sim::SetAdapterOperStatus(12, IfOperStatusDown), 0u);
    // Taking the Wi-Fi down counts twice, once for its IPv4 row and once for its IPv6 row, hence
    // the two extra callbacks.
    ASSERT_TRUE(seen.WaitFor(c.want.size() + 2));
    EXPECT_EQ(CancelMibChangeNotify2(h), 0u);
    std::vector<Seen> want = c.want;
    want.push_back({MibParameterNotification, 12, AF_INET, ""});
    want.push_back({MibParameterNotification, 12, AF_INET6, ""});
    EXPECT_EQ(seen.seen(), want);
    ASSERT_EQ(DeleteIpForwardEntry2(Route(12, "192.0.2.0/24", "192.168.1.1")), 0u);
    // Brings the link back up so that taking it down is a real change again in the next case.
    ASSERT_EQ(sim::SetAdapterOperStatus(12, IfOperStatusUp), 0u);
  }
}

TEST_F(ChangeNotificationsTest, AFamilyRegistrationSeesOnlyItsFamily) {
  Collector v4;
  HANDLE h = WatchRoutes(v4, AF_INET);
  // The IPv6 route goes first, so if it were reported it would stand ahead of the IPv4 one and
  // spoil the comparison.
  ASSERT_EQ(CreateIpForwardEntry2(Route(7, "2001:db8::/32", "::")), 0u);
  ASSERT_EQ(CreateIpForwardEntry2(Route(7, "10.7.0.0/16", "0.0.0.0")), 0u);
  ASSERT_TRUE(v4.WaitFor(1));
  EXPECT_EQ(CancelMibChangeNotify2(h), 0u);
  EXPECT_EQ(v4.seen(), (std::vector<Seen>{{MibAddInstance, 7, AF_INET, "10.7.0.0/16"}}));
}

TEST_F(ChangeNotificationsTest, AChangeMadeByAnotherProcessIsCalledBack) {
  Collector seen;
  HANDLE h = WatchRoutes(seen);
  // Waits for the child to exit; 0 means its route was created while this process was already
  // registered.
  ASSERT_EQ(vx::testing::RunChild("create_route_elsewhere"), 0);
  ASSERT_TRUE(seen.WaitFor(1));
  EXPECT_EQ(CancelMibChangeNotify2(h), 0u);
  EXPECT_EQ(seen.seen(), (std::vector<Seen>{{MibAddInstance, 12, AF_INET, "198.51.100.0/24"}}));
}

TEST_F(ChangeNotificationsTest, EveryChangeOfABurstIsCalledBack) {
  // Past the log's bound in one change: its cut keeps what was just added.
  std::vector<sim::RouteSpec> burst;
  for (int i = 0; i < 2500; ++i) {
    burst.push_back({.destination = "10." + std::to_string(100 + i / 256) + "." +
                                    std::to_string(i % 256) + ".0/24",
                     .index = 7});
  }
  Collector seen;
  HANDLE h = WatchRoutes(seen);
  ASSERT_EQ(sim::AddRoutes(burst), 0u);
  ASSERT_EQ(CreateIpForwardEntry2(Route(12, "192.0.2.0/24", "192.168.1.1")), 0u);
  ASSERT_TRUE(seen.WaitFor(burst.size() + 1));
  EXPECT_EQ(CancelMibChangeNotify2(h), 0u);
  std::vector<Seen> got = seen.seen();
  // The exact count rules out duplicates and makes the indexing below valid.
  ASSERT_EQ(got.size(), burst.size() + 1);
  for (std::size_t i = 0; i < burst.size(); ++i) {
    // ASSERT stops at the first mismatch; one missing entry would otherwise report nearly every
    // later one too.
    ASSERT_EQ(got[i], (Seen{MibAddInstance, 7, AF_INET, burst[i].destination}));
  }
  EXPECT_EQ(got.back(), (Seen{MibAddInstance, 12, AF_INET, "192.0.2.0/24"}));
}

TEST_F(ChangeNotificationsTest, CancelWaitsForTheRunningCallbackAndNoneFollows) {
  std::mutex mu;
  std::condition_variable cv;
  bool entered = false, released = false;
  Collector held;
  // Holds the first callback open until the test releases it. Waiting gives up the mutex, so the
  // test can set released; later callbacks would pass straight through. The time limit keeps a
  // failed test from hanging.
  held.hook = [&] {
    std::unique_lock lock(mu);
    entered = true;
    cv.notify_all();
    cv.wait_for(lock, kPatience, [&] { return released; });
  };
  HANDLE h = WatchRoutes(held);
  Collector witness;
  HANDLE w = WatchRoutes(witness);
  ASSERT_EQ(CreateIpForwardEntry2(Route(12, "203.0.113.0/24", "192.168.1.1")), 0u);
  {
    // The cancel must start while the callback is running; otherwise it would have nothing to wait
    // for.
    std::unique_lock lock(mu);
    ASSERT_TRUE(cv.wait_for(lock, kPatience, [&] { return entered; }));
  }
  // Atomic because the test reads it while the thread runs. rc can be a plain variable, since it
  // is read only after the join.
  std::atomic<bool> returned{false};
  DWORD rc = ERROR_GEN_FAILURE;
  std::thread cancel([&] {
    rc = CancelMibChangeNotify2(h);
    returned = true;
  });
  // Cancel has no way to return while the callback is held.
  std::this_thread::sleep_for(100ms);
  EXPECT_FALSE(returned.load());
  {
    std::lock_guard lock(mu);
    released = true;
  }
  cv.notify_all();
  cancel.join();
  EXPECT_EQ(rc, 0u);
  // The witness sees the next change; the cancelled registration does not.
  ASSERT_EQ(CreateIpForwardEntry2(Route(12, "198.51.100.0/24", "192.168.1.1")), 0u);
  // Two callbacks for the witness prove that the second change was delivered, so the single entry
  // in held means it was left out, not merely late.
  ASSERT_TRUE(witness.WaitFor(2));
  EXPECT_EQ(CancelMibChangeNotify2(w), 0u);
  EXPECT_EQ(held.seen().size(), 1u);
}

TEST_F(ChangeNotificationsTest, ACallbackMayCancelItsOwnRegistration) {
  Collector seen;
  HANDLE h = nullptr;
  std::atomic<DWORD> rc{ERROR_GEN_FAILURE};
  // Captures h by reference because the handle does not exist yet. No initial notification is
  // requested and no change is made until h is assigned, so the hook finds the real handle. The
  // cancel must not wait for the callback it is called from, or it would never return.
  seen.hook = [&] { rc = CancelMibChangeNotify2(h); };
  h = WatchRoutes(seen);
  ASSERT_EQ(CreateIpForwardEntry2(Route(12, "203.0.113.0/24", "192.168.1.1")), 0u);
  ASSERT_EQ(CreateIpForwardEntry2(Route(12, "198.51.100.0/24", "192.168.1.1")), 0u);
  // An entry is recorded only after the hook has returned, so rc is set by now.
  ASSERT_TRUE(seen.WaitFor(1));
  EXPECT_EQ(rc.load(), 0u);
  EXPECT_EQ(sim::LiveChangeNotifications(), 0);
}

TEST_F(ChangeNotificationsTest, TheInitialNotificationComesFirstWithoutARow) {
  Collector seen;
  HANDLE h = WatchRoutes(seen, AF_INET, /*initial=*/1);
  ASSERT_TRUE(seen.WaitFor(1));
  EXPECT_EQ(CancelMibChangeNotify2(h), 0u);
  // Exactly one entry: the routes already in the table are not reported one by one.
  EXPECT_EQ(seen.seen(), (std::vector<Seen>{{.type = MibInitialNotification}}));
}

TEST_F(ChangeNotificationsTest, RefusedRegistrationsAndCancels) {
  Collector c;
  HANDLE h = nullptr;
  EXPECT_EQ(NotifyRouteChange2(99, &Collector::OnRoute, &c, 0, &h), ERROR_INVALID_PARAMETER);
  EXPECT_EQ(NotifyRouteChange2(AF_INET, nullptr, &c, 0, &h), ERROR_INVALID_PARAMETER);
  EXPECT_EQ(NotifyIpInterfaceChange(AF_UNSPEC, &Collector::OnInterface, &c, 0, nullptr),
            ERROR_INVALID_PARAMETER);
  // The fault is for NotifyIpInterfaceChange only, so the route registration further down is not
  // affected.
  sim::InjectFault({.function = "NotifyIpInterfaceChange", .error = ERROR_NOT_ENOUGH_MEMORY});
  EXPECT_EQ(NotifyIpInterfaceChange(AF_UNSPEC, &Collector::OnInterface, &c, 0, &h),
            ERROR_NOT_ENOUGH_MEMORY);
  // None of the refused calls may leave a registration behind.
  EXPECT_EQ(sim::LiveChangeNotifications(), 0);

  h = WatchRoutes(c);
  // The notification handle is not one that CloseHandle accepts. The refusal leaves the
  // registration alive, which the successful cancel after it shows.
  EXPECT_EQ(CloseHandle(h), ERROR_INVALID_HANDLE);
  EXPECT_EQ(CancelMibChangeNotify2(h), 0u);
  EXPECT_EQ(CancelMibChangeNotify2(h), ERROR_INVALID_HANDLE);
  EXPECT_EQ(CancelMibChangeNotify2(nullptr), ERROR_INVALID_HANDLE);
}

}  // namespace
}  // namespace vx::win
