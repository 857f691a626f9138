// The tint sample under the manager: its strength, set with the value
// request, is kept in the plug-in's user settings key through the registry
// service and comes back after the manager is closed and opened again.
#include <gtest/gtest.h>

#include "fixtures/fake_driver.h"
#include "fixtures/plugin_manager.h"

namespace {

using namespace mvfx::testing;

constexpr char16_t kPath[] = u"\\\\?\\usb#plugsdk-tint#1";
constexpr DWORD kTintId = 103;

class TintSettingsTest : public PlugInManagerTest {
 protected:
  // Opens the catalogue, initialises the tint and enables it for a camera.
  void Start() {
    Open({{kTintId, 2, u"MvTint.dll"}});
    ASSERT_EQ(Init({kTintId}), 0u);
    ASSERT_NE(AttachTestCamera(ctx_, u"Cam One", kPath), nullptr);
    ASSERT_EQ(SetState(kTintId, 1), 0u);
  }
  void Close() {
    ASSERT_EQ(Request(PIN_MGR_CLOSE, nullptr), 0u);
    ctx_ = nullptr;
  }
  DWORD GetValue(DWORD* pdwValue) {
    std::vector<BYTE> b = ValueRecord({{kTintId, 0}});
    DWORD dw = Request(PIN_MGR_GET_PLUGIN_VALUE, b.data());
    *pdwValue = reinterpret_cast<PinMgrValueRequest*>(b.data())->aEntries[0].dwValue;
    return dw;
  }
  DWORD SetValue(DWORD dwValue) {
    std::vector<BYTE> b = ValueRecord({{kTintId, dwValue}});
    return Request(PIN_MGR_SET_PLUGIN_VALUE, b.data());
  }

  FakeDriver driver_{kPath};
};

TEST_F(TintSettingsTest, TheStrengthOutlivesTheManager) {
  Start();
  DWORD dw = 0;
  ASSERT_EQ(GetValue(&dw), 0u);
  EXPECT_EQ(dw, 50u);  // nothing stored yet: the default
  ASSERT_EQ(SetValue(30), 0u);
  EXPECT_EQ(SetValue(101), static_cast<DWORD>(PIN_ERR_PLUGIN_CALL));  // out of range
  ASSERT_EQ(GetValue(&dw), 0u);
  EXPECT_EQ(dw, 30u);
  Close();

  Start();
  ASSERT_EQ(GetValue(&dw), 0u);
  EXPECT_EQ(dw, 30u);
  // The reset stores the default again.
  ASSERT_EQ(Request(PIN_MGR_RESET_DEFAULT_VALUE, nullptr), 0u);
  Close();
  Start();
  ASSERT_EQ(GetValue(&dw), 0u);
  EXPECT_EQ(dw, 50u);
}

}  // namespace
