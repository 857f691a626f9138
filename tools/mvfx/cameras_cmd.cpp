// mvfx cameras: the machine hive's camera entries, through which every host
// process finds a virtual camera (or another user-mode driver's camera).
// `add` checks the options with the camera's own parameter parser and writes
// nothing when the camera could not honour them.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "commands.h"
#include "mvfx/drvmodule.h"
#include "mvfx/pwcam.h"
#include "mvfx/v4l2cam.h"
#include "mvfxrt/win32.h"
#include "params.h"
#include "tool_common.h"

namespace mvfx::tool {

namespace {

using vcam::ToUtf16;
using vcam::ToUtf8;

// Each camera is a subkey of this key, named by EntryName. RunAdd, RunList and RunRemove must
// agree on it, or entries written by one are not found by the others.
const WCHAR kDevicesKey[] = WTEXT("SOFTWARE\\Morvanta Tech\\Devices");
const WCHAR kDriver[] = WTEXT("MvVirtualCam.dll");
// RunAdd stores this text as the entry's Driver value, and RunList compares that value with
// MVV4L2_MODULE_NAME before it asks for the format, so both spellings must stay equal.
const WCHAR kV4l2Driver[] = WTEXT("MvV4l2Cam.dll");  // MVV4L2_MODULE_NAME

// Does not return, and the callers rely on that: the code after a failed check uses the checked
// value without an else. Wrong use of the options passes kExitUsage in place of the default.
[[noreturn]] void Fail(const std::string& message, int nExit = kExitFailed) {
  tool::Fail("cameras", message, nExit);
}

// The entry's key name: the device path with every backslash as '#'.
std::basic_string<WCHAR> EntryName(const std::basic_string<WCHAR>& path) {
  // A backslash would split a registry key name into levels, so the path \\?\mvfx#vcam#0 becomes
  // the single name ##?#mvfx#vcam#0. The unchanged path is kept in the DevicePath value.
  std::basic_string<WCHAR> name = path;
  for (WCHAR& c : name)
    if (c == u'\\') c = u'#';
  return name;
}

// Gives an empty string for a value that is missing, is not text or does not fit the buffer, so a
// damaged entry is still listed with blanks.
std::basic_string<WCHAR> ReadString(HKEY hKey, const WCHAR* name) {
  WCHAR buf[2048] = {};
  // One character less than the buffer is offered. The registry may hold text without a
  // terminator, and the zeroed last element then ends it.
  DWORD cb = sizeof buf - sizeof(WCHAR), dwType = 0;
  if (RegQueryValueExW(hKey, name, nullptr, &dwType, reinterpret_cast<BYTE*>(buf), &cb) !=
          ERROR_SUCCESS ||
      (dwType != REG_SZ && dwType != REG_EXPAND_SZ))
    return WTEXT("");
  return std::basic_string<WCHAR>(buf);
}

LONG WriteString(HKEY hKey, const WCHAR* name, const std::basic_string<WCHAR>& value) {
  // The size is in bytes and includes the terminating null: with 2-byte characters, "ab" is stored
  // as 6 bytes.
  return RegSetValueExW(hKey, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(value.c_str()),
                        static_cast<DWORD>((value.size() + 1) * sizeof(WCHAR)));
}

// Filled by the command line parser and read by RunAdd. A driver other than "v4l2", the empty
// default included, means the virtual camera; device belongs to V4L2 alone, and path must then
// stay empty.
struct AddOptions {
  std::string name, path, driver, device;
  // Parameter keys given on the command line, in the camera's own terms.
  std::map<std::string, std::string> given;
};

// The V4L2 camera driver, loaded when a command needs it (Linux only: elsewhere
// it does not load and no camera is found).
struct V4l2Driver {
  HMODULE hModule = nullptr;
  const MvV4l2Api* api = nullptr;
  const MvfxDriverOps* ops = nullptr;
  // The first call loads the driver and later calls return that result, failures included. The two
  // tables are fetched separately and either may be null, so callers test the one they need.
  static const V4l2Driver& Get() {
    static V4l2Driver d = [] {
      V4l2Driver r;
      // The module handle is not released, because api and ops point into the loaded driver.
      r.hModule = LoadLibraryW(kV4l2Driver);
      if (!r.hModule) return r;
      auto getApi = reinterpret_cast<PFN_MvV4l2GetApi>(
          reinterpret_cast<uintptr_t>(GetProcAddress(r.hModule, MVV4L2_GET_API_NAME)));
      auto getOps = reinterpret_cast<PFN_MVFX_DRIVER_GET_OPS>(
          reinterpret_cast<uintptr_t>(GetProcAddress(r.hModule, MVFX_DRIVER_GET_OPS_NAME)));
      r.api = getApi ? getApi() : nullptr;
      r.ops = getOps ? getOps() : nullptr;
      return r;
    }();
    return d;
  }
};

// The PipeWire camera driver, loaded alike (Linux with libpipewire only).
struct PipeWireDriver {
  const MvPipeWireApi* api = nullptr;
  const MvfxDriverOps* ops = nullptr;
  // Works like V4l2Driver::Get: one attempt per process, with null tables where the driver or an
  // entry point is absent.
  static const PipeWireDriver& Get() {
    static PipeWireDriver d = [] {
      PipeWireDriver r;
      HMODULE h = LoadLibraryW(WTEXT("MvPipeWireCam.dll"));  // MVPIPEWIRE_MODULE_NAME
      if (!h) return r;
      auto getApi = reinterpret_cast<PFN_MvPipeWireGetApi>(
          reinterpret_cast<uintptr_t>(GetProcAddress(h, MVPIPEWIRE_GET_API_NAME)));
      auto getOps = reinterpret_cast<PFN_MVFX_DRIVER_GET_OPS>(
          reinterpret_cast<uintptr_t>(GetProcAddress(h, MVFX_DRIVER_GET_OPS_NAME)));
      r.api = getApi ? getApi() : nullptr;
      r.ops = getOps ? getOps() : nullptr;
      return r;
    }();
    return d;
  }
};

// The PipeWire route to a V4L2 camera (PipeWire's V4L2 monitor publishes
// its node): the path through which the PipeWire driver opens it, or empty.
std::string PipeWireRoute(const std::string& node) {
  const PipeWireDriver& d = PipeWireDriver::Get();
  WCHAR szPath[256] = {};
  // The tests run from left to right, so the driver is only called with a node name and a loaded
  // table. A failure of any kind means "no route" and is not an error for the listing.
  if (node.empty() || !d.api ||
      d.api->pfnPathOfNode(ToUtf16(node).c_str(), szPath, 256, nullptr, 0) != ERROR_SUCCESS)
    return std::string();
  return ToUtf8(szPath);
}

// The camera nodes of the PipeWire session that the PipeWire driver serves.
void ListPipeWireCameras(const std::vector<std::basic_string<WCHAR>>& listed) {
  const PipeWireDriver& d = PipeWireDriver::Get();
  // dwSize is the table's size as the driver states it. A table too short to reach through
  // pfnFindDevice is passed over before pfnEnumDevices is read from it.
  if (!d.ops || d.ops->dwSize < offsetof(MvfxDriverOps, pfnFindDevice) + sizeof(void*) ||
      !d.ops->pfnEnumDevices || !d.api)
    return;
  for (DWORD i = 0;; ++i) {
    WCHAR szPath[256] = {}, szName[256] = {};
    if (d.ops->pfnEnumDevices(i, szPath, 256, szName, 256) != ERROR_SUCCESS) break;
    std::basic_string<WCHAR> path = szPath;
    bool bListed = false;
    // A camera that has an entry in the hive was printed from there already. The paths are
    // compared as exact text, so letter case counts.
    for (const auto& p : listed) bListed = bListed || ToUtf8(p) == ToUtf8(path);
    if (bListed) continue;
    WCHAR szText[256] = {}, szNode[256] = {};
    // The result is not tested: the buffers start zeroed, so the node name prints as blank if the
    // call writes nothing. Only the node is used; the description text is not printed.
    d.api->pfnDescribeCamera(szPath, nullptr, szText, 256, szNode, 256);
    std::printf("%s\n  path: %s\n  driver: %s\n  from: found on the PipeWire node %s (no set-up)\n",
                ToUtf8(szName).c_str(), ToUtf8(path).c_str(), MVPIPEWIRE_MODULE_NAME,
                ToUtf8(szNode).c_str());
  }
}

// What a V4L2 camera would stream with a parameter text, and its node.
std::string DescribeV4l2(const std::basic_string<WCHAR>& path,
                         const std::basic_string<WCHAR>& params, std::string* pNode) {
  const V4l2Driver& d = V4l2Driver::Get();
  WCHAR szText[256] = {}, szNode[256] = {};
  // An empty text stands for both an absent driver and a camera that it cannot describe. *pNode is
  // set only on success, so callers start with an empty string.
  if (!d.api || d.api->pfnDescribeCamera(path.c_str(), params.c_str(), szText, 256, szNode, 256) !=
                    ERROR_SUCCESS)
    return std::string();
  if (pNode) *pNode = ToUtf8(szNode);
  return ToUtf8(szText);
}

// A file or folder named on the command line, as the camera will see it from
// any process: an absolute path.
std::string Absolute(const std::string& file) {
  std::error_code ec;
  // The error_code form does not throw; if the current directory cannot be found, the text is kept
  // as given. Normalising works on the text alone: in /srv/a, "../b/x.y4m" becomes /srv/b/x.y4m,
  // whether or not the file exists.
  std::filesystem::path p = std::filesystem::absolute(file, ec);
  return ec ? file : p.lexically_normal().string();
}

// The parameter text of a V4L2 camera (only what was given, checked by the
// driver's parser) and its stable path from the node.
void ResolveV4l2(const AddOptions& o, std::basic_string<WCHAR>* pPath,
                 std::basic_string<WCHAR>* pParameters) {
  // Options of the virtual camera are refused by name instead of being dropped silently. A
  // parameter added for V4L2 must go into this test, its message and the list of keys below.
  for (const auto& [key, value] : o.given)
    if (key != "format" && key != "size" && key != "fps" && key != "output" && key != "record" &&
        key != "placeholder")
      Fail("--" + key +
               " is not an option of a V4L2 camera (--size, --fps, --format, --output, --record, "
               "--placeholder)",
           kExitUsage);
  if (o.device.empty()) Fail("--driver v4l2 needs --device /dev/videoN", kExitUsage);
  if (!o.path.empty()) Fail("--path is made from the device for --driver v4l2", kExitUsage);
  const V4l2Driver& d = V4l2Driver::Get();
  if (!d.api) Fail("the V4L2 camera driver " MVV4L2_MODULE_NAME " does not load here");
  std::string text;
  // The fixed list sets the order of the text, whatever the order on the command line: --fps 30
  // --size 640x480 gives "size=640x480;fps=30".
  for (const char* key : {"format", "size", "fps", "output", "record", "placeholder"}) {
    auto it = o.given.find(key);
    if (it == o.given.end()) continue;
    // ';' separates the parameters, so one inside a value would start another parameter.
    if (it->second.find(';') != std::string::npos)
      Fail(std::string("--") + key + ": the value must not hold ';'");
    // The record file is opened by whichever process runs the camera.
    const bool bFile =
        std::string(key) == "record" || (std::string(key) == "placeholder" && it->second != "none");
    const std::string value = bFile ? Absolute(it->second) : it->second;
    text += (text.empty() ? "" : ";") + std::string(key) + "=" + value;
  }
  WCHAR szWhy[256] = {};
  *pParameters = ToUtf16(text);
  // The driver judges the text as a whole, and its own reason is what the user sees.
  if (d.api->pfnDescribeParameters(pParameters->c_str(), szWhy, 256) != ERROR_SUCCESS)
    Fail(ToUtf8(szWhy));
  WCHAR szPath[256] = {};
  std::basic_string<WCHAR> device = ToUtf16(Absolute(o.device));
  // Turns the node into the path under which the camera is stored. The node must therefore be
  // present when the entry is added, although RunList can show the entry later while the camera is
  // unplugged.
  if (d.api->pfnPathOfNode(device.c_str(), szPath, 256, nullptr, 0) != ERROR_SUCCESS)
    Fail(o.device + " is no V4L2 video capture camera");
  *pPath = szPath;
}

// A device interface path has the form "\\?\<name>" (the form Windows
// gives, "\\?\usb#vid_046d&pid_0825#...#{guid}"): the prefix, then a name
// without spaces or '/', whose first character is no separator. Anything
// else (a file name, a friendly name) is refused before anything is written.
void CheckDevicePath(const std::string& path) {
  const std::string kPrefix = "\\\\?\\";
  std::string why;
  // The first rule that fails gives the reason. The length is tested before the character behind
  // the prefix is looked at, so "\\?\" alone is refused as having no name; a '/' in that place
  // falls to the last rule.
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

// All checks come first and the registry is written last, so a refused option leaves the hive as
// it was. The two drivers differ in how path and parameters are made; from the key name on they
// share one route.
void RunAdd(const AddOptions& o) {
  const bool bV4l2 = o.driver == "v4l2";
  std::basic_string<WCHAR> path = ToUtf16(o.path), name = ToUtf16(o.name), parameters;
  if (bV4l2) {
    ResolveV4l2(o, &path, &parameters);
  } else if (!o.device.empty()) {
    Fail("--device names the node of a V4L2 camera (--driver v4l2)", kExitUsage);
  } else if (o.path.empty()) {
    Fail("--path is required", kExitUsage);
  }
  // Counted after the conversion to WCHAR. 255 characters and a terminator fit the 256-element
  // buffer into which RunList reads the key name, which is as long as the path.
  if (path.empty() || path.size() > 255) Fail("--path must have 1 to 255 characters", kExitUsage);
  if (name.empty() || name.size() > 255) Fail("--name must have 1 to 255 characters", kExitUsage);
  for (WCHAR c : path + name)
    if (c < 0x20) Fail("--path and --name must not hold control characters", kExitUsage);
  // Runs for a path made by the V4L2 driver as well as for one typed by the user.
  CheckDevicePath(ToUtf8(path));

  if (!bV4l2) {
    std::string text;
    for (const auto& [key, raw] : o.given) {
      std::string value = raw;
      // Files and folders are made absolute because another process opens them from its own
      // directory. "pattern" and "none" are words, not files, and must pass unchanged.
      if ((key == "source" && value != "pattern") || key == "record" || key == "snapshots" ||
          (key == "placeholder" && value != "none"))
        value = Absolute(value);
      // Tested after Absolute, so a ';' in the name of the current directory is caught too.
      if (value.find(';') != std::string::npos) Fail("--" + key + ": the value must not hold ';'");
      if (!text.empty()) text += ';';
      text += key + "=" + value;
    }
    vcam::CameraParams params;
    std::string error;
    if (!vcam::ParseParameters(text, &params, &error)) Fail(error);
    // The stored text is written anew from the parsed parameters, so the entry holds the parser's
    // form and not the user's spelling.
    parameters = ToUtf16(vcam::FormatParameters(params));
  }
  const WCHAR* pszDriver = bV4l2 ? kV4l2Driver : kDriver;

  std::basic_string<WCHAR> keyPath =
      std::basic_string<WCHAR>(kDevicesKey) + WTEXT("\\") + EntryName(path);
  HKEY hKey = nullptr;
  // RegCreateKeyExW opens a key that exists, and the writes below would then replace that camera's
  // values. This check turns a duplicate path into an error instead.
  if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, keyPath.c_str(), 0, KEY_READ, &hKey) == ERROR_SUCCESS) {
    RegCloseKey(hKey);
    Fail("a camera with the path " + ToUtf8(path) +
         " exists already (mvfx cameras remove --path ...)");
  }
  // The entry appears whole or not at all: a host reads it at every open.
  LONG l = MvfxRtRegBeginTransaction(HKEY_LOCAL_MACHINE);
  if (l != ERROR_SUCCESS)
    Fail("cannot write the machine hive: " + RegistryErrorText(l, HKEY_LOCAL_MACHINE));
  DWORD dwDisposition = 0;
  l = RegCreateKeyExW(HKEY_LOCAL_MACHINE, keyPath.c_str(), 0, nullptr, REG_OPTION_NON_VOLATILE,
                      KEY_SET_VALUE, nullptr, &hKey, &dwDisposition);
  // Each value is written only if the one before it succeeded, so l keeps the first error. Fail
  // must not be called in this part, because it would leave with the transaction still open.
  if (l == ERROR_SUCCESS) {
    l = WriteString(hKey, WTEXT("DevicePath"), path);
    if (l == ERROR_SUCCESS) l = WriteString(hKey, WTEXT("FriendlyName"), name);
    if (l == ERROR_SUCCESS) l = WriteString(hKey, WTEXT("Driver"), pszDriver);
    if (l == ERROR_SUCCESS) l = WriteString(hKey, WTEXT("Parameters"), parameters);
    RegCloseKey(hKey);
  }
  // Ends the transaction on success and on failure; the second argument tells which it was. An
  // error from the writes is reported ahead of one from the ending itself.
  LONG lEnd = MvfxRtRegEndTransaction(HKEY_LOCAL_MACHINE, l == ERROR_SUCCESS);
  if (l == ERROR_SUCCESS) l = lEnd;
  if (l != ERROR_SUCCESS)
    Fail("cannot write the entry HKEY_LOCAL_MACHINE\\" + ToUtf8(keyPath) + ": " +
         RegistryErrorText(l, HKEY_LOCAL_MACHINE));
  std::printf("added camera \"%s\" at %s: %s\n", o.name.c_str(), ToUtf8(path).c_str(),
              ToUtf8(parameters).c_str());
}

// The hive's entries, then the cameras found by their driver (the V4L2
// cameras present, without set-up); each says where it comes from.
void RunList() {
  // Collects the paths printed from the hive, so that the searches through the drivers below do
  // not show the same camera twice.
  std::vector<std::basic_string<WCHAR>> listed;
  // A reading command creates no hive: none means no entry.
  HKEY hKey = nullptr;
  if (HiveExists(HKEY_LOCAL_MACHINE) &&
      RegOpenKeyExW(HKEY_LOCAL_MACHINE, kDevicesKey, 0, KEY_READ, &hKey) == ERROR_SUCCESS) {
    for (DWORD i = 0;; ++i) {
      WCHAR szName[256] = {};
      // Must be set anew in each pass: RegEnumKeyExW replaces it with the length of the name it
      // found, and the next, longer name would then not fit.
      DWORD cch = 256;
      if (RegEnumKeyExW(hKey, i, szName, &cch, nullptr, nullptr, nullptr, nullptr) != ERROR_SUCCESS)
        break;
      HKEY hEntry = nullptr;
      // An entry that cannot be opened is left out and the listing goes on with the next one.
      if (RegOpenKeyExW(hKey, szName, 0, KEY_READ, &hEntry) != ERROR_SUCCESS) continue;
      std::basic_string<WCHAR> path = ReadString(hEntry, WTEXT("DevicePath"));
      std::basic_string<WCHAR> driver = ReadString(hEntry, WTEXT("Driver"));
      std::basic_string<WCHAR> params = ReadString(hEntry, WTEXT("Parameters"));
      std::printf("%s\n  path: %s\n  driver: %s\n  parameters: %s\n  from: the machine hive\n",
                  ToUtf8(ReadString(hEntry, WTEXT("FriendlyName"))).c_str(), ToUtf8(path).c_str(),
                  ToUtf8(driver).c_str(), ToUtf8(params).c_str());
      // The stored parameters are handed to the driver, so the format shown is the one this entry
      // would give and not the camera's default.
      if (ToUtf8(driver) == MVV4L2_MODULE_NAME) {
        std::string node, format = DescribeV4l2(path, params, &node);
        std::printf("  format: %s\n", format.empty() ? "(not plugged in)" : format.c_str());
      }
      listed.push_back(path);
      RegCloseKey(hEntry);
    }
    RegCloseKey(hKey);
  }
  ListPipeWireCameras(listed);
  const V4l2Driver& d = V4l2Driver::Get();
  // The same test of the table's size as for PipeWire; without a usable V4L2 driver the listing
  // ends here.
  if (!d.ops || d.ops->dwSize < offsetof(MvfxDriverOps, pfnFindDevice) + sizeof(void*) ||
      !d.ops->pfnEnumDevices)
    return;
  for (DWORD i = 0;; ++i) {
    WCHAR szPath[256] = {}, szName[256] = {};
    if (d.ops->pfnEnumDevices(i, szPath, 256, szName, 256) != ERROR_SUCCESS) break;
    std::basic_string<WCHAR> path = szPath;
    bool bListed = false;
    for (const auto& p : listed) bListed = bListed || vcam::ToUtf8(p) == vcam::ToUtf8(path);
    if (bListed) continue;
    // There is no entry and so no parameter text: the driver describes what it would stream by
    // itself, and fills in the node needed for the PipeWire route below.
    std::string node, format = DescribeV4l2(path, std::basic_string<WCHAR>(), &node);
    std::printf("%s\n  path: %s\n  driver: %s\n  from: found on %s (no set-up)\n  format: %s\n",
                ToUtf8(szName).c_str(), ToUtf8(path).c_str(), MVV4L2_MODULE_NAME, node.c_str(),
                format.c_str());
    std::string route = PipeWireRoute(node);
    if (!route.empty()) std::printf("  also through PipeWire: %s\n", route.c_str());
  }
}

void RunRemove(const std::string& pathText) {
  std::basic_string<WCHAR> path = ToUtf16(pathText);
  // Refusing an empty path also keeps an empty subkey name, which picks out no single entry, away
  // from the tree deletion below.
  if (path.empty() || path.size() > 255) Fail("--path must have 1 to 255 characters", kExitUsage);
  HKEY hKey = nullptr;
  if (!HiveExists(HKEY_LOCAL_MACHINE) ||
      RegOpenKeyExW(HKEY_LOCAL_MACHINE, kDevicesKey, 0, KEY_ALL_ACCESS, &hKey) != ERROR_SUCCESS)
    Fail("no camera has the path " + pathText + "; nothing removed");
  // The path goes through the same EntryName as in RunAdd, so the text shown by the list command
  // finds its key. The whole subkey goes, with its values.
  LONG l = RegDeleteTreeW(hKey, EntryName(path).c_str());
  // Closed before the result is judged, since Fail does not return.
  RegCloseKey(hKey);
  if (l == ERROR_FILE_NOT_FOUND) Fail("no camera has the path " + pathText + "; nothing removed");
  if (l != ERROR_SUCCESS)
    Fail("cannot remove the entry: " + RegistryErrorText(l, HKEY_LOCAL_MACHINE));
  std::printf("removed camera at %s\n", pathText.c_str());
}

}  // namespace

