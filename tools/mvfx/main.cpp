// mvfx: the console host of the plug-in manager: registry tool and plug-in
// installer. The command groups are listed here, in the order of the help.
#include <cstdio>

#include "commands.h"

int main(int argc, char** argv) {
  CLI::App app{
      "mvfx: console host of the mvfx plug-in manager for USB web cameras.\n"
      "Reads and writes the registry hives (reg) and installs and lists the plug-ins\n"
      "of a product's catalogue (plugins).",
      "mvfx"};
  app.set_version_flag("--version", std::string("mvfx ") + MVFX_VERSION_STRING);
  app.require_subcommand(0, 1);
  mvfx::tool::AddRegCommands(app);
  mvfx::tool::AddPluginsCommands(app);
  mvfx::tool::AddCamerasCommands(app);
  mvfx::tool::AddRunCommands(app);
  CLI11_PARSE(app, argc, argv);
  if (app.get_subcommands().empty()) {
    std::printf("%s", app.help().c_str());
  }
  return 0;
}
