// mvfx plugins check on Windows: the check runs each plug-in in a child
// process over POSIX process calls, which the Windows build does not have yet;
// the command is there and says so.
#include <CLI/CLI.hpp>

#include "commands.h"
#include "tool_common.h"

namespace mvfx::tool {

void AddPluginsCheckCommands(CLI::App& app) {
  CLI::App* plugins = app.get_subcommand("plugins");
  CLI::App* cmd = plugins->add_subcommand(
      "check", "Check each catalogued plug-in in a child process (not on Windows yet)");
  cmd->allow_extras();
  cmd->callback([] {
    Fail("plugins check", "not available in the Windows build yet: use the Linux build's mvfx");
  });
}

}  // namespace mvfx::tool
