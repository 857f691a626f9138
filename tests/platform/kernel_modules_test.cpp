// Modules: the search order (MVFX_MODULE_PATH, the installation's module
// folder, the system's search), names with folders, reference counting and
// real unloading, exports, and the errors with their debug output.
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "conformance.h"
#include "mvfxrt/kernel.h"

namespace fs = std::filesystem;

namespace {

// Function pointers of any type as the FARPROC the code-pointer test takes.
template <class T>
FARPROC AsFarProc(T p) {
  return reinterpret_cast<FARPROC>(reinterpret_cast<uintptr_t>(p));
}

constexpr DWORD kUntouched = 0xdeadbeef;
typedef DWORD(WINAPI* AddProc)(DWORD, DWORD);

WString Wide(const std::string& s) { return WString(s.begin(), s.end()); }

// Collects the debug output of one test.
class ModuleTest : public testing::Test {
 protected:
  void SetUp() override {
    const char* pszDir = getenv("MVFX_MODULE_PATH");
    ASSERT_NE(pszDir, nullptr) << "the test runs with MVFX_MODULE_PATH set to the module folder";
    moduleDir_ = pszDir;
    scratch_ = fs::temp_directory_path() / ("mvfx-kernel-modules-" + std::to_string(getpid()));
    fs::create_directories(scratch_ / "a");
    fs::create_directories(scratch_ / "b");
    MVFX_RUNTIME_ONLY(MvfxRtSetDebugSink(&Collect, &debug_));
  }
  void TearDown() override {
    MVFX_RUNTIME_ONLY(MvfxRtSetDebugSink(nullptr, nullptr));
    setenv("MVFX_MODULE_PATH", moduleDir_.c_str(), 1);
    fs::remove_all(scratch_);
  }
  static void WINAPI Collect(void* p, const char* psz) {
    static_cast<std::vector<std::string>*>(p)->push_back(psz);
  }
  fs::path Built(const char* pszName) const { return fs::path(moduleDir_) / pszName; }
  bool DebugMentions(const std::string& a, const std::string& b = std::string()) const {
#if !MVFX_TEST_RUNTIME_EXTENSIONS
    return true;  // Windows has no debug sink to collect the loader's texts
#endif
    for (const std::string& line : debug_) {
      if (line.find(a) != std::string::npos && line.find(b) != std::string::npos) return true;
    }
    return false;
  }

  std::string moduleDir_;
  fs::path scratch_;
  std::vector<std::string> debug_;
};

TEST_F(ModuleTest, LoadsAStdcallExportAndCountsReferences) {
  HMODULE h = LoadLibraryW(WTEXT("kt_exports.dll"));
  ASSERT_NE(h, nullptr);
  AddProc pfnAdd =
      reinterpret_cast<AddProc>(reinterpret_cast<uintptr_t>(GetProcAddress(h, "KernelTestAdd")));
  ASSERT_NE(pfnAdd, nullptr);
  EXPECT_EQ(pfnAdd(40, 2), 42u);
  EXPECT_FALSE(IsBadCodePtr(AsFarProc(pfnAdd)));

  HMODULE again = LoadLibraryW(WTEXT("kt_exports"));  // ".dll" is added
  EXPECT_EQ(again, h);
  EXPECT_TRUE(FreeLibrary(again));
  EXPECT_NE(GetProcAddress(h, "KernelTestAdd"), nullptr) << "one reference is left";
  EXPECT_TRUE(FreeLibrary(h));
  EXPECT_TRUE(IsBadCodePtr(AsFarProc(pfnAdd))) << "really unloaded";
  SetLastError(kUntouched);
  EXPECT_FALSE(FreeLibrary(h));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_MOD_NOT_FOUND));
  SetLastError(kUntouched);
  EXPECT_EQ(GetProcAddress(h, "KernelTestAdd"), nullptr);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_MOD_NOT_FOUND));
}

