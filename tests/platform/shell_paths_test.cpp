// GetFullPathNameW and SHGetFolderPathW: full forms of Windows, POSIX and
// relative paths, the sizes and last errors of short buffers and bad names,
// and the data folders from the environment, UTF-16 beyond the BMP included.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <map>
#include <optional>
#include <string>

#include "conformance.h"
#include "mvfxrt/kernel.h"
#include "mvfxrt/shell.h"
#include "mvfxrt/strings.h"

namespace {

// Checks both path calls through two small wrappers, FullPath and Folder, which turn failed or odd
// outcomes into marker strings such as "<untouched>", so one string comparison covers both result
// and failure. The full-path tests use fixed tables and a temporary current folder, while the
// folder tests change environment variables through Environment, which puts them back when the
// test ends. Current folder and environment belong to the whole process, so each test that changes
// them has to restore them. The constant below is planted as the last error before a call, to show
// whether the call changed it.
constexpr DWORD kUnset = 0xDEADBEEF;

// A source length of -1 makes both calls count the terminator, so "é" gives 2 and the final resize
// cuts the string to 1 unit.
WString FromUtf8(const std::string& s) {
  int cch = MultiByteToWideChar(CP_UTF8, 0, s.c_str(), -1, nullptr, 0);
  WString w(static_cast<size_t>(cch), WTEXT('\0'));
  MultiByteToWideChar(CP_UTF8, 0, s.c_str(), -1, w.data(), cch);
  w.resize(static_cast<size_t>(cch - 1));
  return w;
}

WString FullPath(const WCHAR* pszName, WString* pFilePart = nullptr) {
  WCHAR buffer[1024];
  // Starts non-null, so a null seen afterwards must have been written by the call.
  LPWSTR pFilePart_ = reinterpret_cast<LPWSTR>(1);
  DWORD cch = GetFullPathNameW(pszName, 1024, buffer, &pFilePart_);
  // A count of 1024 or more would be the size needed, not a length written. The caller's file part
  // is left alone on this path.
  if (cch == 0 || cch >= 1024) return WTEXT("<failed>");
  EXPECT_EQ(std::char_traits<WCHAR>::length(buffer), cch);
  if (pFilePart != nullptr) *pFilePart = pFilePart_ ? WString(pFilePart_) : WTEXT("<null>");
  return WString(buffer, cch);
}

// A drive letter selects backslashes; without one even "\opt" comes out with slashes. In the
// second row "." drops out and ".." removes "x". A path that ends in a separator has no file part,
// which FullPath reports as "<null>".
TEST(GetFullPathNameW, WindowsAndPosixPathsKeepTheirKind) {
  const struct {
    const WCHAR* pszIn;
    const WCHAR* pszFull;
    const WCHAR* pszFilePart;
  } cases[] = {
      {WTEXT("D:\\Plug\\Blur.dll"), WTEXT("D:\\Plug\\Blur.dll"), WTEXT("Blur.dll")},
      {WTEXT("D:/Plug/./x/../Blur.dll"), WTEXT("D:\\Plug\\Blur.dll"), WTEXT("Blur.dll")},
      {WTEXT("D:\\..\\..\\Blur.dll"), WTEXT("D:\\Blur.dll"),
       WTEXT("Blur.dll")},  // never above the drive
      {WTEXT("D:\\Plug\\"), WTEXT("D:\\Plug\\"), WTEXT("<null>")},
      {WTEXT("D:"), WTEXT("D:\\"), WTEXT("<null>")},
      {WTEXT("/opt//mvfx/./lib/../Blur.dll"), WTEXT("/opt/mvfx/Blur.dll"), WTEXT("Blur.dll")},
      {WTEXT("\\opt\\mvfx\\Blur.dll"), WTEXT("/opt/mvfx/Blur.dll"), WTEXT("Blur.dll")},
      {WTEXT("/opt/mvfx/"), WTEXT("/opt/mvfx/"), WTEXT("<null>")},
      {WTEXT("/.."), WTEXT("/"), WTEXT("<null>")},
      {WTEXT("/opt/Ünïcødé 😀/Blur.dll"), WTEXT("/opt/Ünïcødé 😀/Blur.dll"), WTEXT("Blur.dll")},
  };
  for (const auto& c : cases) {
    // The row number comes from the element's address, so the loop variable must stay a reference
    // into the table.
    SCOPED_TRACE(std::to_string(&c - cases));
    WString filePart;
    SetLastError(kUnset);
    EXPECT_EQ(FullPath(c.pszIn, &filePart), c.pszFull);
    EXPECT_EQ(filePart, c.pszFilePart);
    EXPECT_EQ(GetLastError(), kUnset);
  }
}

TEST(GetFullPathNameW, RelativeNamesGoBelowTheCurrentFolder) {
  const std::filesystem::path saved = std::filesystem::current_path();
  const std::filesystem::path dir =
      std::filesystem::temp_directory_path() / ("mvfx-path-é😀-" + std::to_string(getpid()));
  std::filesystem::create_directories(dir);
  std::filesystem::current_path(dir);
  // Read back from the system instead of reusing dir, since the temporary path may pass through a
  // symbolic link.
  const WString cwd = FromUtf8(std::filesystem::current_path().string());
  EXPECT_EQ(FullPath(WTEXT("Blur.dll")), cwd + WTEXT("/Blur.dll"));
  // No "sub" folder is created here, so ".." has to be resolved on the text alone.
  EXPECT_EQ(FullPath(WTEXT("sub\\..\\effects/Blur.dll")), cwd + WTEXT("/effects/Blur.dll"));
  EXPECT_EQ(FullPath(WTEXT(".")), cwd);
  // Leave the folder before deleting it, so the process is not left in a removed directory.
  std::filesystem::current_path(saved);
  std::filesystem::remove_all(dir);
}

TEST(GetFullPathNameW, ShortBufferGetsTheSizeNeededAndStaysUntouched) {
  const WCHAR* pszName = WTEXT("D:\\Plug\\Blur.dll");  // 16 characters
  WCHAR buffer[16];
  std::fill(std::begin(buffer), std::end(buffer), WTEXT('#'));
  LPWSTR pFilePart = reinterpret_cast<LPWSTR>(1);
  SetLastError(kUnset);
  // 16 units hold the characters but not the terminator. The size needed counts it, giving 17,
  // whereas the success below returns 16 without it.
  EXPECT_EQ(GetFullPathNameW(pszName, 16, buffer, &pFilePart), 17u);
  EXPECT_EQ(GetLastError(), kUnset);
  EXPECT_EQ(buffer[0], WTEXT('#'));
  EXPECT_EQ(pFilePart, reinterpret_cast<LPWSTR>(1));
  EXPECT_EQ(GetFullPathNameW(pszName, 0, nullptr, nullptr), 17u);
  WCHAR fits[17];
  EXPECT_EQ(GetFullPathNameW(pszName, 17, fits, nullptr), 16u);
}

TEST(GetFullPathNameW, RefusesNullEmptyAndOverlongNames) {
  const WString tooLong = WTEXT("/") + WString(32767, WTEXT('x'));
  const struct {
    const char* what;
    const WCHAR* pszName;
    DWORD dwError;
  } cases[] = {{"null", nullptr, ERROR_INVALID_PARAMETER},
               {"empty", WTEXT(""), ERROR_INVALID_NAME},
               {"32,768 characters", tooLong.c_str(), ERROR_FILENAME_EXCED_RANGE}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Far too small for the overlong name as well, so the 0 expected there shows a refusal and not
    // a size request.
    WCHAR buffer[8];
    SetLastError(kUnset);
    EXPECT_EQ(GetFullPathNameW(c.pszName, 8, buffer, nullptr), 0u);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(c.dwError));
  }
}

