/*
 * Turns SDDL text into a security descriptor and back. ParseSddl cuts the text into parts and
 * hands owner and group to ParseSid and the list to ParseDacl, which passes what stands in
 * parentheses to ParseAce and on to ParseRights; the first error met ends the parse. FormatSddl
 * builds the text from the same alias and flag tables. Rights have a large table for reading and a
 * small one for writing, so text read and written again can come out spelled differently.
 */
#include "win/sim/files/sddl.h"

#include <charconv>
#include <cstdint>
#include <vector>

#include "win/errors.h"
#include "win/files.h"
#include "win/sim/core/text.h"

namespace vx::win::sim {
namespace {

struct Alias {
  const char* alias;
  const char* sid;
};

// The SIDs must stand in the form ParseSid builds, with a capital S and decimal numbers without
// leading zeros, because FormatSid compares whole strings.
constexpr Alias kAliases[] = {
    {"AN", "S-1-5-7"},      {"AO", "S-1-5-32-548"}, {"AU", "S-1-5-11"},     {"BA", "S-1-5-32-544"},
    {"BG", "S-1-5-32-546"}, {"BO", "S-1-5-32-551"}, {"BU", "S-1-5-32-545"}, {"CG", "S-1-3-1"},
    {"CO", "S-1-3-0"},      {"ED", "S-1-5-9"},      {"IU", "S-1-5-4"},      {"LS", "S-1-5-19"},
    {"NS", "S-1-5-20"},     {"NU", "S-1-5-2"},      {"OW", "S-1-3-4"},      {"PS", "S-1-5-10"},
    {"PU", "S-1-5-32-547"}, {"RC", "S-1-5-12"},     {"RD", "S-1-5-32-555"}, {"RE", "S-1-5-32-552"},
    {"RU", "S-1-5-32-554"}, {"SO", "S-1-5-32-549"}, {"SU", "S-1-5-6"},      {"SY", "S-1-5-18"},
    {"WD", "S-1-1-0"},      {"WR", "S-1-5-33"},     {"AC", "S-1-15-2-1"},   {"NO", "S-1-5-32-556"},
    {"IS", "S-1-5-32-568"}, {"CY", "S-1-5-32-569"}, {"ER", "S-1-5-32-573"}, {"MU", "S-1-5-32-558"},
    {"LU", "S-1-5-32-559"},
};

// A code may cover many bits, as FA does, and two input codes may share a mask, as KR and KX do.
// kOutputBits holds single bits, which FormatAccessMask relies on: it writes a code as soon as one
// bit of its mask is set.
struct Right {
  const char* code;
  DWORD mask;
};

// Accepted on input; the directory-service and registry codes appear in
// descriptors written for other object types.
constexpr Right kInputRights[] = {
    {"GA", GENERIC_ALL},
    {"GR", GENERIC_READ},
    {"GW", GENERIC_WRITE},
    {"GX", GENERIC_EXECUTE},
    {"RC", READ_CONTROL},
    {"SD", DELETE},
    {"WD", WRITE_DAC},
    {"WO", WRITE_OWNER},
    {"FA", FILE_ALL_ACCESS},
    {"FR", FILE_GENERIC_READ},
    {"FW", FILE_GENERIC_WRITE},
    {"FX", FILE_GENERIC_EXECUTE},
    {"KA", 0x000F003F},
    {"KR", 0x00020019},
    {"KW", 0x00020006},
    {"KX", 0x00020019},
    {"CC", 0x1},
    {"DC", 0x2},
    {"LC", 0x4},
    {"SW", 0x8},
    {"RP", 0x10},
    {"WP", 0x20},
    {"DT", 0x40},
    {"LO", 0x80},
    {"CR", 0x100},
};

// Output order: ascending bits, as Windows writes "SDGXGWGR".
constexpr Right kOutputBits[] = {
    {"SD", DELETE},      {"RC", READ_CONTROL},    {"WD", WRITE_DAC},     {"WO", WRITE_OWNER},
    {"GA", GENERIC_ALL}, {"GX", GENERIC_EXECUTE}, {"GW", GENERIC_WRITE}, {"GR", GENERIC_READ},
};

struct Flag {
  const char* code;
  std::uint8_t bit;
};

// FormatSddl writes flags in this order, so an entry read with "CIOI" is written with "OICI".
constexpr Flag kAceFlags[] = {
    {"OI", OBJECT_INHERIT_ACE}, {"CI", CONTAINER_INHERIT_ACE}, {"NP", NO_PROPAGATE_INHERIT_ACE},
    {"IO", INHERIT_ONLY_ACE},   {"ID", INHERITED_ACE},
};

// The whole of `s` must be digits of `base`: a sign, a space, a 0x prefix or anything left over
// fails, as does a number too big for 64 bits or above `max`. On failure *out keeps its old value.
bool ParseUnsigned(std::string_view s, std::uint64_t max, std::uint64_t* out, int base = 10) {
  if (s.empty()) return false;
  std::uint64_t v = 0;
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v, base);
  if (ec != std::errc() || end != s.data() + s.size() || v > max) return false;
  *out = v;
  return true;
}

// 'S' counts as a start although ParseSddl refuses that part. In "O:SYS:" the owner thus ends at
// "SY", and the error is the one for bad structure, not for a bad SID.
bool IsPartStart(std::string_view text, std::size_t i) {
  if (i + 1 >= text.size() || text[i + 1] != ':') return false;
  char c = text[i];
  return c == 'O' || c == 'G' || c == 'D' || c == 'S';
}

// Gives the text's length when no further part follows. In "O:SYG:BA", searched from 2, it finds
// the 'G' at 4, which leaves "SY" as the owner; this works because a SID holds no colon.
std::size_t NextPart(std::string_view text, std::size_t from) {
  for (std::size_t i = from; i < text.size(); ++i) {
    if (IsPartStart(text, i)) return i;
  }
  return text.size();
}

// Takes hex, decimal or a run of two-letter codes whose masks are joined: "SDRC" gives 0x10000 |
// 0x20000 = 0x30000. Empty text is a valid mask of zero.
WinResult<DWORD> ParseRights(std::string_view s) {
  if (s.empty()) return {0, 0};
  std::uint64_t v = 0;
  if (s.size() > 2 && s[0] == '0' && LowerAscii(s[1]) == 'x') {
    if (!ParseUnsigned(s.substr(2), 0xFFFFFFFF, &v, 16)) return {0, ERROR_INVALID_ACL};
    return {static_cast<DWORD>(v), 0};
  }
  // A leading zero does not mean octal: "010" is ten. A bare "0x" also lands here and fails at the
  // 'x'.
  if (s[0] >= '0' && s[0] <= '9') {
    if (!ParseUnsigned(s, 0xFFFFFFFF, &v)) return {0, ERROR_INVALID_ACL};
    return {static_cast<DWORD>(v), 0};
  }
  if (s.size() % 2 != 0) return {0, ERROR_INVALID_ACL};
  DWORD mask = 0;
  for (std::size_t i = 0; i < s.size(); i += 2) {
    std::string_view code = s.substr(i, 2);
    bool found = false;
    for (const Right& r : kInputRights) {
      if (code == r.code) {
        mask |= r.mask;
        found = true;
        break;
      }
    }
    if (!found) return {0, ERROR_INVALID_ACL};
  }
  return {mask, 0};
}

// `body` comes without its parentheses. "A;OICI;FA;;;SY" splits into type, flags, rights, two
// empty GUID fields and the SID.
WinResult<Ace> ParseAce(std::string_view body) {
  std::vector<std::string_view> fields;
  std::size_t start = 0;
  // Runs one step past the end so that the last field, which no ';' closes, is stored too.
  for (std::size_t i = 0; i <= body.size(); ++i) {
    if (i == body.size() || body[i] == ';') {
      fields.push_back(body.substr(start, i - start));
      start = i + 1;
    }
  }
  if (fields.size() != 6) return {{}, ERROR_INVALID_ACL};
  Ace ace;
  if (fields[0] == "A") {
    ace.type = ACCESS_ALLOWED_ACE_TYPE;
  } else if (fields[0] == "D") {
    ace.type = ACCESS_DENIED_ACE_TYPE;
  } else {
    return {{}, ERROR_INVALID_ACL};
  }
  std::string_view flags = fields[1];
  if (flags.size() % 2 != 0) return {{}, ERROR_INVALID_ACL};
  for (std::size_t i = 0; i < flags.size(); i += 2) {
    std::string_view code = flags.substr(i, 2);
    bool found = false;
    for (const Flag& f : kAceFlags) {
      if (code == f.code) {
        ace.flags |= f.bit;
        found = true;
        break;
      }
    }
    if (!found) return {{}, ERROR_INVALID_ACL};
  }
  auto rights = ParseRights(fields[2]);
  if (!rights.ok()) return {{}, rights.error};
  ace.mask = rights.value;
  // Object entries (with GUIDs) belong to directory services only.
  if (!fields[3].empty() || !fields[4].empty()) return {{}, ERROR_INVALID_ACL};
  auto sid = ParseSid(fields[5]);
  if (!sid.ok()) return {{}, sid.error};
  ace.sid = std::move(sid.value);
  return {std::move(ace), 0};
}

// The "D:" part after its letter and colon.
DWORD ParseDacl(std::string_view s, SecurityDescriptor* sd) {
  // Set even for a bare "D:", which yields a list without entries. NO_ACCESS_CONTROL also counts
  // as present but leaves no list at all, and the two must stay distinct.
  sd->control |= SE_DACL_PRESENT;
  bool null_dacl = false;
  std::size_t i = 0;
  // Flags may come in any order, and they end at the first parenthesis.
  while (i < s.size() && s[i] != '(') {
    std::string_view rest = s.substr(i);
    if (rest.starts_with("NO_ACCESS_CONTROL")) {
      null_dacl = true;
      i += 17;
    } else if (rest.starts_with("P")) {
      sd->control |= SE_DACL_PROTECTED;
      i += 1;
    } else if (rest.starts_with("AI")) {
      sd->control |= SE_DACL_AUTO_INHERITED;
      i += 2;
    } else if (rest.starts_with("AR")) {
      sd->control |= SE_DACL_AUTO_INHERIT_REQ;
      i += 2;
    } else {
      return ERROR_INVALID_PARAMETER;
    }
  }
  Acl acl;
  while (i < s.size()) {
    // Entries must follow one another directly; even a space between them is refused.
    if (s[i] != '(') return ERROR_INVALID_PARAMETER;
    std::size_t close = s.find(')', i);
    if (close == std::string_view::npos) return ERROR_INVALID_PARAMETER;
    auto ace = ParseAce(s.substr(i + 1, close - i - 1));
    if (!ace.ok()) return ace.error;
    acl.aces.push_back(std::move(ace.value));
    i = close + 1;
  }
  if (null_dacl) {
    if (!acl.aces.empty()) return ERROR_INVALID_PARAMETER;
    sd->dacl.reset();
  } else {
    sd->dacl = std::move(acl);
  }
  return 0;
}

}  // namespace

