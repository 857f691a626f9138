// How a command of mvfx fails: see tool_common.h. Apart from the rest of
// tool_common.cpp, as it ends the command through the command line parser,
// which only the program itself includes.
#include <cstdio>

#include "commands.h"
#include "tool_common.h"

namespace mvfx::tool {

void Fail(const char* pszGroup, const std::string& message, int nExit) {
  std::fflush(stdout);
  std::fprintf(stderr, "mvfx %s: %s\n", pszGroup, message.c_str());
  std::fflush(stderr);
  throw CLI::RuntimeError(nExit);
}

}  // namespace mvfx::tool
