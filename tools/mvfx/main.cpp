// mvfx: the console host of the plug-in manager: registry tool and plug-in
// installer. Every command group registers itself.
#include <cstdio>
#include <vector>

#include "commands.h"

namespace mvfx::tool {
namespace {

std::vector<AddCommandsProc>& Groups() {
  static std::vector<AddCommandsProc> groups;
  return groups;
}

}  // namespace

bool RegisterCommandGroup(AddCommandsProc proc) {
  Groups().push_back(proc);
  return true;
}

}  // namespace mvfx::tool

int main(int argc, char** argv) {
  CLI::App app{
      "mvfx: console host of the mvfx plug-in manager for USB web cameras.\n"
      "Reads and writes the registry hives (reg) and installs and lists the plug-ins\n"
      "of a product's catalogue (plugins).",
      "mvfx"};
  app.set_version_flag("--version", std::string("mvfx ") + MVFX_VERSION_STRING);
  app.require_subcommand(0, 1);
  for (auto proc : mvfx::tool::Groups()) proc(app);
  CLI11_PARSE(app, argc, argv);
  if (app.get_subcommands().empty()) {
    std::printf("%s", app.help().c_str());
  }
  return 0;
}