// Two characters are looked up as an alias, in capitals only. A literal is rebuilt from its
// numbers, so that equal SIDs become equal strings: "s-1-0x5-018" gives "S-1-5-18".
WinResult<Sid> ParseSid(std::string_view text) {
  if (text.size() == 2) {
    for (const Alias& a : kAliases) {
      if (text == a.alias) return {Sid{a.sid}, 0};
    }
    return {{}, ERROR_INVALID_SID};
  }
  if (text.size() < 4 || (text[0] != 'S' && text[0] != 's') || text[1] != '-') {
    return {{}, ERROR_INVALID_SID};
  }
  std::vector<std::string_view> fields;
  std::size_t start = 2;
  // A trailing '-' leaves an empty last field, which ParseUnsigned then refuses.
  for (std::size_t i = 2; i <= text.size(); ++i) {
    if (i == text.size() || text[i] == '-') {
      fields.push_back(text.substr(start, i - start));
      start = i + 1;
    }
  }
  // Revision, authority, then up to 15 sub-authorities.
  if (fields.size() < 2 || fields.size() > 17) return {{}, ERROR_INVALID_SID};
  std::uint64_t v = 0;
  if (!ParseUnsigned(fields[0], 1, &v) || v != 1) return {{}, ERROR_INVALID_SID};
  std::string out = "S-1";
  std::string_view auth = fields[1];
  if (auth.size() > 2 && auth[0] == '0' && LowerAscii(auth[1]) == 'x') {
    // The authority is a 48-bit number, unlike the 32-bit sub-authorities below.
    if (!ParseUnsigned(auth.substr(2), (std::uint64_t{1} << 48) - 1, &v, 16)) {
      return {{}, ERROR_INVALID_SID};
    }
  } else if (!ParseUnsigned(auth, (std::uint64_t{1} << 48) - 1, &v)) {
    return {{}, ERROR_INVALID_SID};
  }
  out += "-" + std::to_string(v);
  for (std::size_t i = 2; i < fields.size(); ++i) {
    if (!ParseUnsigned(fields[i], 0xFFFFFFFF, &v)) return {{}, ERROR_INVALID_SID};
    out += "-" + std::to_string(v);
  }
  return {Sid{std::move(out)}, 0};
}