#if MVFX_TEST_RUNTIME_EXTENSIONS  // the runtime's module lookup for installers
TEST_F(ModuleTest, FindModuleNamesTheFileLoadLibraryWouldLoad) {
  char sz[1024];
  DWORD cb = sizeof sz;
  EXPECT_EQ(MvfxRtFindModule(WTEXT("kt_exports"), sz, &cb), static_cast<DWORD>(ERROR_SUCCESS));
  EXPECT_EQ(std::string(sz, cb), Built("kt_exports.dll").string()) << "\".dll\" is added";
  std::string full = Built("kt_plain.dll").string();
  cb = sizeof sz;
  EXPECT_EQ(MvfxRtFindModule(Wide(full).c_str(), sz, &cb), static_cast<DWORD>(ERROR_SUCCESS));
  EXPECT_EQ(std::string(sz), full);
  cb = 4;
  EXPECT_EQ(MvfxRtFindModule(WTEXT("kt_exports.dll"), sz, &cb),
            static_cast<DWORD>(ERROR_MORE_DATA));
  EXPECT_EQ(cb, Built("kt_exports.dll").string().size() + 1);
  for (const WCHAR* pszMissing : {WTEXT("kt_missing.dll"), WTEXT("/no/such/kt_plain.dll"),
                                  WTEXT("sub/kt_exports.dll"), WTEXT("")}) {
    cb = sizeof sz;
    EXPECT_EQ(MvfxRtFindModule(pszMissing, sz, &cb), static_cast<DWORD>(ERROR_MOD_NOT_FOUND));
  }
  cb = sizeof sz;
  EXPECT_EQ(MvfxRtFindModule(nullptr, sz, &cb), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
}
#endif

TEST_F(ModuleTest, MissingExportNamesTheFileAndTheExport) {
  HMODULE h = LoadLibraryW(WTEXT("kt_plain.dll"));
  ASSERT_NE(h, nullptr);
  SetLastError(kUntouched);
  EXPECT_EQ(GetProcAddress(h, "KernelTestAdd"), nullptr);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_PROC_NOT_FOUND));
  EXPECT_TRUE(DebugMentions("kt_plain.dll", "KernelTestAdd"));
  SetLastError(kUntouched);
  EXPECT_EQ(GetProcAddress(h, reinterpret_cast<LPCSTR>(1)), nullptr) << "ordinal";
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_PROC_NOT_FOUND));
  FreeLibrary(h);
}

TEST_F(ModuleTest, ErrorsOfLoading) {
  std::ofstream(scratch_ / "a" / "kt_text.dll") << "not a shared object\n";
  fs::copy_file(Built("kt_exports.dll"), scratch_ / "a" / "kt_renamed.dll");
  setenv("MVFX_MODULE_PATH", (scratch_ / "a").c_str(), 1);
  struct Case {
    std::string name;
    DWORD dwError;
    std::string debug;  // a text the debug output must hold
  } cases[] = {
      {"kt_missing.dll", ERROR_MOD_NOT_FOUND, "kt_missing.dll"},
      {"kt_text.dll", ERROR_BAD_EXE_FORMAT, "kt_text.dll"},
      {(scratch_ / "a" / "kt_missing.dll").string(), ERROR_MOD_NOT_FOUND, "kt_missing.dll"},
      {(scratch_ / "a" / "kt_text.dll").string(), ERROR_BAD_EXE_FORMAT, "kt_text.dll"},
      // A module that needs a symbol of another module: modules do not see
      // each other's symbols, even while that other one is loaded.
      {(Built("kt_needs.dll")).string(), ERROR_PROC_NOT_FOUND, "KernelTestShared"},
      {"", ERROR_MOD_NOT_FOUND, ""},
  };
  HMODULE hExports = LoadLibraryW(WTEXT("kt_renamed.dll"));
  ASSERT_NE(hExports, nullptr);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    debug_.clear();
    SetLastError(kUntouched);
    EXPECT_EQ(LoadLibraryW(Wide(c.name).c_str()), nullptr);
    EXPECT_EQ(GetLastError(), c.dwError);
    EXPECT_TRUE(DebugMentions(c.debug));
  }
  FreeLibrary(hExports);
  SetLastError(kUntouched);
  EXPECT_EQ(LoadLibraryW(nullptr), nullptr);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
}

