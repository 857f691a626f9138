// The command groups of the mvfx console host. Each group is one function
// that adds its subcommands to the application; main.cpp calls every group in
// the order listed there. A group's sources are added by its own
// tools/mvfx/<group>.cmake.
#ifndef MVFX_TOOLS_COMMANDS_H
#define MVFX_TOOLS_COMMANDS_H

#include <CLI/CLI.hpp>

namespace mvfx::tool {

// A command that fails prints its message to standard error and throws
// CLI::RuntimeError(exit code); main() turns that into the exit status.
// Usage errors (unknown command or option, missing argument) exit 2.

// `mvfx reg`: import, export and query of the registry hives (reg_commands.cpp).
void AddRegCommands(CLI::App& app);
// `mvfx plugins`: catalogue entries of a product (plugins_cmd.cpp).
void AddPluginsCommands(CLI::App& app);
// `mvfx plugins check`: each catalogued plug-in loaded in a child process and
// sent a host's messages (plugins_check.cpp); after AddPluginsCommands.
void AddPluginsCheckCommands(CLI::App& app);
// `mvfx cameras`: the virtual cameras of the machine hive (cameras_cmd.cpp).
void AddCamerasCommands(CLI::App& app);
// `mvfx run`: the console host on a camera (run_cmd.cpp).
void AddRunCommands(CLI::App& app);
// `mvfx console`: the camera console as a local web page (console_cmd.cpp).
void AddConsoleCommands(CLI::App& app);
// `mvfx validate`: the plug-in validator (validate/validate_cmd.cpp).
void AddValidateCommands(CLI::App& app);

}  // namespace mvfx::tool

#endif  // MVFX_TOOLS_COMMANDS_H