std::string FormatSid(const Sid& sid) {
  for (const Alias& a : kAliases) {
    if (sid.value == a.sid) return a.alias;
  }
  return sid.value;
}

// Tries the four whole file masks first, then single-bit codes, then hex. 0x30000 becomes "SDRC",
// while 0x1200a9, read and execute together, equals no single file mask and has low bits without a
// code, so it stays "0x1200a9".
std::string FormatAccessMask(DWORD mask) {
  switch (mask) {
    case FILE_ALL_ACCESS:
      return "FA";
    case FILE_GENERIC_READ:
      return "FR";
    case FILE_GENERIC_WRITE:
      return "FW";
    case FILE_GENERIC_EXECUTE:
      return "FX";
    default:
      break;
  }
  DWORD named = 0;
  for (const Right& r : kOutputBits) named |= r.mask;
  // One bit without a code sends the whole mask to hex, since a mix of codes and hex could not be
  // read back. Zero is written as "0x0".
  if (mask != 0 && (mask & ~named) == 0) {
    std::string out;
    for (const Right& r : kOutputBits) {
      if (mask & r.mask) out += r.code;
    }
    return out;
  }
  char buf[16];
  auto [end, ec] = std::to_chars(buf, buf + sizeof buf, mask, 16);
  return "0x" + std::string(buf, end);
}

