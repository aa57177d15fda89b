/*
 * Builds and answers questions about the one access token the simulated process has. ProcessToken
 * makes it on first use through DefaultToken, which turns privilege names into LUIDs with
 * FindPrivilege, and keeps it in a function-local static with the directory of the machine it was
 * made for. The SID and privilege checks read that token, so changes made through the returned
 * reference last until ForgetProcessToken drops it or a different machine directory is seen.
 */
#include "win/sim/security/token_state.h"

#include "win/sim/core/process_state.h"
#include "win/sim/core/text.h"
#include "win/sim/security/sids.h"

namespace vx::win::sim {
namespace {

// The only link between names and LUIDs, which both FindPrivilege overloads scan. A name used in
// the Held tables below must also stand here, because DefaultToken dereferences the lookup without
// a null check.
constexpr PrivilegeName kPrivileges[] = {
    {"SeCreateTokenPrivilege", 2},
    {"SeAssignPrimaryTokenPrivilege", 3},
    {"SeLockMemoryPrivilege", 4},
    {"SeIncreaseQuotaPrivilege", 5},
    {"SeMachineAccountPrivilege", 6},
    {"SeTcbPrivilege", 7},
    {"SeSecurityPrivilege", 8},
    {"SeTakeOwnershipPrivilege", 9},
    {"SeLoadDriverPrivilege", 10},
    {"SeSystemProfilePrivilege", 11},
    {"SeSystemtimePrivilege", 12},
    {"SeProfileSingleProcessPrivilege", 13},
    {"SeIncreaseBasePriorityPrivilege", 14},
    {"SeCreatePagefilePrivilege", 15},
    {"SeCreatePermanentPrivilege", 16},
    {"SeBackupPrivilege", 17},
    {"SeRestorePrivilege", 18},
    {"SeShutdownPrivilege", 19},
    {"SeDebugPrivilege", 20},
    {"SeAuditPrivilege", 21},
    {"SeSystemEnvironmentPrivilege", 22},
    {"SeChangeNotifyPrivilege", 23},
    {"SeRemoteShutdownPrivilege", 24},
    {"SeUndockPrivilege", 25},
    {"SeSyncAgentPrivilege", 26},
    {"SeEnableDelegationPrivilege", 27},
    {"SeManageVolumePrivilege", 28},
    {"SeImpersonatePrivilege", 29},
    {"SeCreateGlobalPrivilege", 30},
    {"SeTrustedCredManAccessPrivilege", 31},
    {"SeRelabelPrivilege", 32},
    {"SeIncreaseWorkingSetPrivilege", 33},
    {"SeTimeZonePrivilege", 34},
    {"SeCreateSymbolicLinkPrivilege", 35},
    {"SeDelegateSessionUserImpersonatePrivilege", 36},
};

// Names a privilege by text rather than LUID, so that the number is written once, in kPrivileges.
// The flag sets both the starting state and the by-default mark.
struct Held {
  const char* name;
  bool enabled_by_default;
};

// What an elevated administrator and a standard user hold, in whoami's
// order.
constexpr Held kAdminPrivileges[] = {
    {"SeIncreaseQuotaPrivilege", false},
    {"SeSecurityPrivilege", false},
    {"SeTakeOwnershipPrivilege", false},
    {"SeLoadDriverPrivilege", false},
    {"SeSystemProfilePrivilege", false},
    {"SeSystemtimePrivilege", false},
    {"SeProfileSingleProcessPrivilege", false},
    {"SeIncreaseBasePriorityPrivilege", false},
    {"SeCreatePagefilePrivilege", false},
    {"SeBackupPrivilege", false},
    {"SeRestorePrivilege", false},
    {"SeShutdownPrivilege", false},
    {"SeDebugPrivilege", false},
    {"SeSystemEnvironmentPrivilege", false},
    {"SeChangeNotifyPrivilege", true},
    {"SeRemoteShutdownPrivilege", false},
    {"SeUndockPrivilege", false},
    {"SeManageVolumePrivilege", false},
    {"SeImpersonatePrivilege", true},
    {"SeCreateGlobalPrivilege", true},
    {"SeIncreaseWorkingSetPrivilege", false},
    {"SeTimeZonePrivilege", false},
    {"SeCreateSymbolicLinkPrivilege", false},
};

constexpr Held kUserPrivileges[] = {
    {"SeShutdownPrivilege", false}, {"SeChangeNotifyPrivilege", true},
    {"SeUndockPrivilege", false},   {"SeIncreaseWorkingSetPrivilege", false},
    {"SeTimeZonePrivilege", false},
};

// The token together with the machine directory it was derived from; ProcessToken compares the
// directory to notice that the token belongs to another machine.
struct ProcessTokenState {
  std::string machine_dir;
  std::optional<Token> token;
};

ProcessTokenState& State() {
  static ProcessTokenState s;
  return s;
}

// Registered during static initialization. State() builds its object on first call, so the
// callback does not depend on initialization order between source files.
const ForgetsProcessState kForgetToken(&ForgetProcessToken);

}  // namespace

// The result points into a static table, so it stays valid for the life of the process and must
// not be freed. Null for an unknown name.
const PrivilegeName* FindPrivilege(std::string_view name) {
  for (const PrivilegeName& p : kPrivileges) {
    if (EqualsIgnoreCase(p.name, name)) return &p;
  }
  return nullptr;
}

const PrivilegeName* FindPrivilege(const LUID& luid) {
  // The table stores low parts only, with a high part of 0 implied. {LowPart 20, HighPart 0} finds
  // SeDebugPrivilege, while the same low part with HighPart 1 is unknown.
  if (luid.HighPart != 0) return nullptr;
  for (const PrivilegeName& p : kPrivileges) {
    if (p.luid == luid.LowPart) return &p;
  }
  return nullptr;
}

// The two bits are independent: SeChangeNotifyPrivilege starts with both set, and disabling it
// later still leaves the by-default bit.
DWORD TokenPrivilege::Attributes() const {
  return (enabled ? SE_PRIVILEGE_ENABLED : 0) |
         (enabled_by_default ? SE_PRIVILEGE_ENABLED_BY_DEFAULT : 0);
}

// Points into the privileges vector, so adding or erasing privileges can invalidate the result.
// Null means not held, which differs from held but disabled.
TokenPrivilege* Token::FindHeld(DWORD luid) {
  for (TokenPrivilege& p : privileges) {
    if (p.luid == luid) return &p;
  }
  return nullptr;
}

const TokenPrivilege* Token::FindHeld(DWORD luid) const {
  // Casting const away is sound here because the other overload only searches, and the result
  // becomes const again on return.
  return const_cast<Token*>(this)->FindHeld(luid);
}

// An unknown name, a privilege not held and a held but disabled one all give false.
bool Token::Enabled(std::string_view privilege) const {
  const PrivilegeName* p = FindPrivilege(privilege);
  const TokenPrivilege* held = p ? FindHeld(p->luid) : nullptr;
  return held != nullptr && held->enabled;
}

// SIDs are compared exactly, case included. For a standard user HasSid(kSidAdministrators) is
// false but HasSidForDeny is true: the deny-only group can take access away but not grant it.
bool Token::HasSid(std::string_view sid) const {
  if (sid == user) return true;
  for (const TokenGroup& g : groups) {
    if (!g.deny_only && g.sid == sid) return true;
  }
  return false;
}

bool Token::HasSidForDeny(std::string_view sid) const {
  if (sid == user) return true;
  for (const TokenGroup& g : groups) {
    if (g.sid == sid) return true;
  }
  return false;
}

// With a default token this accepts the user, plus Administrators when elevated, as that is the
// one group given the owner flag.
bool Token::MayOwn(std::string_view sid) const {
  if (sid == user) return true;
  for (const TokenGroup& g : groups) {
    if (g.owner && !g.deny_only && g.sid == sid) return true;
  }
  return false;
}

Token DefaultToken(bool elevated) {
  Token t;
  t.elevated = elevated;
  t.user = kSidUser;
  t.primary_group = kSidUserPrimaryGroup;
  // An elevated token defaults to Administrators as owner, which MayOwn accepts because the same
  // flag sets that group's owner mark below.
  t.default_owner = elevated ? kSidAdministrators : kSidUser;
  t.groups = {
      {.sid = kSidEveryone},
      {.sid = kSidAdministrators, .deny_only = !elevated, .owner = elevated},
      {.sid = kSidUsers},
      {.sid = kSidInteractive},
      {.sid = kSidAuthenticatedUsers},
      {.sid = kSidLocal},
  };
  auto add = [&](const auto& table) {
    for (const Held& h : table) {
      t.privileges.push_back({.luid = FindPrivilege(h.name)->luid,
                              .enabled = h.enabled_by_default,
                              .enabled_by_default = h.enabled_by_default});
    }
  };
  if (elevated) {
    add(kAdminPrivileges);
  } else {
    add(kUserPrivileges);
  }
  return t;
}

Token& ProcessToken(const Machine& m) {
  ProcessTokenState& s = State();
  // The directory test matters when the process switches machines: without it, the elevation and
  // privilege changes of the previous one would carry over.
  if (!s.token || s.machine_dir != m.dir) {
    s.token = DefaultToken(m.traits.elevated);
    s.machine_dir = m.dir;
  }
  return *s.token;
}

// References from ProcessToken dangle after this; the next call builds a fresh default token.
void ForgetProcessToken() { State().token.reset(); }

}  // namespace vx::win::sim
