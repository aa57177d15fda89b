/*
 * Builds the starting folder tree of a machine from a table in which each folder either spells out
 * its descriptor as SDDL or derives it from its parent. The table is walked once, in order: make
 * the host folder, work out its descriptor, store it on the host, and remember it for the folders
 * below. Parents must therefore stand before their children. The first failure ends the walk with
 * a message and leaves what was made so far.
 */
#include "win/sim/files/default_layout.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <map>

#include "win/errors.h"
#include "win/sim/files/inheritance.h"
#include "win/sim/files/object_security.h"
#include "win/sim/files/sddl.h"
#include "win/sim/security/sids.h"

namespace vx::win::sim {
namespace {

// SY, BA and BU each have two entries: one for the folder itself, and an inherit-only one (IO)
// that only serves what is made below it. That is how SY and BA get 0x1301bf here but GA on
// children.
constexpr const char* kSystemFolder =
    "O:S-1-5-80-956008885-3418522649-1831038044-1853292631-2271478464"
    "G:S-1-5-80-956008885-3418522649-1831038044-1853292631-2271478464"
    "D:P(A;;FA;;;S-1-5-80-956008885-3418522649-1831038044-1853292631-2271478464)"
    "(A;CIIO;GA;;;S-1-5-80-956008885-3418522649-1831038044-1853292631-2271478464)"
    "(A;;0x1301bf;;;SY)(A;OICIIO;GA;;;SY)(A;;0x1301bf;;;BA)(A;OICIIO;GA;;;BA)"
    "(A;;0x1200a9;;;BU)(A;OICIIO;GXGR;;;BU)(A;OICIIO;GA;;;CO)";

// Users may add files and folders, which their creator then owns.
constexpr const char* kProgramData =
    "O:SYG:SYD:P(A;OICI;FA;;;SY)(A;OICI;FA;;;BA)(A;OICIIO;GA;;;CO)(A;OICI;0x1200a9;;;BU)"
    "(A;CI;0x116;;;BU)";

// BU and WD get no right to add anything here, unlike BU in kProgramData, whose 0x116 entry allows
// it.
constexpr const char* kUsers =
    "O:SYG:SYD:P(A;OICI;FA;;;SY)(A;OICI;FA;;;BA)(A;;0x1200a9;;;BU)(A;OICIIO;GXGR;;;BU)"
    "(A;;0x1200a9;;;WD)(A;OICIIO;GXGR;;;WD)";

// Users may add to the public folders but not to their desktop, which
// administrators keep.
constexpr const char* kPublic =
    "O:SYG:SYD:P(A;OICI;FA;;;SY)(A;OICI;FA;;;BA)(A;OICIIO;GA;;;CO)(A;OICI;0x1200a9;;;BU)"
    "(A;CI;0x116;;;BU)";
constexpr const char* kPublicDesktop =
    "O:SYG:SYD:P(A;OICI;FA;;;SY)(A;OICI;FA;;;BA)(A;OICI;0x1200a9;;;BU)";
// Spelled out rather than inherited: the 0x116 entry for BU that kProgramData hands down to
// folders (CI) must not reach the Start Menu.
constexpr const char* kStartMenu =
    "O:SYG:SYD:P(A;OICI;FA;;;SY)(A;OICI;FA;;;BA)(A;OICI;0x1200a9;;;BU)";

// A row with an empty `sddl` must name both `owner` and `group`, since WriteNewFileSystem builds a
// Sid from each; a row with SDDL leaves them null.
struct Folder {
  const char* path;  // below fs/
  std::string sddl;  // empty: inherits, owned by `owner`
  const char* owner = nullptr;
  const char* group = nullptr;
};

// Rows are made in this order with a single-level mkdir, so a new row goes somewhere below the row
// of its parent folder.
std::vector<Folder> Layout() {
  std::string user = kSidUser;
  std::string profile = "O:" + user + "G:" + kSidUserPrimaryGroup +
                        "D:P(A;OICI;FA;;;SY)(A;OICI;FA;;;BA)(A;OICI;FA;;;" + user + ")";
  return {
      {"c", kDriveRootSddl},
      {"c/Windows", kSystemFolder},
      {"c/Windows/System32", "", kSidTrustedInstaller, kSidTrustedInstaller},
      {"c/Windows/Temp", "", kSidLocalSystem, kSidLocalSystem},
      {"c/Program Files", kSystemFolder},
      {"c/Program Files (x86)", kSystemFolder},
      {"c/ProgramData", kProgramData},
      {"c/Users", kUsers},
      {"c/Users/vx", profile},
      {"c/Users/vx/AppData", "", kSidUser, kSidUserPrimaryGroup},
      {"c/Users/vx/AppData/Local", "", kSidUser, kSidUserPrimaryGroup},
      {"c/Users/vx/AppData/Local/Temp", "", kSidUser, kSidUserPrimaryGroup},
      {"c/Users/vx/AppData/Roaming", "", kSidUser, kSidUserPrimaryGroup},
      {"c/Users/vx/Desktop", "", kSidUser, kSidUserPrimaryGroup},
      {"c/Users/vx/Downloads", "", kSidUser, kSidUserPrimaryGroup},
      // Shared by every user: the public desktop and the machine's Start Menu.
      {"c/Users/Public", kPublic},
      {"c/Users/Public/Desktop", kPublicDesktop},
      {"c/ProgramData/Microsoft", "", kSidLocalSystem, kSidLocalSystem},
      {"c/ProgramData/Microsoft/Windows", "", kSidLocalSystem, kSidLocalSystem},
      {"c/ProgramData/Microsoft/Windows/Start Menu", kStartMenu},
      {"c/ProgramData/Microsoft/Windows/Start Menu/Programs", "", kSidLocalSystem, kSidLocalSystem},
  };
}

}  // namespace

std::string WriteNewFileSystem(const Machine& new_machine) {
  const std::string fs_root = FileSystemRoot(new_machine.dir);
  std::error_code ec;
  // Also makes fs_root itself, which the mkdir of "c" below relies on.
  std::filesystem::create_directories(fs_root + "/unc", ec);
  if (ec) return "create " + fs_root + ": " + ec.message();
  std::map<std::string, SecurityDescriptor> made;
  for (const Folder& f : Layout()) {
    std::string host = fs_root + "/" + f.path;
    // A name that already exists is accepted, and its descriptor is written again.
    if (::mkdir(host.c_str(), 0755) != 0 && errno != EEXIST) {
      return "create " + host + ": " + std::strerror(errno);
    }
    SecurityDescriptor sd;
    if (!f.sddl.empty()) {
      auto parsed = ParseSddl(f.sddl);
      if (!parsed.ok()) return std::string("bad default descriptor for ") + f.path;
      sd = std::move(parsed.value);
    } else {
      std::string path = f.path;
      // For "c/Windows/Temp" the cut at the last slash gives the key "c/Windows".
      auto parent = made.find(path.substr(0, path.rfind('/')));
      if (parent == made.end()) return "no parent made before " + path;
      // The empty Acl means the folder brings no entries of its own, so its access comes from what
      // the parent passes on.
      sd = ChildSecurity(parent->second, true, Sid{f.owner}, Sid{f.group}, Acl{});
    }
    if (DWORD err = WriteSecurity(host, sd)) {
      return "store the descriptor of " + host + ": " + FormatMessageW(err) +
             (err == ERROR_NOT_SUPPORTED ? " (the file system keeps no user extended attributes)"
                                         : "");
    }
    // Kept only after the descriptor is stored, because the move empties `sd`.
    made[f.path] = std::move(sd);
  }
  return {};
}

}  // namespace vx::win::sim