// Sets or clears environment variables for one test and restores them.
class Environment {
 public:
  void Set(const char* pszName, const char* pszValue) {
    // Only the first Set of a name records its value; a later one would otherwise save the test's
    // own setting as the original.
    if (saved_.count(pszName) == 0) {
      const char* psz = getenv(pszName);
      // nullopt means the variable did not exist, which is kept distinct from an empty value so
      // that the destructor unsets it.
      saved_[pszName] = psz ? std::optional<std::string>(psz) : std::nullopt;
    }
    if (pszValue)
      setenv(pszName, pszValue, 1);
    else
      unsetenv(pszName);
  }
  ~Environment() {
    for (const auto& [name, value] : saved_) {
      if (value)
        setenv(name.c_str(), value->c_str(), 1);
      else
        unsetenv(name.c_str());
    }
  }

 private:
  std::map<std::string, std::optional<std::string>> saved_;
};

WString Folder(int csidl, HRESULT* phr = nullptr) {
  WCHAR buffer[MAX_PATH];
  // The fill lets a failed call be checked for writes, judged by the first unit.
  std::fill(std::begin(buffer), std::end(buffer), WTEXT('#'));
  HRESULT hr = SHGetFolderPathW(nullptr, csidl, nullptr, SHGFP_TYPE_CURRENT, buffer);
  if (phr) *phr = hr;
  if (FAILED(hr)) return buffer[0] == WTEXT('#') ? WTEXT("<untouched>") : WTEXT("<written>");
  return buffer;
}