TEST_F(ModuleTest, SearchFollowsTheModulePathInOrder) {
  // The same name in two folders: one file exports KernelTestAdd, the other
  // does not, so the export tells which file was loaded.
  fs::copy_file(Built("kt_exports.dll"), scratch_ / "a" / "kt_order.dll");
  fs::copy_file(Built("kt_plain.dll"), scratch_ / "b" / "kt_order.dll");
  struct Case {
    std::string path;
    bool bExports;
  } cases[] = {
      {(scratch_ / "a").string() + ":" + (scratch_ / "b").string(), true},
      {(scratch_ / "b").string() + ":" + (scratch_ / "a").string(), false},
      {"::" + (scratch_ / "nowhere").string() + "::" + (scratch_ / "b").string(), false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    setenv("MVFX_MODULE_PATH", c.path.c_str(), 1);
    HMODULE h = LoadLibraryW(WTEXT("kt_order.dll"));
    ASSERT_NE(h, nullptr);
    EXPECT_EQ(GetProcAddress(h, "KernelTestAdd") != nullptr, c.bExports);
    FreeLibrary(h);
  }
}

TEST_F(ModuleTest, NameWithAFolderIsLoadedFromThereAlone) {
  fs::copy_file(Built("kt_plain.dll"), scratch_ / "a" / "kt_exports.dll");
  WString inA = Wide((scratch_ / "a" / "kt_exports.dll").string());
  HMODULE h = LoadLibraryW(inA.c_str());
  ASSERT_NE(h, nullptr);
  EXPECT_EQ(GetProcAddress(h, "KernelTestAdd"), nullptr) << "not the one on the module path";
  FreeLibrary(h);

  // Backslashes separate folders as well.
  std::string back = (scratch_ / "a").string();
  for (char& ch : back) ch = ch == '/' ? '\\' : ch;
  h = LoadLibraryW(Wide(back + "\\kt_exports.dll").c_str());
  EXPECT_NE(h, nullptr);
  FreeLibrary(h);

  SetLastError(kUntouched);
  EXPECT_EQ(LoadLibraryW(Wide((scratch_ / "b" / "kt_exports.dll").string()).c_str()), nullptr);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_MOD_NOT_FOUND)) << "no fallback search";
}

// A relative name with a folder, as a catalogue entry may hold, is looked
// for below the module folders and never below the current folder.
TEST_F(ModuleTest, RelativeNameWithAFolderIsFoundBelowTheModuleFoldersOnly) {
  fs::create_directories(scratch_ / "a" / "fx");
  fs::copy_file(Built("kt_exports.dll"), scratch_ / "a" / "fx" / "kt_sub.dll");
  fs::path cwd = fs::current_path();
  fs::current_path(scratch_ / "a");  // "fx/kt_sub.dll" exists below the current folder
  setenv("MVFX_MODULE_PATH", (scratch_ / "b").c_str(), 1);
  SetLastError(kUntouched);
  EXPECT_EQ(LoadLibraryW(WTEXT("fx/kt_sub.dll")), nullptr);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_MOD_NOT_FOUND));
  EXPECT_EQ(LoadLibraryW(WTEXT("fx\\kt_sub.dll")), nullptr);

  setenv("MVFX_MODULE_PATH", (scratch_ / "a").c_str(), 1);
  HMODULE h = LoadLibraryW(WTEXT("fx\\kt_sub.dll"));
  EXPECT_NE(h, nullptr) << "found below a module folder";
  if (h) FreeLibrary(h);
  fs::current_path(cwd);
}

TEST_F(ModuleTest, InstallationFolderAndSystemSearchComeLast) {
  // The installation's folder: mvfx/modules beside the runtime library.
  Dl_info info;
  ASSERT_NE(dladdr(reinterpret_cast<void*>(&LoadLibraryW), &info), 0);
  fs::path install = fs::path(info.dli_fname).parent_path() / "mvfx" / "modules";
  fs::create_directories(install);
  std::string name = "kt_installed_" + std::to_string(getpid()) + ".dll";
  fs::copy_file(Built("kt_exports.dll"), install / name);
  setenv("MVFX_MODULE_PATH", (scratch_ / "b").c_str(), 1);
  HMODULE h = LoadLibraryW(Wide(name).c_str());
  fs::remove(install / name);
  ASSERT_NE(h, nullptr);
  EXPECT_NE(GetProcAddress(h, "KernelTestAdd"), nullptr);
  FreeLibrary(h);

  // The system's own search finds the C library's math library by its name.
  h = LoadLibraryW(WTEXT("libm.so.6"));
  ASSERT_NE(h, nullptr);
  EXPECT_NE(GetProcAddress(h, "cos"), nullptr);
  FreeLibrary(h);

  // A null module is the main program with what it has loaded.
  EXPECT_NE(GetProcAddress(nullptr, "malloc"), nullptr);
}

}  // namespace