// Parts may come in any order, each at most once. Empty text succeeds and gives a descriptor with
// no owner, group or list.
WinResult<SecurityDescriptor> ParseSddl(std::string_view text) {
  SecurityDescriptor sd;
  bool seen_owner = false, seen_group = false, seen_dacl = false;
  std::size_t i = 0;
  while (i < text.size()) {
    if (!IsPartStart(text, i)) return {{}, ERROR_INVALID_PARAMETER};
    char part = text[i];
    std::size_t body = i + 2;
    // An "O:"/"G:" SID ends where the next part starts.
    std::size_t end = part == 'D' ? text.size() : NextPart(text, body);
    if (part == 'D') {
      // ACE bodies never contain "X:" part markers before their closing
      // parenthesis, so the next part starts after the last ')'.
      std::size_t j = body;
      // Jumps over entries whole, so a colon inside one cannot end the part. In
      // "D:(A;;FA;;;SY)O:BA" it goes from the '(' at 2 to 14, where "O:" stops it.
      while (j < text.size()) {
        if (text[j] == '(') {
          std::size_t close = text.find(')', j);
          if (close == std::string_view::npos) return {{}, ERROR_INVALID_PARAMETER};
          j = close + 1;
        } else if (IsPartStart(text, j)) {
          break;
        } else {
          ++j;
        }
      }
      end = j;
    }
    std::string_view value = text.substr(body, end - body);
    switch (part) {
      case 'O':
      case 'G': {
        bool& seen = part == 'O' ? seen_owner : seen_group;
        if (seen) return {{}, ERROR_INVALID_PARAMETER};
        seen = true;
        auto sid = ParseSid(value);
        if (!sid.ok()) return {{}, sid.error};
        (part == 'O' ? sd.owner : sd.group) = std::move(sid.value);
        break;
      }
      case 'D': {
        if (seen_dacl) return {{}, ERROR_INVALID_PARAMETER};
        seen_dacl = true;
        if (DWORD err = ParseDacl(value, &sd)) return {{}, err};
        break;
      }
      default:
        return {{}, ERROR_INVALID_PARAMETER};
    }
    // `end` is either the next part's start or the end of the text, so the check at the top of the
    // loop can fail only on the first pass.
    i = end;
  }
  return {std::move(sd), 0};
}

// A part that is asked for but missing from `sd` is left out without an error.
std::string FormatSddl(const SecurityDescriptor& sd, SECURITY_INFORMATION info) {
  std::string out;
  if ((info & OWNER_SECURITY_INFORMATION) && sd.owner) out += "O:" + FormatSid(*sd.owner);
  if ((info & GROUP_SECURITY_INFORMATION) && sd.group) out += "G:" + FormatSid(*sd.group);
  if ((info & DACL_SECURITY_INFORMATION) && (sd.control & SE_DACL_PRESENT)) {
    out += "D:";
    if (sd.control & SE_DACL_PROTECTED) out += "P";
    if (sd.control & SE_DACL_AUTO_INHERIT_REQ) out += "AR";
    if (sd.control & SE_DACL_AUTO_INHERITED) out += "AI";
    // A missing list needs its own word, because "D:" with nothing after it reads back as an empty
    // list.
    if (!sd.dacl) {
      out += "NO_ACCESS_CONTROL";
    } else {
      for (const Ace& ace : sd.dacl->aces) {
        out += ace.type == ACCESS_DENIED_ACE_TYPE ? "(D;" : "(A;";
        for (const Flag& f : kAceFlags) {
          if (ace.flags & f.bit) out += f.code;
        }
        // The two GUID fields stay empty but keep their semicolons, as ParseAce insists on six
        // fields.
        out += ";" + FormatAccessMask(ace.mask) + ";;;" + FormatSid(ace.sid) + ")";
      }
    }
  }
  return out;
}

}  // namespace vx::win::sim
