// mvfx: the console host of the plug-in manager: registry tool and plug-in
// installer. The command groups are listed here, in the order of the help.
//
// Exit status: 0 on success, 1 when a command fails (its message on standard
// error), 2 for a command line that is wrong (unknown command or option,
// missing or bad argument), with the message and a suggestion on standard
// error.
#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "commands.h"
#include "mvfxrt/registry.h"
#include "tool_common.h"

namespace mvfx::tool {
namespace {

const char kEnvironment[] =
    "\nEnvironment:\n"
    "  MVFX_REGISTRY_DIR  folder of the hives machine.db and user.db (default: the machine hive\n"
    "                     in /var/lib/mvfx/registry, the user hive in\n"
    "                     $XDG_DATA_HOME/mvfx/registry or ~/.local/share/mvfx/registry);\n"
    "                     'mvfx reg where' shows the files in use\n"
    "  XDG_DATA_HOME      base of the user's data folder (default ~/.local/share)\n"
    "  MVFX_MODULE_PATH   ':'-separated folders searched first for plug-in libraries\n"
    "  MVFX_DEBUG         1: the runtime's debug output goes to standard error\n";

// On the system's registry (the Windows build) the hives are the system's and
// LoadLibraryW searches as the system does: no folder or search path to set.
const char kSystemEnvironment[] =
    "\nRegistry: the system's (HKEY_LOCAL_MACHINE and HKEY_CURRENT_USER), as the\n"
    "registry editor shows it. Plug-in libraries are found as LoadLibraryW finds them\n"
    "(a full path in the catalogue, else the program's folder, the system folders, PATH).\n";

size_t EditDistance(const std::string& a, const std::string& b) {
  std::vector<size_t> row(b.size() + 1);
  for (size_t j = 0; j <= b.size(); ++j) row[j] = j;
  for (size_t i = 1; i <= a.size(); ++i) {
    size_t diag = row[0];
    row[0] = i;
    for (size_t j = 1; j <= b.size(); ++j) {
      size_t up = row[j];
      row[j] = std::min({row[j] + 1, row[j - 1] + 1, diag + (a[i - 1] == b[j - 1] ? 0 : 1)});
      diag = up;
    }
  }
  return row[b.size()];
}

// The command path of an app ("mvfx reg").
std::string CommandPath(const CLI::App* app) {
  std::string path = app->get_name();
  for (const CLI::App* p = app->get_parent(); p; p = p->get_parent())
    path = p->get_name() + " " + path;
  return path;
}

// Walks the words of the command line down the command groups; at the first
// word that names no command of its group, prints what is wrong with a
// suggestion and returns false. Options are left to the parser.
void PrintCommands(const CLI::App* group, const std::vector<CLI::App*>& commands) {
  std::string names;
  for (CLI::App* c : commands) names += (names.empty() ? "" : ", ") + c->get_name();
  std::string path = CommandPath(group);
  std::fprintf(stderr, "The commands of %s are: %s. Run '%s --help' for more.\n", path.c_str(),
               names.c_str(), path.c_str());
}

bool CheckCommandWords(CLI::App& app, int argc, char** argv) {
  CLI::App* group = &app;
  bool bHelp = false;
  for (int i = 1; i < argc; ++i) {
    std::string word = argv[i];
    if (word == "-h" || word == "--help" || word == "--version") bHelp = true;
    if (word.empty() || word[0] == '-') continue;
    std::vector<CLI::App*> commands = group->get_subcommands([](CLI::App*) { return true; });
    if (commands.empty()) return true;  // a command's own arguments
    CLI::App* found = nullptr;
    std::string best;
    size_t bestDistance = ~size_t{0};
    for (CLI::App* c : commands) {
      if (c->check_name(word)) found = c;
      size_t d = EditDistance(word, c->get_name());
      if (d < bestDistance) bestDistance = d, best = c->get_name();
    }
    if (found) {
      group = found;
      continue;
    }
    std::string path = CommandPath(group);
    std::fprintf(stderr, "%s: unknown command '%s'\n", path.c_str(), word.c_str());
    if (bestDistance <= std::max<size_t>(2, best.size() / 3))
      std::fprintf(stderr, "Did you mean '%s %s'?\n", path.c_str(), best.c_str());
    PrintCommands(group, commands);
    return false;
  }
  // A group named without one of its commands.
  std::vector<CLI::App*> commands = group->get_subcommands([](CLI::App*) { return true; });
  if (group != &app && !commands.empty() && !bHelp) {
    std::fprintf(stderr, "%s: a command is required\n", CommandPath(group).c_str());
    PrintCommands(group, commands);
    return false;
  }
  return true;
}

int Run(CLI::App& app, int argc, char** argv) {
  if (!CheckCommandWords(app, argc, argv)) return kExitUsage;
  try {
    app.parse(argc, argv);
  } catch (const CLI::RuntimeError& e) {
    return e.get_exit_code();  // a command failed; it has said why
  } catch (const CLI::ParseError& e) {
    int nExit = app.exit(e);  // help and version: 0; wrong command lines: their message
    return nExit == 0 ? 0 : kExitUsage;
  }
  if (app.get_subcommands().empty()) std::printf("%s", app.help().c_str());
  return 0;
}

}  // namespace
}  // namespace mvfx::tool

int main(int argc, char** argv) {
  CLI::App app{
      "mvfx: console host of the mvfx plug-in manager for USB web cameras.\n"
      "Reads and writes the registry hives (reg) and installs, removes and lists the\n"
      "plug-ins of a product's catalogue (plugins), and sets up virtual cameras (cameras).",
      "mvfx"};
  app.set_version_flag("--version", std::string("mvfx ") + MVFX_VERSION_STRING);
  app.require_subcommand(0, 1);
  app.footer(mvfx::tool::SystemRegistry() ? mvfx::tool::kSystemEnvironment
                                          : mvfx::tool::kEnvironment);
  mvfx::tool::AddRegCommands(app);
  mvfx::tool::AddPluginsCommands(app);
  mvfx::tool::AddPluginsCheckCommands(app);
  mvfx::tool::AddCamerasCommands(app);
  mvfx::tool::AddRunCommands(app);
  mvfx::tool::AddValidateCommands(app);
  int nExit = mvfx::tool::Run(app, argc, argv);
  // Closing the hives leaves each one a single file (see docs/registry.md).
  MvfxRtRegistryReset();
  return nExit;
}
