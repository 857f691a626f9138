// mvfx cameras: the machine hive's camera entries, through which every host
// process finds a virtual camera (or another user-mode driver's camera).
// `add` checks the options with the camera's own parameter parser and writes
// nothing when the camera could not honour them.
#include <cstdio>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "commands.h"
#include "mvfxrt/win32.h"
#include "params.h"
#include "tool_common.h"

namespace mvfx::tool {

namespace {

using vcam::ToUtf16;
using vcam::ToUtf8;

const WCHAR kDevicesKey[] = WTEXT("SOFTWARE\\Morvanta Tech\\Devices");
const WCHAR kDriver[] = WTEXT("MvVirtualCam.dll");

[[noreturn]] void Fail(const std::string& message, int nExit = kExitFailed) {
  tool::Fail("cameras", message, nExit);
}

// The entry's key name: the device path with every backslash as '#'.
std::basic_string<WCHAR> EntryName(const std::basic_string<WCHAR>& path) {
  std::basic_string<WCHAR> name = path;
  for (WCHAR& c : name)
    if (c == u'\\') c = u'#';
  return name;
}

std::basic_string<WCHAR> ReadString(HKEY hKey, const WCHAR* name) {
  WCHAR buf[2048] = {};
  DWORD cb = sizeof buf - sizeof(WCHAR), dwType = 0;
  if (RegQueryValueExW(hKey, name, nullptr, &dwType, reinterpret_cast<BYTE*>(buf), &cb) !=
          ERROR_SUCCESS ||
      (dwType != REG_SZ && dwType != REG_EXPAND_SZ))
    return WTEXT("");
  return std::basic_string<WCHAR>(buf);
}

LONG WriteString(HKEY hKey, const WCHAR* name, const std::basic_string<WCHAR>& value) {
  return RegSetValueExW(hKey, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(value.c_str()),
                        static_cast<DWORD>((value.size() + 1) * sizeof(WCHAR)));
}

struct AddOptions {
  std::string name, path;
  // Parameter keys given on the command line, in the camera's own terms.
  std::map<std::string, std::string> given;
};

// A file or folder named on the command line, as the camera will see it from
// any process: an absolute path.
std::string Absolute(const std::string& file) {
  std::error_code ec;
  std::filesystem::path p = std::filesystem::absolute(file, ec);
  return ec ? file : p.lexically_normal().string();
}

// A device interface path has the form "\\?\<name>" (the form Windows
// gives, "\\?\usb#vid_046d&pid_0825#...#{guid}"): the prefix, then a name
// without spaces or '/', whose first character is no separator. Anything
// else (a file name, a friendly name) is refused before anything is written.
void CheckDevicePath(const std::string& path) {
  const std::string kPrefix = "\\\\?\\";
  std::string why;
  if (path.compare(0, kPrefix.size(), kPrefix) != 0)
    why = "it must start with \\\\?\\";
  else if (path.size() == kPrefix.size() || path[kPrefix.size()] == '\\')
    why = "a name must follow \\\\?\\";
  else if (path.find_first_of(" \t/") != std::string::npos)
    why = "it must not hold spaces or '/'";
  if (!why.empty())
    Fail("--path " + path + " is not a device interface path: " + why +
             " (for example \\\\?\\mvfx#vcam#0)",
         kExitUsage);
}

void RunAdd(const AddOptions& o) {
  std::basic_string<WCHAR> path = ToUtf16(o.path), name = ToUtf16(o.name);
  if (path.empty() || path.size() > 255) Fail("--path must have 1 to 255 characters", kExitUsage);
  if (name.empty() || name.size() > 255) Fail("--name must have 1 to 255 characters", kExitUsage);
  for (WCHAR c : path + name)
    if (c < 0x20) Fail("--path and --name must not hold control characters", kExitUsage);
  CheckDevicePath(o.path);

  std::string text;
  for (const auto& [key, raw] : o.given) {
    std::string value = raw;
    if ((key == "source" && value != "pattern") || key == "record" || key == "snapshots")
      value = Absolute(value);
    if (value.find(';') != std::string::npos) Fail("--" + key + ": the value must not hold ';'");
    if (!text.empty()) text += ';';
    text += key + "=" + value;
  }
  vcam::CameraParams params;
  std::string error;
  if (!vcam::ParseParameters(text, &params, &error)) Fail(error);
  std::basic_string<WCHAR> parameters = ToUtf16(vcam::FormatParameters(params));

  std::basic_string<WCHAR> keyPath =
      std::basic_string<WCHAR>(kDevicesKey) + WTEXT("\\") + EntryName(path);
  HKEY hKey = nullptr;
  if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, keyPath.c_str(), 0, KEY_READ, &hKey) == ERROR_SUCCESS) {
    RegCloseKey(hKey);
    Fail("a camera with the path " + o.path + " exists already (mvfx cameras remove --path ...)");
  }
  // The entry appears whole or not at all: a host reads it at every open.
  LONG l = MvfxRtRegBeginTransaction(HKEY_LOCAL_MACHINE);
  if (l != ERROR_SUCCESS)
    Fail("cannot write the machine hive: " + RegistryErrorText(l, HKEY_LOCAL_MACHINE));
  DWORD dwDisposition = 0;
  l = RegCreateKeyExW(HKEY_LOCAL_MACHINE, keyPath.c_str(), 0, nullptr, REG_OPTION_NON_VOLATILE,
                      KEY_SET_VALUE, nullptr, &hKey, &dwDisposition);
  if (l == ERROR_SUCCESS) {
    l = WriteString(hKey, WTEXT("DevicePath"), path);
    if (l == ERROR_SUCCESS) l = WriteString(hKey, WTEXT("FriendlyName"), name);
    if (l == ERROR_SUCCESS) l = WriteString(hKey, WTEXT("Driver"), kDriver);
    if (l == ERROR_SUCCESS) l = WriteString(hKey, WTEXT("Parameters"), parameters);
    RegCloseKey(hKey);
  }
  LONG lEnd = MvfxRtRegEndTransaction(HKEY_LOCAL_MACHINE, l == ERROR_SUCCESS);
  if (l == ERROR_SUCCESS) l = lEnd;
  if (l != ERROR_SUCCESS)
    Fail("cannot write the entry HKEY_LOCAL_MACHINE\\" + ToUtf8(keyPath) + ": " +
         RegistryErrorText(l, HKEY_LOCAL_MACHINE));
  std::printf("added camera \"%s\" at %s: %s\n", o.name.c_str(), o.path.c_str(),
              ToUtf8(parameters).c_str());
}

