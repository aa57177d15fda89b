/*
 * Works out whether a token gets the rights it wants by striking them off a set still missing:
 * first those that privileges give, then those that ownership gives, then those that matching
 * allow entries give. Access is granted once nothing is missing. The order of the entries counts,
 * because a deny entry refuses only while it names a missing right.
 */
#include "win/sim/files/access_check.h"

#include "win/files.h"
#include "win/sim/files/inheritance.h"
#include "win/sim/security/sids.h"

namespace vx::win::sim {

bool IsOwner(const SecurityDescriptor& sd, const Token& token) {
  return sd.owner && token.HasSid(sd.owner->value);
}

DWORD PrivilegeRights(const Token& token, bool backup_intent) {
  DWORD rights = 0;
  if (token.Enabled("SeTakeOwnershipPrivilege")) rights |= WRITE_OWNER;
  if (backup_intent && token.Enabled("SeBackupPrivilege")) {
    rights |= READ_CONTROL | ACCESS_SYSTEM_SECURITY | FILE_GENERIC_READ | FILE_TRAVERSE;
  }
  if (backup_intent && token.Enabled("SeRestorePrivilege")) {
    rights |= WRITE_DAC | WRITE_OWNER | ACCESS_SYSTEM_SECURITY | FILE_GENERIC_WRITE |
              FILE_ADD_FILE | FILE_ADD_SUBDIRECTORY | DELETE;
  }
  return rights;
}

bool AccessCheck(const SecurityDescriptor& sd, const Token& token, DWORD desired,
                 bool backup_intent) {
  DWORD remaining = MapGenericFileRights(desired) & ~PrivilegeRights(token, backup_intent);
  if (remaining & ACCESS_SYSTEM_SECURITY) {
    // Backup intent may already have struck this right off; past this point no list entry is asked
    // for it.
    if (!token.Enabled("SeSecurityPrivilege")) return false;
    remaining &= ~ACCESS_SYSTEM_SECURITY;
  }
  if (!(sd.control & SE_DACL_PRESENT) || !sd.dacl) return true;
  bool owner = IsOwner(sd, token);
  bool owner_rights_listed = false;
  for (const Ace& a : sd.dacl->aces) {
    // This needs its own pass, since the entry may stand anywhere in the list and settles what the
    // owner starts with.
    if (!(a.flags & INHERIT_ONLY_ACE) && a.sid.value == kSidOwnerRights) owner_rights_listed = true;
  }
  if (owner && !owner_rights_listed) remaining &= ~(READ_CONTROL | WRITE_DAC);
  for (const Ace& a : sd.dacl->aces) {
    if (remaining == 0) break;
    if (a.flags & INHERIT_ONLY_ACE) continue;
    bool deny = a.type == ACCESS_DENIED_ACE_TYPE;
    bool match = a.sid.value == kSidOwnerRights
                     ? owner
                     : (deny ? token.HasSidForDeny(a.sid.value) : token.HasSid(a.sid.value));
    if (!match) continue;
    DWORD mask = MapGenericFileRights(a.mask);
    if (deny) {
      // With 0x3 missing, an allow of 0x1 leaves 0x2: a later deny of 0x1 changes nothing, a deny
      // of 0x2 refuses.
      if (mask & remaining) return false;
    } else {
      remaining &= ~mask;
    }
  }
  return remaining == 0;
}

}  // namespace vx::win::sim
