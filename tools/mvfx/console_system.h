// What `mvfx console` needs of the system besides the runtime: one file per
// system (console_system_posix.cpp, console_system_win32.cpp).
#ifndef MVFX_TOOLS_CONSOLE_SYSTEM_H
#define MVFX_TOOLS_CONSOLE_SYSTEM_H

#include <string>

namespace mvfx::tool {

// Readies the process for a server whose peers may go away at any time (a
// write to a closed connection must fail, not end the process).
void PrepareServerProcess();

// Starts the system's browser on the address, without a shell between.
void OpenBrowser(const std::string& url);

}  // namespace mvfx::tool

#endif  // MVFX_TOOLS_CONSOLE_SYSTEM_H
