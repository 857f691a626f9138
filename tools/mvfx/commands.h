// The command groups of the mvfx console host. Each group lives in its own
// file and registers itself with MVFX_COMMAND_GROUP, so main.cpp knows none of
// them by name.
#ifndef MVFX_TOOLS_COMMANDS_H
#define MVFX_TOOLS_COMMANDS_H

#include <CLI/CLI.hpp>

namespace mvfx::tool {

using AddCommandsProc = void (*)(CLI::App& app);

// A command that fails throws CLI::RuntimeError(exit code) after printing
// its message to standard error; main() turns that into the exit status.

// Records a group's procedure; main() calls every recorded procedure once.
bool RegisterCommandGroup(AddCommandsProc proc);

}  // namespace mvfx::tool

#define MVFX_COMMAND_GROUP(proc) \
  static const bool proc##_registered_ = ::mvfx::tool::RegisterCommandGroup(proc)

#endif  // MVFX_TOOLS_COMMANDS_H
