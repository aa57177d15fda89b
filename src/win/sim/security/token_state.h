// The process token: user, groups, privileges. Per process and in memory,
// as on Windows; made from the machine's traits (elevated or not) at first
// use. Callers hold a session: the process mutex guards it.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "win/sim/core/machine.h"
#include "win/token.h"

namespace vx::win::sim {

struct PrivilegeName {
  const char* name;
  DWORD luid;
};
// Every privilege Windows defines, with its LUID.
const PrivilegeName* FindPrivilege(std::string_view name);  // without regard to case
const PrivilegeName* FindPrivilege(const LUID& luid);

struct TokenPrivilege {
  DWORD luid = 0;
  bool enabled = false;
  bool enabled_by_default = false;
  DWORD Attributes() const;
};

struct TokenGroup {
  std::string sid;
  bool deny_only = false;  // matches deny entries only
  bool owner = false;      // may be set as an object's owner
};

struct Token {
  bool elevated = false;
  std::string user;
  std::string primary_group;
  std::string default_owner;
  std::vector<TokenGroup> groups;
  std::vector<TokenPrivilege> privileges;  // the held ones, in token order

  TokenPrivilege* FindHeld(DWORD luid);
  const TokenPrivilege* FindHeld(DWORD luid) const;
  bool Enabled(std::string_view privilege) const;
  // The user or an enabled group: what allow entries and ownership match.
  bool HasSid(std::string_view sid) const;
  // Also deny-only groups: what deny entries match.
  bool HasSidForDeny(std::string_view sid) const;
  // A SID this token may make an object's owner without SeRestorePrivilege.
  bool MayOwn(std::string_view sid) const;
};

Token DefaultToken(bool elevated);

// This process's token for the machine of the session.
Token& ProcessToken(const Machine& m);
void ForgetProcessToken();

}  // namespace vx::win::sim