void RunList() {
  // A reading command creates no hive: none means no camera.
  if (!HiveExists(HKEY_LOCAL_MACHINE)) return;
  HKEY hKey = nullptr;
  if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, kDevicesKey, 0, KEY_READ, &hKey) != ERROR_SUCCESS)
    return;  // no camera was ever added
  for (DWORD i = 0;; ++i) {
    WCHAR szName[256] = {};
    DWORD cch = 256;
    if (RegEnumKeyExW(hKey, i, szName, &cch, nullptr, nullptr, nullptr, nullptr) != ERROR_SUCCESS)
      break;
    HKEY hEntry = nullptr;
    if (RegOpenKeyExW(hKey, szName, 0, KEY_READ, &hEntry) != ERROR_SUCCESS) continue;
    std::printf("%s\n  path: %s\n  driver: %s\n  parameters: %s\n",
                ToUtf8(ReadString(hEntry, WTEXT("FriendlyName"))).c_str(),
                ToUtf8(ReadString(hEntry, WTEXT("DevicePath"))).c_str(),
                ToUtf8(ReadString(hEntry, WTEXT("Driver"))).c_str(),
                ToUtf8(ReadString(hEntry, WTEXT("Parameters"))).c_str());
    RegCloseKey(hEntry);
  }
  RegCloseKey(hKey);
}

