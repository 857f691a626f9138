// Modules over the dynamic loader: LoadLibraryW, GetProcAddress, FreeLibrary.
//
// A module is an ELF shared object named like a Windows library ("*.dll").
// Search for a name without a folder, first match wins:
//   1. each folder of MVFX_MODULE_PATH (':'-separated, empty entries skipped);
//   2. the installation's module folder: "mvfx/modules" beside the runtime
//      library itself (<prefix>/lib/libmvfxrt.so -> <prefix>/lib/mvfx/modules);
//   3. the system's own library search (LD_LIBRARY_PATH, the cache, ...).
// A full path ('/' first; '\' is read as '/') is loaded from there alone. A
// relative name with a folder ("effects/Blur.dll") is looked for below the
// folders of steps 1 and 2 only: never below the current folder, and not by
// the system's search. Modules are loaded RTLD_NOW | RTLD_LOCAL: every symbol is
// bound at load time and no module sees another module's symbols.
//
// The names of the Windows system libraries whose functions the runtime
// provides ("ntdll.dll", "kernel32.dll", "advapi32.dll", "user32.dll",
// "shell32.dll", "shlwapi.dll"; letter case ignored, no folder) load the
// runtime itself, before any search: GetProcAddress then finds its exports.
//
// The HMODULE is the loader's own handle. The runtime keeps a count per
// module, like the loader's, so that FreeLibrary can refuse a value that is
// no loaded module instead of handing it to dlclose.
#include <dlfcn.h>
#include <fcntl.h>
#include <link.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "common/kernel/kernel_internal.h"
#include "common/text/text.h"
#include "mvfxrt/kernel.h"
#include "posix/system_specific.h"

namespace mvfxrt {
namespace {

struct ModuleTable {
  std::mutex lock;
  std::map<void*, unsigned long> counts;

