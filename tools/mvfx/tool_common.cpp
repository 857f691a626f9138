// What every command group of mvfx shares: see tool_common.h.
#include "tool_common.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <vector>

#include "result_names.h"

namespace mvfx::tool {

// Prints warnings and turns registry failures into text that a user can act on. HiveFile and
// SystemRegistry put the same question to the runtime, the first for the path and the second only
// for the status, and HiveExists builds on both. RegistryErrorText joins the hive's words, its
// file and the Win32 name. Standard output is flushed before a warning so that the two streams
// appear in the order they were written.
void Warn(const char* pszGroup, const std::string& message) {
  std::fflush(stdout);
  std::fprintf(stderr, "mvfx %s: warning: %s\n", pszGroup, message.c_str());
  std::fflush(stderr);
}

std::string HiveWords(HKEY hHive) {
  return hHive == HKEY_CURRENT_USER ? "the user hive" : "the machine hive";
}

std::string HiveFile(HKEY hHive) {
  std::vector<char> buf(512);
  DWORD cb = static_cast<DWORD>(buf.size());
  LONG l = MvfxRtRegLocateHive(hHive, buf.data(), &cb);
  // On ERROR_MORE_DATA cb holds the size needed, so one retry with a buffer of that size follows.
  if (l == ERROR_MORE_DATA) {
    buf.resize(cb);
    l = MvfxRtRegLocateHive(hHive, buf.data(), &cb);
  }
  return l == ERROR_SUCCESS ? std::string(buf.data(), cb) : std::string();
}

bool SystemRegistry() {
  char c;
  DWORD cb = 1;
  // One byte is enough because only the status counts: a path that does not fit gives another
  // error, and so false.
  return MvfxRtRegLocateHive(HKEY_LOCAL_MACHINE, &c, &cb) == ERROR_NOT_SUPPORTED;
}

bool HiveExists(HKEY hHive) {
  // A registry that keeps no hive files of its own (the system's, on Windows)
  // always has both hives.
  if (SystemRegistry()) return true;
  std::string file = HiveFile(hHive);
  // The error_code form makes a failed check count as "does not exist" instead of throwing.
  std::error_code ec;
  return !file.empty() && std::filesystem::exists(file, ec);
}

std::string RegistryErrorText(LONG l, HKEY hHive) {
  std::string code = "error " + std::to_string(l);
  // A code without a name stays a bare number; 259 becomes "error 259, ERROR_NO_MORE_ITEMS".
  if (Win32ErrorName(static_cast<DWORD>(l))[0] != 0)
    code += std::string(", ") + Win32ErrorName(static_cast<DWORD>(l));
  switch (l) {
    case ERROR_FILE_NOT_FOUND:
      return "not found";
    case ERROR_ACCESS_DENIED:
      return "access denied (read-only hive, or a key that still has subkeys)";
    case ERROR_BUSY:
      return "the hive is busy (another process holds it)";
    case ERROR_INVALID_PARAMETER:
      return "invalid name";
    case ERROR_NOT_ENOUGH_MEMORY:
      return "out of memory";
    case ERROR_BAD_PATHNAME:
      return "invalid path (an empty name between backslashes, or a leading backslash)";
    case ERROR_KEY_DELETED:
      return "the key was deleted meanwhile";
    case ERROR_BADDB:
    case ERROR_REGISTRY_CORRUPT:
      return HiveWords(hHive) + " " + HiveFile(hHive) + " is not a registry database (" + code +
             "); move it away to start with an empty hive";
    case ERROR_REGISTRY_IO_FAILED:
      return HiveWords(hHive) + " " + HiveFile(hHive) +
             " cannot be read or written, or is damaged (" + code + ")";
    case ERROR_CANTOPEN:
      return HiveWords(hHive) + " " + HiveFile(hHive) + " cannot be opened (" + code +
             "); see 'mvfx reg where'";
    default:
      return code;
  }
}

// Call it right after the failed operation, as later library calls may change errno.
std::string SystemReason() { return std::strerror(errno); }

}  // namespace mvfx::tool