void RunRemove(const std::string& pathText) {
  std::basic_string<WCHAR> path = ToUtf16(pathText);
  if (path.empty() || path.size() > 255) Fail("--path must have 1 to 255 characters", kExitUsage);
  HKEY hKey = nullptr;
  if (!HiveExists(HKEY_LOCAL_MACHINE) ||
      RegOpenKeyExW(HKEY_LOCAL_MACHINE, kDevicesKey, 0, KEY_ALL_ACCESS, &hKey) != ERROR_SUCCESS)
    Fail("no camera has the path " + pathText + "; nothing removed");
  LONG l = RegDeleteTreeW(hKey, EntryName(path).c_str());
  RegCloseKey(hKey);
  if (l == ERROR_FILE_NOT_FOUND) Fail("no camera has the path " + pathText + "; nothing removed");
  if (l != ERROR_SUCCESS)
    Fail("cannot remove the entry: " + RegistryErrorText(l, HKEY_LOCAL_MACHINE));
  std::printf("removed camera at %s\n", pathText.c_str());
}

}  // namespace

void AddCamerasCommands(CLI::App& app) {
  CLI::App* cameras =
      app.add_subcommand("cameras", "Set up virtual cameras that every host process finds");
  cameras->require_subcommand(1);

  static AddOptions add;
  static std::map<std::string, std::string> values;
  CLI::App* cmdAdd = cameras->add_subcommand("add", "Write a virtual camera's entry");
  cmdAdd->add_option("--name", add.name, "Friendly name")->required();
  cmdAdd->add_option("--path", add.path, "Device interface path, \\\\?\\NAME")->required();
  // The form of each value is checked here (a wrong one is a usage error);
  // whether the camera can honour the whole is the parser's to say.
  struct Option {
    const char* key;
    const char* help;
    CLI::Validator check;
  };
  const CLI::Validator any;
  auto oneOf = [](std::vector<std::string> words) {
    return CLI::IsMember(std::move(words), CLI::ignore_case);
  };
  static const Option kOptions[] = {
      {"source", "pattern (default), FILE.y4m or FILE.raw", any},
      {"format", "YUY2 (default), I420, RGB24 or MJPG (a Y4M file gives its own)",
       oneOf({"YUY2", "I420", "RGB24", "MJPG"})},
      {"size", "WIDTHxHEIGHT, default 640x480 (a Y4M file gives its own)", any},
      {"fps",
       "frames per second, 0 to 240 (0: a frame for every pull); default: a Y4M file's own rate, "
       "else 30",
       CLI::Range(0, 240)},
      {"active", "on (default) or off: the camera's state at the start", oneOf({"on", "off"})},
      {"record", "FILE.y4m: every frame handed back is appended to it", any},
      {"snapshots", "DIR: folder of the PNG snapshots", any},
      {"snapshot-every", "N: a snapshot of every N-th frame handed back", CLI::Range(0, 1000000)},
      {"deviceinfo", "on (default) or unsupported: the answer to the device information",
       oneOf({"on", "unsupported"})},
      {"autofocus", "on, off or absent (default): the extension unit",
       oneOf({"on", "off", "absent"})},
      {"xu-node", "the topology node of the extension unit (default 1)", CLI::Range(0, 15)},
      {"xu-nodes", "the nodes of the topology, 1 to 16 (default 2)", CLI::Range(1, 16)},
      {"xu-length", "the length of the extension unit's control 4 (default 4)", CLI::Range(0, 64)},
      {"xu-signature", "the unit's two signature bytes in hexadecimal (default 4D56)", any},
  };
  for (const Option& opt : kOptions)
    cmdAdd->add_option(std::string("--") + opt.key, values[opt.key], opt.help)->check(opt.check);
  cmdAdd->callback([cmdAdd] {
    add.given.clear();
    for (const Option& opt : kOptions)
      if (cmdAdd->count(std::string("--") + opt.key)) add.given[opt.key] = values[opt.key];
    RunAdd(add);
  });

  cameras->add_subcommand("list", "Show every camera entry")->callback([] { RunList(); });

  static std::string removePath;
  CLI::App* cmdRemove = cameras->add_subcommand("remove", "Delete a camera's entry");
  cmdRemove->add_option("--path", removePath, "Device interface path")->required();
  cmdRemove->callback([] { RunRemove(removePath); });
}

}  // namespace mvfx::tool