TEST(SHGetFolderPathW, UserFolderFromTheVariablesInOrder) {
  Environment env;
  env.Set("MVFX_APPDATA", "/srv/mvfx/Ünïcødé 😀/");
  env.Set("XDG_DATA_HOME", "/home/u/data");
  env.Set("HOME", "/home/u");
  SetLastError(kUnset);
  // The trailing slash of the variable is dropped.
  EXPECT_EQ(Folder(CSIDL_APPDATA), WTEXT("/srv/mvfx/Ünïcødé 😀"));
  EXPECT_EQ(GetLastError(), kUnset);
  EXPECT_EQ(Folder(CSIDL_APPDATA | CSIDL_FLAG_CREATE), WTEXT("/srv/mvfx/Ünïcødé 😀"));
  env.Set("MVFX_APPDATA", "relative/folder");  // skipped
  EXPECT_EQ(Folder(CSIDL_APPDATA), WTEXT("/home/u/data"));
  // An empty value counts as no folder, so the search moves on to HOME with "/.local/share"
  // appended.
  env.Set("XDG_DATA_HOME", "");
  EXPECT_EQ(Folder(CSIDL_APPDATA), WTEXT("/home/u/.local/share"));
  env.Set("HOME", nullptr);
  HRESULT hr = S_OK;
  // Nothing usable is left: the first variable is still relative, the second empty and HOME gone.
  EXPECT_EQ(Folder(CSIDL_APPDATA, &hr), WTEXT("<untouched>"));
  EXPECT_EQ(hr, HRESULT_FROM_WIN32(ERROR_PATH_NOT_FOUND));
}

TEST(SHGetFolderPathW, CommonFolderFromTheVariablesInOrder) {
  Environment env;
  env.Set("MVFX_COMMON_APPDATA", "/var/lib/mvfx");
  env.Set("XDG_DATA_DIRS", "relative:/usr/share/ü:/usr/share");
  EXPECT_EQ(Folder(CSIDL_COMMON_APPDATA), WTEXT("/var/lib/mvfx"));
  env.Set("MVFX_COMMON_APPDATA", nullptr);
  // The list is searched for its first absolute entry, so "relative" is passed over and
  // "/usr/share" is not reached.
  EXPECT_EQ(Folder(CSIDL_COMMON_APPDATA), WTEXT("/usr/share/ü"));
  env.Set("XDG_DATA_DIRS", nullptr);
  EXPECT_EQ(Folder(CSIDL_COMMON_APPDATA), WTEXT("/usr/local/share"));
}

TEST(SHGetFolderPathW, FolderOfMaxPathCharactersIsRefused) {
  Environment env;
  std::string longest = "/" + std::string(MAX_PATH - 2, 'x');  // 259 characters
  env.Set("MVFX_APPDATA", longest.c_str());
  // 259 units and the terminator exactly fill the 260 of MAX_PATH.
  EXPECT_EQ(Folder(CSIDL_APPDATA).size(), 259u);
  // UTF-16 units count, not bytes or characters: "/", 257 'x' and one
  // character of two units make 260.
  std::string surrogate = "/" + std::string(MAX_PATH - 3, 'x') + "😀";
  env.Set("MVFX_APPDATA", surrogate.c_str());
  HRESULT hr = S_OK;
  // Counted as characters this path would be 259 long and pass; its 260 units leave no room for
  // the terminator.
  EXPECT_EQ(Folder(CSIDL_APPDATA, &hr), WTEXT("<untouched>"));
  EXPECT_EQ(hr, HRESULT_FROM_WIN32(ERROR_FILENAME_EXCED_RANGE));
}

TEST(SHGetFolderPathW, RefusesOtherFoldersFlagsAndANullBuffer) {
  WCHAR buffer[MAX_PATH];
  EXPECT_EQ(SHGetFolderPathW(nullptr, 0x0005 /* CSIDL_PERSONAL */, nullptr, 0, buffer),
            E_INVALIDARG);
  // The fourth argument accepts the current or default path type, 0 or 1, so 2 is refused.
  EXPECT_EQ(SHGetFolderPathW(nullptr, CSIDL_APPDATA, nullptr, 2, buffer), E_INVALIDARG);
  EXPECT_EQ(SHGetFolderPathW(nullptr, CSIDL_APPDATA, nullptr, 0, nullptr), E_INVALIDARG);
}

}  // namespace
