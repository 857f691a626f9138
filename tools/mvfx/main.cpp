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
#include "hive_choice.h"
#include "mvfxrt/registry.h"
#include "tool_common.h"

namespace mvfx::tool {
namespace {

const char kEnvironment[] =
    "\nEnvironment:\n"
    "  MVFX_REGISTRY_DIR    folder of both hives, machine.db and user.db. Default: the machine\n"
    "                       hive in /var/lib/mvfx/registry for a user who can write it, else a\n"
    "                       per-user one beside the user hive (an existing system hive that\n"
    "                       this user cannot write is read, not written); the user hive in\n"
    "                       $XDG_DATA_HOME/mvfx/registry or ~/.local/share/mvfx/registry.\n"
    "                       'mvfx reg where' shows the files in use\n"
    "  XDG_DATA_HOME        base of the user's data folder (default ~/.local/share)\n"
    "  MVFX_MODULE_PATH     ':'-separated folders searched for plug-in and driver libraries\n"
    "                       before the installation's module folder (lib/mvfx/modules)\n"
    "  MVFX_APPDATA         the user's application data folder that plug-ins are given\n"
    "                       (default $XDG_DATA_HOME, else ~/.local/share)\n"
    "  MVFX_COMMON_APPDATA  the machine's application data folder that plug-ins are given\n"
    "                       (default the first folder of $XDG_DATA_DIRS, else /usr/local/share)\n"
    "  MVFX_TIMING          1: the manager writes each frame's times to the debug output\n"
    "                       (what 'mvfx run --timing' sets)\n"
    "  MVFX_DEBUG           1: the runtime's debug output goes to standard error\n"
    "  EIX_MAX_LEVEL        caps the image kernels' instruction set: 0 plain C++,\n"
    "                       1 SSSE3, 2 AVX2\n";

// On the system's registry (the Windows build) the hives are the system's and
// LoadLibraryW searches as the system does: no folder or search path to set.
const char kSystemEnvironment[] =
    "\nRegistry: the system's (HKEY_LOCAL_MACHINE and HKEY_CURRENT_USER), as the\n"
    "registry editor shows it. Plug-in libraries are found as LoadLibraryW finds them\n"
    "(a full path in the catalogue, else the program's folder, the system folders, PATH).\n"
    "\nEnvironment:\n"
    "  MVFX_TIMING          1: the manager writes each frame's times to the debug output\n"
    "                       (what 'mvfx run --timing' sets)\n"
    "  EIX_MAX_LEVEL        caps the image kernels' instruction set: 0 plain C++,\n"
    "                       1 SSSE3, 2 AVX2\n";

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

// The option of the command that "--name" or "--name=value" names, or null.
const CLI::Option* KnownOption(CLI::App& group, const std::string& word) {
  return group.get_option_no_throw(word.substr(0, word.find('=')));
}

// An option that the command does not have: what is wrong, the nearest of
// its options when one is near, as for commands.
void SuggestOption(CLI::App& group, const std::string& word) {
  std::string name =
      word.substr(2, word.find('=') == std::string::npos ? std::string::npos : word.find('=') - 2);
  std::string best;
  size_t bestDistance = ~size_t{0};
  for (const CLI::Option* o : group.get_options()) {
    for (const std::string& lname : o->get_lnames()) {
      size_t d = EditDistance(name, lname);
      if (d < bestDistance) bestDistance = d, best = lname;
    }
  }
  std::string path = CommandPath(&group);
  std::fprintf(stderr, "%s: unknown option '--%s'\n", path.c_str(), name.c_str());
  if (!best.empty() && bestDistance <= std::max<size_t>(2, best.size() / 3))
    std::fprintf(stderr, "Did you mean '--%s'?\n", best.c_str());
  std::fprintf(stderr, "Run '%s --help' for its options.\n", path.c_str());
}

bool CheckCommandWords(CLI::App& app, int argc, char** argv) {
  CLI::App* group = &app;
  bool bHelp = false;
  for (int i = 1; i < argc; ++i) {
    std::string word = argv[i];
    if (word == "-h" || word == "--help" || word == "--version") bHelp = true;
    if (word == "--") return true;  // the rest are arguments
    if (word.size() > 2 && word.compare(0, 2, "--") == 0) {
      const CLI::Option* pOption = KnownOption(*group, word);
      if (pOption == nullptr) {
        SuggestOption(*group, word);
        return false;
      }
      // "--name VALUE": the value is the option's, whatever it looks like.
      if (pOption->get_type_size() > 0 && word.find('=') == std::string::npos) ++i;
      continue;
    }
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

// The command that ran ("plugins add"), from the parsed command line.
std::string ChosenCommand(CLI::App& app) {
  std::string path;
  CLI::App* p = &app;
  for (std::vector<CLI::App*> chosen = p->get_subcommands(); !chosen.empty();
       chosen = p->get_subcommands()) {
    p = chosen[0];
    path += (path.empty() ? "" : " ") + p->get_name();
  }
  return path;
}

bool IsWritingCommand(const std::string& command) {
  for (const char* psz :
       {"reg import", "plugins add", "plugins remove", "cameras add", "cameras remove"}) {
    if (command == psz) return true;
  }
  return false;
}

// Every command, one line each with its description, for the top-level help.
void ListCommands(CLI::App* group, const std::string& prefix, std::string* pText) {
  for (CLI::App* c : group->get_subcommands([](CLI::App*) { return true; })) {
    std::string path = prefix + " " + c->get_name();
    std::vector<CLI::App*> children = c->get_subcommands([](CLI::App*) { return true; });
    if (children.empty()) {
      std::string line = "  " + path;
      line.resize(std::max<size_t>(line.size() + 2, 26), ' ');
      std::string description = c->get_description();
      *pText += line + description.substr(0, description.find('\n')) + "\n";
    } else {
      ListCommands(c, path, pText);
    }
  }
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
      "plug-ins of a product's catalogue (plugins), sets up virtual cameras (cameras) and\n"
      "streams a camera through a product's plug-ins (run).",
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
#if defined(MVFX_HAS_CONSOLE)
  mvfx::tool::AddConsoleCommands(app);
#endif
  mvfx::tool::AddValidateCommands(app);
  // The top-level help lists every command; the commands' own helps keep the
  // environment alone.
  std::string commands = "\nEvery command:\n";
  mvfx::tool::ListCommands(&app, "mvfx", &commands);
  app.footer(commands + (mvfx::tool::SystemRegistry() ? mvfx::tool::kSystemEnvironment
                                                      : mvfx::tool::kEnvironment));
  mvfx::tool::HiveBefore before = mvfx::tool::NoteHivesBefore();
  int nExit = mvfx::tool::Run(app, argc, argv);
  mvfx::tool::ReportHiveChoice(before, mvfx::tool::IsWritingCommand(mvfx::tool::ChosenCommand(app)),
                               nExit);
  // Closing the hives leaves each one a single file (see docs/registry.md).
  MvfxRtRegistryReset();
  return nExit;
}
