// What `mvfx console` needs of Windows (console_system.h).
#include <windows.h>

#include <shellapi.h>

#include <cstdio>

#include "console_system.h"

namespace mvfx::tool {

// A write to a closed socket fails with an error on Windows: nothing to do.
void PrepareServerProcess() {}

void OpenBrowser(const std::string& url) {
  // The address holds only ASCII (host, port, hexadecimal token).
  std::wstring wide(url.begin(), url.end());
  auto r = reinterpret_cast<INT_PTR>(
      ShellExecuteW(nullptr, L"open", wide.c_str(), nullptr, nullptr, SW_SHOWNORMAL));
  if (r <= 32)
    std::fprintf(stderr, "mvfx console: cannot start the browser; open %s\n", url.c_str());
}

}  // namespace mvfx::tool
