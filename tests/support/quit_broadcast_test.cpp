// The quit broadcast: the derived names, the message that reaches a console's
// window, the event that is set only when it exists, and the value listing.
#include "stream/quit_broadcast.h"

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>

#include "fixtures/camera_console.h"
#include "fixtures/registry_sandbox.h"

namespace {

using mvfx::testing::CameraConsole;
using mvfx::testing::RegistrySandbox;

WString Name(const WCHAR* psz) { return WString(psz); }

TEST(QuitNames, SuffixesFollowTheNameAndAreCutAt126Characters) {
  struct Case {
    size_t cchApp;
    WString expectedMessageTail;  // what follows the (cut) name
    WString expectedEventTail;
  };
  const Case cases[] = {
      {3, WTEXT("Quit Message"), WTEXT(" Standalone Console Quit Event")},
      {120, WTEXT("Quit M"), WTEXT(" Stand")},
      {126, WTEXT(""), WTEXT("")},
      {130, WTEXT(""), WTEXT("")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.cchApp);
    WString app(c.cchApp, WTEXT('a'));
    WString kept = app.substr(0, 126);
    WCHAR szMessage[QUIT_NAME_CCH], szEvent[QUIT_NAME_CCH];
    BuildQuitMessageName(app.c_str(), szMessage);
    BuildQuitEventName(app.c_str(), szEvent);
    EXPECT_EQ(Name(szMessage), kept + c.expectedMessageTail);
    EXPECT_EQ(Name(szEvent), kept + c.expectedEventTail);
    EXPECT_LE(Name(szMessage).size(), 126u);
  }
  WCHAR szMessage[QUIT_NAME_CCH];
  BuildQuitMessageName(WTEXT("Cam"), szMessage);
  EXPECT_EQ(Name(szMessage), WTEXT("CamQuit Message"));
  BuildQuitEventName(WTEXT("Cam"), szMessage);
  EXPECT_EQ(Name(szMessage), WTEXT("Cam Standalone Console Quit Event"));
}

class QuitBroadcastTest : public ::testing::Test {
 protected:
  RegistrySandbox sandbox_;
};

TEST_F(QuitBroadcastTest, ConsoleSeesItsMessageAndItsEvent) {
  RegCloseKey(RegistrySandbox::CreateKey(HKEY_LOCAL_MACHINE,
                                         WTEXT("SOFTWARE\\Morvanta Tech\\Web Cameras\\Cam")));
  CameraConsole console(WTEXT("Cam"));
  ::testing::internal::CaptureStdout();
  QuitCameraApplications();
  EXPECT_EQ(::testing::internal::GetCapturedStdout(), "");
  EXPECT_TRUE(console.WaitForBoth(5000));
}

TEST_F(QuitBroadcastTest, OtherApplicationsDoNotReachTheConsole) {
  RegCloseKey(RegistrySandbox::CreateKey(HKEY_LOCAL_MACHINE,
                                         WTEXT("SOFTWARE\\Morvanta Tech\\Web Cameras\\Viewer")));
  CameraConsole console(WTEXT("Cam"));
  QuitCameraApplications();
  Sleep(50);
  EXPECT_FALSE(console.SawMessage());
  EXPECT_FALSE(console.SawEvent());
}

TEST_F(QuitBroadcastTest, AnEventNobodyCreatedIsNotLeftBehind) {
  RegCloseKey(RegistrySandbox::CreateKey(HKEY_LOCAL_MACHINE,
                                         WTEXT("SOFTWARE\\Morvanta Tech\\Web Cameras\\Ghost")));
  DWORD dwHandles = MvfxRtLiveHandles();
  QuitCameraApplications();
  EXPECT_EQ(MvfxRtLiveHandles(), dwHandles);
  HANDLE h = CreateEventW(nullptr, FALSE, FALSE, WTEXT("Ghost Standalone Console Quit Event"));
  ASSERT_NE(h, nullptr);
  EXPECT_NE(GetLastError(), static_cast<DWORD>(ERROR_ALREADY_EXISTS));
  CloseHandle(h);
  EXPECT_FALSE(SetExistingEvent(WTEXT("Ghost Standalone Console Quit Event")));
}

TEST_F(QuitBroadcastTest, WithoutTheApplicationsKeyNothingHappens) {
  ::testing::internal::CaptureStdout();
  QuitCameraApplications();
  EXPECT_EQ(::testing::internal::GetCapturedStdout(), "");
}

TEST_F(QuitBroadcastTest, ValuesOfTheKeyAreListed) {
  HKEY hKey =
      RegistrySandbox::CreateKey(HKEY_LOCAL_MACHINE, WTEXT("SOFTWARE\\Morvanta Tech\\Web Cameras"));
  RegCloseKey(RegistrySandbox::CreateKey(hKey, WTEXT("Cam")));
  ::testing::internal::CaptureStdout();
  QuitCameraApplications();
  EXPECT_EQ(::testing::internal::GetCapturedStdout(), "") << "subkeys without values print nothing";

  RegistrySandbox::SetString(hKey, WTEXT("Alpha"), WTEXT("1"));
  RegistrySandbox::SetString(hKey, WTEXT("Beta"), WTEXT("2"));
  RegCloseKey(hKey);
  ::testing::internal::CaptureStdout();
  QuitCameraApplications();
  EXPECT_EQ(::testing::internal::GetCapturedStdout(),
            "\nNumber of values: 2\n(1) Alpha\n(2) Beta\n");
}

}  // namespace
