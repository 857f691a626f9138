// A camera console registered under the applications key as "Cam" is asked
// to quit when a host opens a manager through the library's export: its
// "CamQuit Message" reaches its window and its quit event is set.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <string>

#include "fixtures/camera_console.h"
#include "fixtures/catalogue_writer.h"
#include "mvfx/host.h"

namespace {

using namespace mvfx::testing;

TEST(ConsoleQuit, HostOpenAsksTheConsoleToQuit) {
  RegistrySandbox sandbox;
  RegCloseKey(
      RegistrySandbox::CreateKey(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Morvanta Tech\\Web Cameras\\Cam"));
  RegCloseKey(CreatePlugInsKey(u"Cam"));

  void* hLib = dlopen((std::string(MVFX_TEST_MODULE_DIR) + "/MvFxPlugInMgr.dll").c_str(),
                      RTLD_NOW | RTLD_LOCAL);
  ASSERT_NE(hLib, nullptr) << dlerror();
  auto pfn = reinterpret_cast<PFN_MvFxPlugInMgrEntryPoint>(dlsym(hLib, "MvFxPlugInMgrEntryPoint"));
  ASSERT_NE(pfn, nullptr);

  CameraConsole console(u"Cam");
  PinMgrOpenRequest r{};
  r.dwSize = sizeof r;
  std::u16string product = u"Cam";
  std::copy(product.begin(), product.end(), r.szProduct);
  ASSERT_EQ(pfn(nullptr, PIN_MGR_OPEN, &r), 0u);
  EXPECT_TRUE(console.WaitForBoth(5000));
  EXPECT_EQ(pfn(r.pContext, PIN_MGR_CLOSE, nullptr), 0u);
  dlclose(hLib);
}

}  // namespace
