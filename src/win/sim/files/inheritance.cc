/*
 * Works out which access entries a child takes from its parent's list, using only values passed in
 * and touching no file. A new object's descriptor is built from the token's owner and group plus
 * the inherited entries, with a default list when nothing is inherited. An existing child has its
 * inherited entries replaced and its explicit ones kept. Both routes go through the same
 * inheritance step, so new and refreshed children follow the same rules.
 */
#include "win/sim/files/inheritance.h"

#include "win/files.h"
#include "win/sim/security/sids.h"

namespace vx::win::sim {
namespace {

constexpr DWORD kGenericBits = GENERIC_ALL | GENERIC_READ | GENERIC_WRITE | GENERIC_EXECUTE;

bool IsCreatorSid(const Sid& sid) {
  return sid.value == kSidCreatorOwner || sid.value == kSidCreatorGroup;
}

// The form an entry has where it takes effect and stops. The flags are reduced to INHERITED_ACE,
// so it passes no further.
Ace Effective(const Ace& a, const Sid& owner, const Sid& group) {
  Ace out{
      .type = a.type, .flags = INHERITED_ACE, .mask = MapGenericFileRights(a.mask), .sid = a.sid};
  if (a.sid.value == kSidCreatorOwner) out.sid = owner;
  if (a.sid.value == kSidCreatorGroup) out.sid = group;
  return out;
}

// A missing list is treated as one with no entries, so such a parent passes nothing on.
const Acl& ListOf(const SecurityDescriptor& sd) {
  static const Acl kEmpty;
  return (sd.control & SE_DACL_PRESENT) && sd.dacl ? *sd.dacl : kEmpty;
}

}  // namespace

DWORD MapGenericFileRights(DWORD mask) {
  DWORD out = mask & ~kGenericBits;
  if (mask & GENERIC_ALL) out |= FILE_ALL_ACCESS;
  if (mask & GENERIC_READ) out |= FILE_GENERIC_READ;
  if (mask & GENERIC_WRITE) out |= FILE_GENERIC_WRITE;
  if (mask & GENERIC_EXECUTE) out |= FILE_GENERIC_EXECUTE;
  return out;
}

std::vector<Ace> InheritedEntries(const Acl& parent, bool child_is_folder, const Sid& child_owner,
                                  const Sid& child_group) {
  std::vector<Ace> out;
  for (const Ace& a : parent.aces) {
    bool oi = a.flags & OBJECT_INHERIT_ACE;
    bool ci = a.flags & CONTAINER_INHERIT_ACE;
    bool np = a.flags & NO_PROPAGATE_INHERIT_ACE;
    if (!child_is_folder) {
      if (oi) out.push_back(Effective(a, child_owner, child_group));
      continue;
    }
    if (ci) {
      // NO_PROPAGATE_INHERIT_ACE: the entry acts on this folder, and the inherit flags are dropped
      // so that grandchildren do not get it.
      if (np) {
        out.push_back(Effective(a, child_owner, child_group));
        continue;
      }
      // INHERIT_ONLY_ACE is left out on purpose: an entry that only waited on the parent takes
      // effect on this child.
      auto passing = static_cast<std::uint8_t>(
          (a.flags & (OBJECT_INHERIT_ACE | CONTAINER_INHERIT_ACE)) | INHERITED_ACE);
      // Take CREATOR OWNER with GENERIC_ALL, passed to both files and folders. The folder gets one
      // entry giving its owner FILE_ALL_ACCESS, and one inherit-only copy still naming CREATOR
      // OWNER. Without the copy, deeper objects would grant access to this folder's owner instead
      // of their own.
      if (IsCreatorSid(a.sid) || (a.mask & kGenericBits)) {
        out.push_back(Effective(a, child_owner, child_group));
        out.push_back({.type = a.type,
                       .flags = static_cast<std::uint8_t>(passing | INHERIT_ONLY_ACE),
                       .mask = a.mask,
                       .sid = a.sid});
      } else {
        out.push_back({.type = a.type, .flags = passing, .mask = a.mask, .sid = a.sid});
      }
    } else if (oi && !np) {
      // The entry is meant for files, so on a folder it only waits, with SID and mask unmapped
      // until a file inherits it.
      out.push_back({.type = a.type,
                     .flags = OBJECT_INHERIT_ACE | INHERIT_ONLY_ACE | INHERITED_ACE,
                     .mask = a.mask,
                     .sid = a.sid});
    }
  }
  return out;
}

Acl DefaultDacl(const Token& token) {
  Acl acl;
  // An elevated token's user gets no entry of its own; access comes through Administrators.
  if (!token.elevated) acl.aces.push_back({.mask = FILE_ALL_ACCESS, .sid = Sid{token.user}});
  acl.aces.push_back({.mask = FILE_ALL_ACCESS, .sid = Sid{kSidLocalSystem}});
  acl.aces.push_back({.mask = FILE_ALL_ACCESS, .sid = Sid{kSidAdministrators}});
  return acl;
}

SecurityDescriptor ChildSecurity(const SecurityDescriptor& parent, bool is_folder, const Sid& owner,
                                 const Sid& group, const Acl& fallback) {
  SecurityDescriptor sd;
  sd.owner = owner;
  sd.group = group;
  sd.control = SE_DACL_PRESENT;
  Acl acl;
  acl.aces = InheritedEntries(ListOf(parent), is_folder, owner, group);
  // The fallback replaces the list only when nothing at all was inherited; the two are not merged.
  sd.dacl = acl.aces.empty() ? fallback : std::move(acl);
  return sd;
}

SecurityDescriptor NewObjectSecurity(const SecurityDescriptor& parent, bool is_folder,
                                     const Token& token) {
  return ChildSecurity(parent, is_folder, Sid{token.default_owner}, Sid{token.primary_group},
                       DefaultDacl(token));
}

bool Reinherit(SecurityDescriptor* child, const SecurityDescriptor& parent, bool is_folder) {
  if ((child->control & SE_DACL_PROTECTED) || !(child->control & SE_DACL_PRESENT) || !child->dacl) {
    return false;
  }
  Acl next;
  for (const Ace& a : child->dacl->aces) {
    if (!(a.flags & INHERITED_ACE)) next.aces.push_back(a);
  }
  Sid owner = child->owner.value_or(Sid{kSidAdministrators});
  Sid group = child->group.value_or(Sid{kSidLocalSystem});
  for (Ace& a : InheritedEntries(ListOf(parent), is_folder, owner, group)) {
    next.aces.push_back(std::move(a));
  }
  // Compared as a whole, order included. PropagateInheritance stops descending when this returns
  // false.
  if (next == *child->dacl) return false;
  child->dacl = std::move(next);
  return true;
}

}  // namespace vx::win::sim
