// The machine's Windows Runtime for tests: what references and HSTRINGs
// are still held, what misused the runtime, and how coming calls go,
// declared on the machine VX_SIM_MACHINE names (<machine>/winrt.json), so
// child processes obey them too. What went wrong goes to standard error.
//
// Faults (testing.h) match runtime calls by label: RoInitialize by its
// type ("RO_INIT_MULTITHREADED"), RoGetActivationFactory and
// RoActivateInstance by the class name, a method by "<Class>.<Method>" as
// the platform names it ("WiFiAdapter.RequestAccessAsync",
// "NetworkAdapter.NetworkAdapterId" with the adapter GUID as argument),
// the calls on an asynchronous operation by "IAsyncInfo.Status",
// "IAsyncInfo.ErrorCode", "IAsyncInfo.Cancel" and "<label>.GetResults",
// with the operation's label as argument. A fault's error is the HRESULT
// the call returns.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "win/winrt.h"

namespace vx::win::sim {

// References handed out and not yet released, in all threads or in one.
long LiveRuntimeReferences();
long LiveRuntimeReferencesOn(std::thread::id thread);
// HSTRINGs made or handed out and not yet deleted.
long LiveHStrings();
long LiveHStringsOn(std::thread::id thread);
// Misuses seen since the last call (calls on released objects, HSTRINGs
// that are not live, RoUninitialize without RoInitialize); clears them.
std::vector<std::string> TakeRuntimeViolations();

// How an asynchronous operation goes, from the moment it was made.
enum class AsyncOutcomeKind {
  // Completed after the delay; a Cancel before then cancels it.
  kComplete,
  // Started until cancelled, then Canceled.
  kUntilCancelled,
  // Ignores a Cancel and completes the delay after it, as an operation
  // that was about to finish; without a Cancel it stays started as
  // kForever does.
  kCompleteDespiteCancel,
  // Started whatever happens, until a minute has passed (as holds are
  // released), then completed.
  kForever,
  // Canceled by the system after the delay.
  kCancelledBySystem,
  // Error after the delay, with the error code (0 too).
  kError,
};
struct AsyncOutcome {
  AsyncOutcomeKind kind = AsyncOutcomeKind::kComplete;
  std::chrono::milliseconds delay{0};
  HRESULT error_code = 0;
};
// The next operations of `label` ("WiFiAdapter.RequestAccessAsync",
// "TetheringManager.StartTetheringAsync", ...) go as given, one outcome
// each, in order; later ones as the machine would have them.
bool DeclareAsyncOutcomes(std::string_view label, const std::vector<AsyncOutcome>& outcomes);

// What RequestAccessAsync answers (Allowed unless set).
bool SetWiFiAccess(WiFiAccessStatus access);
// Makes the processes of the machine packaged under `name`; nullopt makes
// them unpackaged again (the default).
bool SetPackageFullName(const std::optional<std::string>& name);
// RoGetActivationFactory and RoActivateInstance of the class answer
// REGDB_E_CLASSNOTREG.
bool UnregisterRuntimeClass(std::string_view class_name);
// The Wi-Fi adapter of this GUID is listed with a null network adapter.
bool ListWiFiAdapterWithoutNetworkAdapter(std::string_view guid);

// Connection profiles (adapters named by GUID, with or without braces).
// How long after an adapter came up with a usable address its profile
// appears, for every adapter or for one; nullopt: never. Addresses the
// machine had from its start (the builders' unless made_now) have their
// profile at once.
bool SetDefaultProfileDelay(std::optional<std::chrono::milliseconds> delay);
bool SetProfileDelay(std::string_view guid, std::optional<std::chrono::milliseconds> delay);
// The adapter's profile is listed twice.
bool ListProfileTwice(std::string_view guid);
// `n` more profiles without a network adapter are listed after the others.
bool AddProfilesWithoutNetworkAdapter(int n);
// The adapter's profile is not listed, only the Internet connection
// profile.
bool ListProfileOnlyAsInternetProfile(std::string_view guid);
bool SetProfileConnectivity(std::string_view guid, NetworkConnectivityLevel level);
bool SetProfileName(std::string_view guid, std::string_view name);

// The next `n` NetworkStatusChanged registrations succeed with token 0
// (their events still arrive; no removal can name them).
bool DeclareEmptyStatusTokens(int n);
// This process's NetworkStatusChanged registrations.
int LiveNetworkStatusRegistrations();

}  // namespace vx::win::sim
