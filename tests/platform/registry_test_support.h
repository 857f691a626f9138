// Shared by the registry tests: a fresh hive folder per test, named by
// MVFX_REGISTRY_DIR, and short helpers around the registry calls.
#ifndef MVFX_TESTS_PLATFORM_REGISTRY_TEST_SUPPORT_H
#define MVFX_TESTS_PLATFORM_REGISTRY_TEST_SUPPORT_H

#include <gtest/gtest.h>
#include <stdlib.h>
#if !defined(_WIN32)
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

#include <filesystem>
#include <string>
#include <vector>

#include "conformance.h"
#include "mvfxrt/registry.h"

namespace mvfx::regtest {

#if defined(_WIN32)
// Against the system's registry: each test starts and ends without the keys
// that the tests write (Software\Test in both hives).
class RegistryFolder {
 public:
  RegistryFolder() { Clean(); }
  ~RegistryFolder() { Clean(); }
  RegistryFolder(const RegistryFolder&) = delete;
  RegistryFolder& operator=(const RegistryFolder&) = delete;

 private:
  static void Clean() {
    for (HKEY hHive : {HKEY_LOCAL_MACHINE, HKEY_CURRENT_USER})
      RegDeleteTreeW(hHive, L"Software\\Test");
  }
};
#else
class RegistryFolder {
 public:
  RegistryFolder() {
    std::string pattern = (std::filesystem::temp_directory_path() / "mvfx-regtest-XXXXXX").string();
    std::vector<char> buf(pattern.begin(), pattern.end());
    buf.push_back('\0');
    const char* dir = mkdtemp(buf.data());
    EXPECT_NE(dir, nullptr);
    dir_ = dir ? dir : "";
    setenv("MVFX_REGISTRY_DIR", dir_.c_str(), 1);
    MVFX_RUNTIME_ONLY(MvfxRtRegistryReset());
  }
  ~RegistryFolder() {
    MVFX_RUNTIME_ONLY(MvfxRtRegistryReset());
    std::error_code ec;
    std::filesystem::remove_all(dir_, ec);
  }
  RegistryFolder(const RegistryFolder&) = delete;
  RegistryFolder& operator=(const RegistryFolder&) = delete;
  const std::string& dir() const { return dir_; }

 private:
  std::string dir_;
};
#endif

inline HKEY Create(HKEY hParent, const WString& path, REGSAM sam = KEY_ALL_ACCESS) {
  HKEY hKey = nullptr;
  EXPECT_EQ(RegCreateKeyExW(hParent, path.c_str(), 0, nullptr, REG_OPTION_NON_VOLATILE, sam,
                            nullptr, &hKey, nullptr),
            ERROR_SUCCESS);
  return hKey;
}

inline LONG Open(HKEY hParent, const WString& path, REGSAM sam, HKEY* phKey) {
  return RegOpenKeyExW(hParent, path.c_str(), 0, sam, phKey);
}

inline LONG SetString(HKEY hKey, const WCHAR* name, const WString& value) {
  return RegSetValueExW(hKey, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(value.c_str()),
                        static_cast<DWORD>((value.size() + 1) * sizeof(WCHAR)));
}

inline LONG SetDword(HKEY hKey, const WCHAR* name, DWORD dw) {
  return RegSetValueExW(hKey, name, 0, REG_DWORD, reinterpret_cast<const BYTE*>(&dw), sizeof dw);
}

// The value's bytes, empty when it cannot be read.
inline std::vector<BYTE> Query(HKEY hKey, const WCHAR* name, DWORD* pdwType = nullptr) {
  DWORD cb = 0;
  if (RegQueryValueExW(hKey, name, nullptr, pdwType, nullptr, &cb) != ERROR_SUCCESS) return {};
  std::vector<BYTE> data(cb);
  if (RegQueryValueExW(hKey, name, nullptr, pdwType, data.data(), &cb) != ERROR_SUCCESS) return {};
  data.resize(cb);
  return data;
}

// The subkey names in enumeration order.
inline std::vector<WString> Subkeys(HKEY hKey) {
  std::vector<WString> names;
  for (DWORD i = 0;; ++i) {
    WCHAR sz[256];
    DWORD cch = 256;
    LONG l = RegEnumKeyExW(hKey, i, sz, &cch, nullptr, nullptr, nullptr, nullptr);
    if (l != ERROR_SUCCESS) {
      EXPECT_EQ(l, ERROR_NO_MORE_ITEMS);
      break;
    }
    names.emplace_back(sz, cch);
  }
  return names;
}

// The value names in enumeration order.
inline std::vector<WString> ValueNames(HKEY hKey) {
  std::vector<WString> names;
  for (DWORD i = 0;; ++i) {
    WString buf(MVFXRT_REG_MAX_VALUE_NAME + 1, WTEXT('\0'));
    DWORD cch = static_cast<DWORD>(buf.size());
    LONG l = RegEnumValueW(hKey, i, buf.data(), &cch, nullptr, nullptr, nullptr, nullptr);
    if (l != ERROR_SUCCESS) {
      EXPECT_EQ(l, ERROR_NO_MORE_ITEMS);
      break;
    }
    names.emplace_back(buf.data(), cch);
  }
  return names;
}

#if !defined(_WIN32)
// A child process with its standard input and output on pipes, for the
// tests that run several writers at once or kill one in mid-write.
class ChildProcess {
 public:
  ChildProcess() = default;
  ~ChildProcess() {
    if (pid_ > 0) {
      kill(pid_, SIGKILL);
      Wait();
    }
    if (in_ >= 0) close(in_);
    if (out_ >= 0) close(out_);
  }
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;

  bool Start(const std::vector<std::string>& args) {
    int toChild[2], fromChild[2];
    if (pipe(toChild) != 0 || pipe(fromChild) != 0) return false;
    std::vector<char*> argv;
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    pid_ = fork();
    if (pid_ == 0) {
      dup2(toChild[0], 0);
      dup2(fromChild[1], 1);
      close(toChild[0]), close(toChild[1]), close(fromChild[0]), close(fromChild[1]);
      execv(argv[0], argv.data());
      _exit(127);
    }
    close(toChild[0]);
    close(fromChild[1]);
    in_ = toChild[1];
    out_ = fromChild[0];
    return pid_ > 0;
  }

  // Reads standard output until a line equal to text arrives.
  bool WaitForLine(const std::string& text, int timeoutMs = 60000) {
    std::string line;
    for (;;) {
      pollfd pfd{out_, POLLIN, 0};
      if (poll(&pfd, 1, timeoutMs) <= 0) return false;
      char c;
      if (read(out_, &c, 1) != 1) return false;
      if (c != '\n') {
        line += c;
      } else if (line == text) {
        return true;
      } else {
        line.clear();
      }
    }
  }

  void WriteLine(const std::string& text) {
    std::string s = text + "\n";
    EXPECT_EQ(write(in_, s.data(), s.size()), static_cast<ssize_t>(s.size()));
  }

  void Kill() { kill(pid_, SIGKILL); }

  // The exit status, or 128 + the signal that ended the child.
  int Wait() {
    int status = 0;
    if (pid_ <= 0 || waitpid(pid_, &status, 0) != pid_) return -1;
    pid_ = -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  }

 private:
  pid_t pid_ = -1;
  int in_ = -1, out_ = -1;
};
#endif

}  // namespace mvfx::regtest

#endif  // MVFX_TESTS_PLATFORM_REGISTRY_TEST_SUPPORT_H