  static ModuleTable& Get() {
    static ModuleTable* p = new ModuleTable;
    return *p;
  }
};

bool IsRegularFile(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// The installation's module folder, found from the runtime library's own
// location.
std::string InstallModuleFolder() {
  Dl_info info;
  if (dladdr(reinterpret_cast<void*>(&LoadLibraryW), &info) == 0 || info.dli_fname == nullptr)
    return std::string();
  std::string self = info.dli_fname;
  size_t slash = self.rfind('/');
  // A name without a folder says nothing about where the runtime is; the
  // current folder is not taken for it.
  if (slash == std::string::npos) return std::string();
  return self.substr(0, slash) + "/mvfx/modules";
}

// The runtime library's own file, empty when it cannot be told.
std::string RuntimeFile() {
  Dl_info info;
  if (dladdr(reinterpret_cast<void*>(&LoadLibraryW), &info) == 0 || info.dli_fname == nullptr)
    return std::string();
  std::string self = info.dli_fname;
  return self.find('/') == std::string::npos ? std::string() : self;
}

// The Windows system libraries that the runtime stands for ("ntdll.dll" and
// the others of its Win32 subset), letter case ignored.
bool IsSystemLibraryName(const std::string& name) {
  static const char* const kNames[] = {"ntdll.dll",  "kernel32.dll", "advapi32.dll",
                                       "user32.dll", "shell32.dll",  "shlwapi.dll"};
  for (const char* pszName : kNames) {
    if (name.size() != strlen(pszName)) continue;
    bool bSame = true;
    for (size_t i = 0; i < name.size() && bSame; ++i) {
      char c = name[i];
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
      bSame = c == pszName[i];
    }
    if (bSame) return true;
  }
  return false;
}

// Whether a file is an ELF object for the machine this code runs on.
bool IsLoadableObject(const std::string& path) {
  int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return true;  // cannot tell
  ElfW(Ehdr) eh;
  ssize_t cb = read(fd, &eh, sizeof eh);
  close(fd);
  if (cb != static_cast<ssize_t>(sizeof eh)) return false;
  if (memcmp(eh.e_ident, ELFMAG, SELFMAG) != 0) return false;
#if defined(__x86_64__)
  const unsigned char ucClass = ELFCLASS64;
  const ElfW(Half) wMachine = EM_X86_64;
#elif defined(__i386__)
  const unsigned char ucClass = ELFCLASS32;
  const ElfW(Half) wMachine = EM_386;
#else
  const unsigned char ucClass = eh.e_ident[EI_CLASS];
  const ElfW(Half) wMachine = eh.e_machine;
#endif
  return eh.e_ident[EI_CLASS] == ucClass && eh.e_machine == wMachine &&
         (eh.e_type == ET_DYN || eh.e_type == ET_EXEC);
}

// The Win32 error for a failed dlopen of path (empty: the system search).
DWORD LoadError(const std::string& path, const std::string& reason) {
  if (!path.empty() && !IsLoadableObject(path)) return ERROR_BAD_EXE_FORMAT;
  if (path.empty() && (reason.find("invalid ELF header") != std::string::npos ||
                       reason.find("wrong ELF class") != std::string::npos ||
                       reason.find("file too short") != std::string::npos)) {
    return ERROR_BAD_EXE_FORMAT;
  }
  if (reason.find("undefined symbol") != std::string::npos) return ERROR_PROC_NOT_FOUND;
  return ERROR_MOD_NOT_FOUND;
}

HMODULE Fail(DWORD dwError, const std::string& message) {
  DebugOutput(message);
  SetLastError(dwError);
  return nullptr;
}

// dlopen of one file (or of a bare name through the system's search), with
// the runtime's count kept. Null with the last error set on failure.
HMODULE Open(const std::string& file, const std::string& pathForErrors) {
  void* h = dlopen(file.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (h == nullptr) {
    const char* psz = dlerror();
    std::string reason = psz ? psz : "unknown reason";
    return Fail(LoadError(pathForErrors, reason),
                "LoadLibraryW: cannot load \"" + file + "\": " + reason);
  }
  ModuleTable& t = ModuleTable::Get();
  try {
    std::lock_guard<std::mutex> guard(t.lock);
    ++t.counts[h];
  } catch (const std::bad_alloc&) {
    dlclose(h);
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return nullptr;
  }
  return static_cast<HMODULE>(h);
}

// Where the search of LoadLibraryW finds a module, without loading it.
struct ModuleSearch {
  enum Result { kFound, kSystemSearch, kNotFound } result = kNotFound;
  std::string file;     // kFound: the file; kSystemSearch: the name handed to the loader
  std::string message;  // kNotFound: why, for the debug output
};

ModuleSearch Find(std::u16string_view name16) {
  ModuleSearch search;
  if (name16.empty()) {
    search.message = "LoadLibraryW: empty module name";
    return search;
  }
  std::string name = ToUtf8(name16);
  bool bFolder = false;
  for (char& c : name) {
    if (c == '\\') c = '/';
    if (c == '/') bFolder = true;
  }
  // Windows appends ".dll" to a file name without an extension; a trailing
  // dot says "no extension" and is dropped.
  size_t base = name.rfind('/');
  base = base == std::string::npos ? 0 : base + 1;
  if (name.find('.', base) == std::string::npos) {
    name += ".dll";
  } else if (name.back() == '.') {
    name.pop_back();
  }
  if (name.size() == base) {
    search.message = "LoadLibraryW: no file name in \"" + name + "\"";
    return search;
  }

  // The system libraries whose functions the runtime provides are the
  // runtime itself, so that code which looks a function up by name finds it.
  if (!bFolder && IsSystemLibraryName(name)) {
    std::string self = RuntimeFile();
    if (!self.empty()) {
      search.result = ModuleSearch::kFound;
      search.file = self;
      return search;
    }
  }

  // A full path names the module: it is loaded from there alone.
  if (name[0] == '/') {
    if (!IsRegularFile(name)) {
      search.message = "LoadLibraryW: no module \"" + name + "\"";
      return search;
    }
    search.result = ModuleSearch::kFound;
    search.file = name;
    return search;
  }

  std::vector<std::string> folders;
  if (const char* pszPath = getenv("MVFX_MODULE_PATH")) {
    std::string list = pszPath;
    size_t start = 0;
    while (start <= list.size()) {
      size_t end = list.find(':', start);
      if (end == std::string::npos) end = list.size();
      if (end > start) folders.push_back(list.substr(start, end - start));
      start = end + 1;
    }
  }
  std::string install = InstallModuleFolder();
  if (!install.empty()) folders.push_back(install);
  for (const std::string& folder : folders) {
    std::string path = folder + "/" + name;
    if (IsRegularFile(path)) {
      search.result = ModuleSearch::kFound;
      search.file = path;
      return search;
    }
  }
  // A relative name with a folder ("effects/Blur.dll") is looked for below
  // the module folders only, never below the host's current folder, which a
  // catalogue entry cannot know.
  if (bFolder) {
    search.message = "LoadLibraryW: no module \"" + name + "\" below the module folders";
    return search;
  }
  search.result = ModuleSearch::kSystemSearch;
  search.file = name;
  return search;
}

HMODULE Load(std::u16string_view name16) {
  ModuleSearch search = Find(name16);
  switch (search.result) {
    case ModuleSearch::kFound:
      return Open(search.file, search.file);
    case ModuleSearch::kSystemSearch:
      return Open(search.file, std::string());
    default:
      return Fail(ERROR_MOD_NOT_FOUND, search.message);
  }
}

}  // namespace
}  // namespace mvfxrt

using namespace mvfxrt;

/*
** LoadLibraryW: loads a module, or counts one more reference to it when it is
** loaded already (the same HMODULE comes back). Search as described at the
** top of this file. Errors: ERROR_INVALID_PARAMETER (null name),
** ERROR_MOD_NOT_FOUND (no such file, or something it needs is missing),
** ERROR_BAD_EXE_FORMAT (not a shared object for this machine),
** ERROR_PROC_NOT_FOUND (it needs a symbol nothing provides). The loader's
** reason, naming the file, goes to the debug output. Left out: the
** application folder and current folder of Windows' search, side-by-side
** manifests, DllMain (constructors and destructors of the object run).
*/
HMODULE WINAPI LoadLibraryW(LPCWSTR lpLibFileName) {
  if (lpLibFileName == nullptr) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  try {
    return Load(WideView(lpLibFileName));
  } catch (const std::bad_alloc&) {
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return nullptr;
  }
}

namespace {

bool IsLoadedModule(void* h) {
  ModuleTable& t = ModuleTable::Get();
  std::lock_guard<std::mutex> guard(t.lock);
  return t.counts.count(h) != 0;
}

std::string ModuleFileName(void* h) {
  std::string path = mvfxrt::LoadedModulePath(h);
  return path.empty() ? "the main program" : path;
}

}  // namespace

/*
** GetProcAddress: the address of an exported function by name (stdcall
** exports carry no decoration in ELF). A null module is the main program.
** Errors: ERROR_MOD_NOT_FOUND for a value that is no loaded module,
** ERROR_PROC_NOT_FOUND for a missing export (the module's file and the name
** go to the debug output). Ordinals are not supported (ERROR_PROC_NOT_FOUND).
*/
FARPROC WINAPI GetProcAddress(HMODULE hModule, LPCSTR lpProcName) {
  void* h = hModule;
  if (h == nullptr) {
    static void* pMain = dlopen(nullptr, RTLD_NOW);
    h = pMain;
  } else if (!IsLoadedModule(h)) {
    SetLastError(ERROR_MOD_NOT_FOUND);
    return nullptr;
  }
  if (reinterpret_cast<uintptr_t>(lpProcName) <= 0xFFFF) {
    try {
      DebugOutput("GetProcAddress: ordinals are not supported (" + ModuleFileName(h) + ")");
    } catch (const std::bad_alloc&) {
    }
    SetLastError(ERROR_PROC_NOT_FOUND);
    return nullptr;
  }
  dlerror();
  void* p = dlsym(h, lpProcName);
  if (p == nullptr) {
    const char* psz = dlerror();
    try {
      // The loader's text lives only until its next call (the module's name).
      std::string reason = psz ? psz : "null symbol";
      DebugOutput("GetProcAddress: \"" + ModuleFileName(h) + "\" has no export \"" + lpProcName +
                  "\": " + reason);
    } catch (const std::bad_alloc&) {
    }
    SetLastError(ERROR_PROC_NOT_FOUND);
    return nullptr;
  }
  return reinterpret_cast<FARPROC>(p);
}

/*
** FreeLibrary: drops one reference to a module; the last one unloads it
** (dlclose; the system may keep an object that others still use).
** ERROR_MOD_NOT_FOUND for a value that is no loaded module.
*/
BOOL WINAPI FreeLibrary(HMODULE hLibModule) {
  void* h = hLibModule;
  {
    ModuleTable& t = ModuleTable::Get();
    std::lock_guard<std::mutex> guard(t.lock);
    auto it = t.counts.find(h);
    if (it == t.counts.end()) {
      SetLastError(ERROR_MOD_NOT_FOUND);
      return FALSE;
    }
    if (--it->second == 0) t.counts.erase(it);
  }
  // Outside the lock: the module's destructors may free other modules.
  dlclose(h);
  return TRUE;
}

/*
** MvfxRtFindModule: where LoadLibraryW would find a module, without loading
** it (no code of the module runs). ERROR_SUCCESS with the file's UTF-8 path
** in a module folder or at the full path given; ERROR_MOD_NOT_FOUND when the
** search of the module folders ends without the file: for a bare name the
** system's library search may still find it (LoadLibraryW tries it; this call
** does not, since only loading can tell). The capacity rule is
** MvfxRtRegQueryHiveFile's (ERROR_MORE_DATA); ERROR_INVALID_PARAMETER for a
** null name or count.
*/
DWORD WINAPI MvfxRtFindModule(LPCWSTR lpLibFileName, LPSTR pszPath, LPDWORD pcbPath) {
  if (lpLibFileName == nullptr || !pcbPath || (!pszPath && *pcbPath))
    return ERROR_INVALID_PARAMETER;
  try {
    ModuleSearch search = Find(WideView(lpLibFileName));
    if (search.result != ModuleSearch::kFound) return ERROR_MOD_NOT_FOUND;
    if (!pszPath || search.file.size() >= *pcbPath) {
      *pcbPath = static_cast<DWORD>(search.file.size() + 1);
      return ERROR_MORE_DATA;
    }
    memcpy(pszPath, search.file.c_str(), search.file.size() + 1);
    *pcbPath = static_cast<DWORD>(search.file.size());
    return ERROR_SUCCESS;
  } catch (const std::bad_alloc&) {
    return ERROR_NOT_ENOUGH_MEMORY;
  }
}
