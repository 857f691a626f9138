// What every command group of mvfx shares: how a command fails, the text of
// a registry error, and where the hives are.
#ifndef MVFX_TOOLS_TOOL_COMMON_H
#define MVFX_TOOLS_TOOL_COMMON_H

#include <string>

#include "mvfxrt/registry.h"

namespace mvfx::tool {

// Exit statuses: a command that failed, and a command line that is wrong.
constexpr int kExitFailed = 1;
constexpr int kExitUsage = 2;

// Prints "mvfx <group>: <message>" to standard error and ends the command
// with the exit status.
[[noreturn]] void Fail(const char* pszGroup, const std::string& message, int nExit = kExitFailed);

// Prints "mvfx <group>: warning: <message>" to standard error.
void Warn(const char* pszGroup, const std::string& message);

// "the machine hive" or "the user hive".
std::string HiveWords(HKEY hHive);

// The database file of HKEY_LOCAL_MACHINE or HKEY_CURRENT_USER as the
// environment names it now; nothing is opened or created. Empty when no
// folder can be named.
std::string HiveFile(HKEY hHive);

// Whether the registry is the system's (Windows): no hive files of its own.
bool SystemRegistry();

// Whether the hive's database file exists (always, on the system's
// registry). A command that only reads treats a missing hive as an empty one
// and leaves it missing.
bool HiveExists(HKEY hHive);

// The text of a registry call's error for a key of hHive, the one text of a
// registry error in every command: what a user can act on, with the code
// ("access denied (...)", "the machine hive FILE is not a registry database
// (error 1009)").
std::string RegistryErrorText(LONG l, HKEY hHive);

// The system's reason for the last failed file operation (errno).
std::string SystemReason();

}  // namespace mvfx::tool

#endif  // MVFX_TOOLS_TOOL_COMMON_H
