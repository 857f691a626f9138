// Linux: thread ids from gettid, module files from the loader's link map.
#include "posix/system_specific.h"

#include <dlfcn.h>
#include <link.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace mvfxrt {

DWORD SystemThreadId() { return static_cast<DWORD>(syscall(SYS_gettid)); }

std::string LoadedModulePath(void* hModule) {
  link_map* pMap = nullptr;
  if (dlinfo(hModule, RTLD_DI_LINKMAP, &pMap) == 0 && pMap && pMap->l_name && pMap->l_name[0])
    return pMap->l_name;
  return {};
}

}  // namespace mvfxrt
