// Hive folders on POSIX systems.
//
// MVFX_REGISTRY_DIR, when set and not empty, holds both hives (machine.db and
// user.db). Without it the user hive is $XDG_DATA_HOME/mvfx/registry/user.db
// (~/.local/share when XDG_DATA_HOME is unset or relative), and the machine
// hive is /var/lib/mvfx/registry/machine.db. A machine folder that neither
// holds a hive nor can be created and written falls back to the user's data
// folder, so that an unprivileged user still has a working (private) machine
// hive; an existing machine hive that is not writable is opened read-only.
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <string>

#include "common/registry/registry_location.h"
#include "common/text/text.h"

namespace mvfxrt::reg {
namespace {

constexpr const char* kMachineDir = "/var/lib/mvfx/registry";

const char* HiveFileName(HiveIndex hive) { return hive == kMachineHive ? "machine.db" : "user.db"; }

// mkdir -p; true when the folder exists afterwards.
bool MakeFolders(const std::string& dir, mode_t mode) {
  if (dir.empty()) return false;
  struct stat st;
  if (stat(dir.c_str(), &st) == 0) return S_ISDIR(st.st_mode);
  size_t slash = dir.find_last_of('/');
  if (slash != std::string::npos && slash > 0 && !MakeFolders(dir.substr(0, slash), mode))
    return false;
  return mkdir(dir.c_str(), mode) == 0 || errno == EEXIST;
}

std::string HomeFolder() {
  const char* home = std::getenv("HOME");
  if (home && home[0] == '/') return home;
  struct passwd pw;
  struct passwd* result = nullptr;
  char buf[4096];
  if (getpwuid_r(getuid(), &pw, buf, sizeof buf, &result) == 0 && result && result->pw_dir)
    return result->pw_dir;
  return std::string();
}

std::string UserRegistryFolder() {
  const char* xdg = std::getenv("XDG_DATA_HOME");
  if (xdg && xdg[0] == '/') return std::string(xdg) + "/mvfx/registry";
  std::string home = HomeFolder();
  if (!home.empty()) return home + "/.local/share/mvfx/registry";
  // Last resort: a private folder in /tmp. Anyone may create names there, so
  // the folder is used only when it is a real folder (not a link) that this
  // user owns and nobody else can enter.
  std::string tmp = "/tmp/mvfx-" + std::to_string(getuid());
  mkdir(tmp.c_str(), 0700);
  struct stat st;
  if (lstat(tmp.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != getuid() ||
      (st.st_mode & 077) != 0)
    return std::string();
  return tmp + "/registry";
}

bool Exists(const std::string& path) { return access(path.c_str(), F_OK) == 0; }

}  // namespace

namespace {

// The folder of a hive. With bCreate the folder is made when missing (a
// failure gives ERROR_CANTOPEN); without it nothing is created and the answer
// is the folder the hive is in, or would be created in.
LONG HiveFolder(HiveIndex hive, bool bCreate, std::string* pDir) {
  const char* env = std::getenv("MVFX_REGISTRY_DIR");
  std::string dir;
  if (env && env[0]) {
    dir = env;
    if (bCreate && !MakeFolders(dir, 0700)) return ERROR_CANTOPEN;
  } else if (hive == kMachineHive) {
    dir = kMachineDir;
    std::string file = dir + "/" + HiveFileName(hive);
    bool bUsable =
        Exists(file) || (bCreate ? MakeFolders(dir, 0755) && access(dir.c_str(), W_OK) == 0
                                 : access(dir.c_str(), W_OK) == 0 ||
                                       (!Exists(dir) && access("/var/lib", W_OK) == 0));
    if (!bUsable) {
      dir = UserRegistryFolder();
      if (bCreate && !MakeFolders(dir, 0700)) return ERROR_CANTOPEN;
    }
  } else {
    dir = UserRegistryFolder();
    if (bCreate && !MakeFolders(dir, 0700)) return ERROR_CANTOPEN;
  }
  if (dir.empty()) return ERROR_CANTOPEN;
  *pDir = dir;
  return ERROR_SUCCESS;
}

}  // namespace

LONG LocateHiveFile(HiveIndex hive, std::string* pFile) {
  std::string dir;
  LONG l = HiveFolder(hive, true, &dir);
  if (l == ERROR_SUCCESS) *pFile = dir + "/" + HiveFileName(hive);
  return l;
}

LONG FindHiveFile(HiveIndex hive, std::string* pFile) {
  std::string dir;
  LONG l = HiveFolder(hive, false, &dir);
  if (l == ERROR_SUCCESS) *pFile = dir + "/" + HiveFileName(hive);
  return l;
}

std::u16string CurrentUserHiveName() {
  return ToUtf16("S-1-5-21-0-0-0-" + std::to_string(getuid()));
}

}  // namespace mvfxrt::reg
