// Which machine hive a user's commands use: see hive_choice.h.
#include "hive_choice.h"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>

#include "tool_common.h"

namespace mvfx::tool {
namespace {

// The system's folder of the machine hive: the runtime's default, which
// docs/registry.md and the help name.
constexpr const char kSystemFolder[] = "/var/lib/mvfx/registry";

// A variable that is set but empty counts as not set.
bool RegistryDirSet() {
  const char* psz = std::getenv("MVFX_REGISTRY_DIR");
  return psz != nullptr && psz[0] != 0;
}

}  // namespace

// The order of the tests decides: the system's registry comes first, then a chosen folder, and
// only then does the location of the hive file tell a per-user hive from the system's.
MachineHiveKind CurrentMachineHiveKind() {
  if (SystemRegistry()) return MachineHiveKind::kNone;
  if (RegistryDirSet()) return MachineHiveKind::kChosen;
  std::string file = HiveFile(HKEY_LOCAL_MACHINE);
  if (file.empty()) return MachineHiveKind::kNone;
  // rfind with position 0 matches only at the start. The added slash keeps a neighbour such as
  // /var/lib/mvfx/registry2/machine.db from passing for the system's folder.
  if (file.rfind(std::string(kSystemFolder) + "/", 0) != 0) return MachineHiveKind::kPerUser;
  // The database and its folder (where SQLite keeps its journal) must both
  // be writable.
  bool bWritable = access(kSystemFolder, W_OK) == 0 &&
                   (access(file.c_str(), F_OK) != 0 || access(file.c_str(), W_OK) == 0);
  // access with W_OK also fails on a folder that does not exist, so this line has to come after
  // that test to overrule it.
  if (access(kSystemFolder, F_OK) != 0) bWritable = true;  // created by the first write
  return bWritable ? MachineHiveKind::kSystem : MachineHiveKind::kSystemReadOnly;
}

std::string MachineHiveRemark() {
  switch (CurrentMachineHiveKind()) {
    case MachineHiveKind::kPerUser:
      return std::string("(per-user: this user cannot create the system's in ") + kSystemFolder +
             ")";
    case MachineHiveKind::kSystemReadOnly:
      return "(the system's, read-only for this user: set MVFX_REGISTRY_DIR for a registry of "
             "your own)";
    default:
      return std::string();
  }
}

// Has to be called before the command does its work; afterwards a hive that the command created
// could not be told from an older one.
HiveBefore NoteHivesBefore() {
  HiveBefore before;
  before.bMachineExisted = HiveExists(HKEY_LOCAL_MACHINE);
  return before;
}

// The per-user note needs a hive that was absent before and exists now, so later commands stay
// silent. The read-only message needs both a writing command and kExitFailed; other exit codes
// print nothing.
void ReportHiveChoice(const HiveBefore& before, bool bWritingCommand, int nExit) {
  MachineHiveKind kind = CurrentMachineHiveKind();
  if (kind == MachineHiveKind::kPerUser && !before.bMachineExisted &&
      HiveExists(HKEY_LOCAL_MACHINE)) {
    std::fprintf(stderr,
                 "mvfx: note: this user cannot create the system's machine hive in %s; the "
                 "machine hive is per-user: %s (MVFX_REGISTRY_DIR chooses another folder)\n",
                 kSystemFolder, HiveFile(HKEY_LOCAL_MACHINE).c_str());
  } else if (kind == MachineHiveKind::kSystemReadOnly && bWritingCommand && nExit == kExitFailed) {
    std::fprintf(stderr,
                 "mvfx: the machine hive %s is the system's and read-only for this user: run "
                 "the command as its owner, or set MVFX_REGISTRY_DIR to a folder of your own "
                 "(both hives are kept there)\n",
                 HiveFile(HKEY_LOCAL_MACHINE).c_str());
  }
}

}  // namespace mvfx::tool