// Only declares the commands: CLI11 stores references to the variables and runs the callbacks
// while parsing, after this function has returned. That is why the variables bound to options are
// static.
void AddCamerasCommands(CLI::App& app) {
  CLI::App* cameras =
      app.add_subcommand("cameras", "Set up and list the cameras that every host process finds");
  cameras->require_subcommand(1);

  static AddOptions add;
  // Holds the raw text of each parameter option by its key. References to elements of a std::map
  // stay valid while others are added, which the bindings made in the loop below depend on.
  static std::map<std::string, std::string> values;
  CLI::App* cmdAdd = cameras->add_subcommand("add", "Write a virtual camera's entry");
  cmdAdd->add_option("--name", add.name, "Friendly name")->required();
  cmdAdd->add_option("--path", add.path, "Device interface path, \\\\?\\NAME (a virtual camera)");
  cmdAdd->add_option("--driver", add.driver, "virtual (default) or v4l2")
      ->check(CLI::IsMember({"virtual", "v4l2"}, CLI::ignore_case));
  cmdAdd->add_option("--device", add.device, "the node of a V4L2 camera (--driver v4l2)");
  // The form of each value is checked here (a wrong one is a usage error);
  // whether the camera can honour the whole is the parser's to say.
  struct Option {
    // Serves twice: with "--" in front it is the option's name, and without it the key in the
    // parameter text, so it must be spelled as the parsers expect.
    const char* key;
    const char* help;
    CLI::Validator check;
  };
  // A default-constructed validator accepts any text, so the values marked with it are judged
  // later by the parameter parser alone.
  const CLI::Validator any;
  auto oneOf = [](std::vector<std::string> words) {
    return CLI::IsMember(std::move(words), CLI::ignore_case);
  };
  // Static because the callback reads the table without capturing it, after this function has
  // returned.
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
      {"output",
       "v4l2:/dev/videoN, pipewire or pipewire:NAME: every frame handed back is published there",
       any},
      {"placeholder",
       "FILE.png or none: what the output shows while the camera sends nothing (default: the "
       "last frame dimmed)",
       any},
  };
  // values[opt.key] creates the element on first use, and the option then writes into it.
  for (const Option& opt : kOptions)
    cmdAdd->add_option(std::string("--") + opt.key, values[opt.key], opt.help)->check(opt.check);
  cmdAdd->callback([cmdAdd] {
    add.given.clear();
    for (const Option& opt : kOptions)
      if (cmdAdd->count(std::string("--") + opt.key)) add.given[opt.key] = values[opt.key];
    RunAdd(add);
  });

  cameras->add_subcommand("list", "Show every camera entry and every camera found")->callback([] {
    RunList();
  });

  // Static for the same reason as the options of "add": the callback reads it once parsing has
  // filled it.
  static std::string removePath;
  CLI::App* cmdRemove = cameras->add_subcommand("remove", "Delete a camera's entry");
  cmdRemove->add_option("--path", removePath, "Device interface path")->required();
  cmdRemove->callback([] { RunRemove(removePath); });
}

}  // namespace mvfx::tool
