// Which machine hive a user's commands use, and what mvfx says about it.
//
// Without MVFX_REGISTRY_DIR the machine hive is the system's
// (/var/lib/mvfx/registry/machine.db) for a user who can write it; a user who
// cannot create it gets a per-user machine hive beside the user hive; a user
// facing an existing system hive that they cannot write reads it and cannot
// change it (docs/registry.md).
#ifndef MVFX_TOOLS_HIVE_CHOICE_H
#define MVFX_TOOLS_HIVE_CHOICE_H

#include <string>

namespace mvfx::tool {

enum class MachineHiveKind {
  kChosen,          // MVFX_REGISTRY_DIR names the folder
  kSystem,          // the system's, writable by this user
  kSystemReadOnly,  // the system's, which this user can read only
  kPerUser,         // the user's own, since the system's cannot be created
  kNone,            // the system's registry (Windows), or no folder at all
};

MachineHiveKind CurrentMachineHiveKind();

// The words that follow the machine hive's file in 'mvfx reg where' (empty
// for the system's writable hive and a chosen folder).
std::string MachineHiveRemark();

// What the machine hive looks like before a command runs, to tell after it
// what the command did to it.
struct HiveBefore {
  bool bMachineExisted = false;
};
HiveBefore NoteHivesBefore();

// After a command: a note on standard error when its write created a
// per-user machine hive, or, when a writing command failed on the system's
// read-only hive, how to choose a registry that can be written.
void ReportHiveChoice(const HiveBefore& before, bool bWritingCommand, int nExit);

}  // namespace mvfx::tool

#endif  // MVFX_TOOLS_HIVE_CHOICE_H
