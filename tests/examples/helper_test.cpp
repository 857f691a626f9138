// The plug-in helper (mvfx/plugin_helper.h) driven through its entry point
// inside the test program, with a probe plug-in class: instances, records
// checked by size, stream events, frame views, settings through a registry
// service stand-in, and an instance that outlives its uninitialisation while
// one of its calls runs.
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "mvfx/plugin_helper.h"

namespace {

using mvfx::plugin::Bgr24Frame;
using mvfx::plugin::kRefused;
using mvfx::plugin::SettingsKey;

std::atomic<int> g_nLive{0};           // probe objects alive
std::atomic<DWORD> g_dwInitAnswer{0};  // what the next OnInit answers
std::atomic<bool> g_bThrow{false};     // OnSetValue throws
std::atomic<bool> g_bFramesAtStart{true};
std::atomic<int> g_nFrameCalls{0}, g_nOtherFrameCalls{0};
Bgr24Frame g_lastFrame{};
HANDLE g_hInFrame = nullptr;     // set when OnFrame runs
HANDLE g_hLeaveFrame = nullptr;  // OnFrame waits for it when set up

class Probe : public mvfx::plugin::PlugIn {
 public:
  Probe() { ++g_nLive; }
  ~Probe() override { --g_nLive; }

  static DWORD OnGetResource(DWORD dwResourceId, DWORD dwHostValue, std::u16string* pText) {
    *pText = std::u16string(dwResourceId, u'r');  // as long as the id says
    return 0;
  }
  DWORD OnInit(DWORD dwHostValue, const std::u16string& text) override {
    m_dwValue = dwHostValue;
    return g_dwInitAnswer;
  }
  DWORD OnSetValue(DWORD dwValue) override {
    if (g_bThrow) throw std::runtime_error("a plug-in's own fault");
    m_dwValue = dwValue;
    return 0;
  }
  DWORD OnGetValue(DWORD* pdwValue) override {
    *pdwValue = m_dwValue;
    return 0;
  }
  DWORD OnFrame(Bgr24Frame& frame) override {
    ++g_nFrameCalls;
    g_lastFrame = frame;
    if (g_hLeaveFrame != nullptr) {
      SetEvent(g_hInFrame);
      WaitForSingleObject(g_hLeaveFrame, 60000);
    }
    return 0;
  }
  DWORD OnOtherFrame(const PinVideoFormatRecord&, PinFrameRecord&) override {
    ++g_nOtherFrameCalls;
    return 0;
  }
  bool WantsFramesAtActivation() const override { return g_bFramesAtStart; }
  // Writes the camera's name into the user key, through the settings given.
  DWORD OnSettings(const mvfx::plugin::Settings& settings) override {
    return settings.WriteString(mvfx::plugin::SettingsKey::User, u"Seen", settings.DeviceName());
  }

 private:
  DWORD m_dwValue = 0;
};

DWORD Call(DWORD hInstance, DWORD dwMessage, void* pRecord) {
  return mvfx::plugin::EntryPoint<Probe>::Call(hInstance, dwMessage, pRecord);
}

DWORD Init(DWORD dwHostValue = 0) {
  PinInitRecord init{};
  init.dwSize = sizeof init;
  init.dwHostValue = dwHostValue;
  EXPECT_EQ(Call(0, PIN_INIT, &init), 0u);
  return init.hInstance;
}

DWORD GetValue(DWORD hInstance, DWORD* pdwValue) {
  PinValueRecord value{sizeof(PinValueRecord), 0};
  DWORD dw = Call(hInstance, PIN_GET_VALUE, &value);
  *pdwValue = value.dwValue;
  return dw;
}

class HelperTest : public ::testing::Test {
 protected:
  void TearDown() override {
    for (DWORD h : instances_) Call(h, PIN_UNINIT, nullptr);
    EXPECT_EQ(g_nLive, 0) << "an instance was never destroyed";
    g_dwInitAnswer = 0;
    g_bThrow = false;
    g_bFramesAtStart = true;
  }
  DWORD NewInstance(DWORD dwHostValue = 0) {
    DWORD h = Init(dwHostValue);
    instances_.push_back(h);
    return h;
  }
  std::vector<DWORD> instances_;
};

TEST_F(HelperTest, EachInitMakesItsOwnInstanceAndUninitEndsIt) {
  DWORD h1 = Init(11), h2 = Init(22);
  ASSERT_NE(h1, 0u);
  ASSERT_NE(h2, 0u);
  EXPECT_NE(h1, h2);
  EXPECT_EQ(g_nLive, 2);
  DWORD dw = 0;
  EXPECT_EQ(GetValue(h1, &dw), 0u);
  EXPECT_EQ(dw, 11u);
  EXPECT_EQ(GetValue(h2, &dw), 0u);
  EXPECT_EQ(dw, 22u);

  EXPECT_EQ(Call(h1, PIN_UNINIT, nullptr), 0u);
  EXPECT_EQ(g_nLive, 1);
  // The ended instance, one never made and 0 are refused, and nothing runs.
  for (DWORD h : {h1, h2 + 1000, 0u}) {
    EXPECT_EQ(GetValue(h, &dw), kRefused) << h;
    EXPECT_EQ(Call(h, PIN_UNINIT, nullptr), kRefused) << h;
  }
  EXPECT_EQ(Call(h2, PIN_UNINIT, nullptr), 0u);
  EXPECT_EQ(g_nLive, 0);
}

TEST_F(HelperTest, ARefusedInitLeavesNoInstance) {
  g_dwInitAnswer = 7;
  PinInitRecord init{};
  init.dwSize = sizeof init;
  EXPECT_EQ(Call(0, PIN_INIT, &init), 7u);
  EXPECT_EQ(init.hInstance, 0u);
  EXPECT_EQ(g_nLive, 0);
}

TEST_F(HelperTest, AShortOrMissingRecordIsRefusedAndLeftAlone) {
  DWORD h = NewInstance();
  struct Case {
    DWORD dwMessage;
    DWORD hInstance;
    size_t cbRecord;
  };
  const Case cases[] = {
      {PIN_QUERY, 0, sizeof(PinQueryRecord)},
      {PIN_INIT, 0, sizeof(PinInitRecord)},
      {PIN_GET_RESOURCE, 0, sizeof(PinResourceRecord)},
      {PIN_SET_SETTINGS, h, sizeof(PinSettingsRecord)},
      {PIN_SET_STREAM_EVENT, h, sizeof(PinStreamEventRecord)},
      {PIN_RELEASE_STREAM_EVENT, h, sizeof(PinStreamEventRecord)},
      {PIN_SET_WINDOW, h, sizeof(PinWindowRecord)},
      {PIN_SET_VALUE, h, sizeof(PinValueRecord)},
      {PIN_GET_VALUE, h, sizeof(PinValueRecord)},
      {PIN_SET_TEXT, h, sizeof(PinTextRecord)},
      {PIN_VIDEO_FORMAT, h, sizeof(PinVideoFormatRecord)},
      {PIN_PROCESS_FRAME, h, sizeof(PinFrameRecord)},
      {PIN_DEVICE_STATE, h, sizeof(PinDeviceStateRecord)},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Call(c.hInstance, c.dwMessage, nullptr), kRefused) << c.dwMessage;
    // One byte short, in a buffer that holds the whole record: not a byte of
    // it is written.
    std::vector<BYTE> record(c.cbRecord, 0xa5);
    DWORD dwSize = static_cast<DWORD>(c.cbRecord - 1);
    std::memcpy(record.data(), &dwSize, 4);
    std::vector<BYTE> before = record;
    EXPECT_EQ(Call(c.hInstance, c.dwMessage, record.data()), kRefused) << c.dwMessage;
    EXPECT_EQ(record, before) << c.dwMessage;
  }
  EXPECT_EQ(g_nLive, 1);
  EXPECT_EQ(g_nFrameCalls + g_nOtherFrameCalls, 0);
}

TEST_F(HelperTest, AnExceptionBecomesARefusal) {
  DWORD h = NewInstance();
  g_bThrow = true;
  PinValueRecord value{sizeof(PinValueRecord), 5};
  EXPECT_EQ(Call(h, PIN_SET_VALUE, &value), kRefused);
  EXPECT_EQ(Call(h, 999, nullptr), kRefused);  // a message the helper does not know
}

TEST_F(HelperTest, AResourceTextIsCutToItsField) {
  for (DWORD dwId : {0u, 10u, 255u, 256u, 300u}) {
    PinResourceRecord resource{};
    resource.dwSize = sizeof resource;
    resource.dwResourceId = dwId;
    std::memset(resource.szResource, 0xff, sizeof resource.szResource);
    ASSERT_EQ(Call(0, PIN_GET_RESOURCE, &resource), 0u);
    std::u16string text = mvfx::plugin::FieldText(resource.szResource, 256);
    EXPECT_EQ(text.size(), std::min<size_t>(dwId, 255)) << dwId;
    EXPECT_EQ(resource.szResource[text.size()], 0) << dwId;
  }
}

TEST_F(HelperTest, StreamEventsAreSetForTheAuthorUntilTheyAreReleased) {
  for (bool bAtStart : {true, false}) {
    g_bFramesAtStart = bAtStart;
    DWORD h = NewInstance();
    HANDLE hOn = CreateEventW(nullptr, FALSE, FALSE, nullptr);
    HANDLE hOff = CreateEventW(nullptr, FALSE, FALSE, nullptr);
    PinStreamEventRecord on{sizeof(PinStreamEventRecord), hOn, PIN_STREAM_ON};
    PinStreamEventRecord off{sizeof(PinStreamEventRecord), hOff, PIN_STREAM_OFF};
    ASSERT_EQ(Call(h, PIN_SET_STREAM_EVENT, &on), 0u);
    ASSERT_EQ(Call(h, PIN_SET_STREAM_EVENT, &off), 0u);
    EXPECT_EQ(WaitForSingleObject(hOn, 0), bAtStart ? WAIT_OBJECT_0 : WAIT_TIMEOUT) << bAtStart;
    EXPECT_EQ(WaitForSingleObject(hOff, 0), static_cast<DWORD>(WAIT_TIMEOUT));

    PinStreamEventRecord bad{sizeof(PinStreamEventRecord), hOn, 2};
    EXPECT_EQ(Call(h, PIN_SET_STREAM_EVENT, &bad), kRefused);  // no such kind

    ASSERT_EQ(Call(h, PIN_RELEASE_STREAM_EVENT, &on), 0u);
    ASSERT_EQ(Call(h, PIN_RELEASE_STREAM_EVENT, &off), 0u);
    CloseHandle(hOn);
    CloseHandle(hOff);
  }
}

// RequestFrames is the author's call; a plug-in object reached directly.
TEST(HelperRequestFrames, SetsTheEventsOnlyWhileThePlugInHoldsThem) {
  class Plain : public mvfx::plugin::PlugIn {
    bool WantsFramesAtActivation() const override { return false; }
  } plugin;
  EXPECT_FALSE(plugin.RequestFrames(true));  // before activation
  HANDLE hOn = CreateEventW(nullptr, FALSE, FALSE, nullptr);
  HANDLE hOff = CreateEventW(nullptr, FALSE, FALSE, nullptr);
  PinStreamEventRecord on{sizeof(PinStreamEventRecord), hOn, PIN_STREAM_ON};
  PinStreamEventRecord off{sizeof(PinStreamEventRecord), hOff, PIN_STREAM_OFF};
  plugin.TakeStreamEvent(on, false);
  plugin.TakeStreamEvent(off, false);
  EXPECT_EQ(WaitForSingleObject(hOn, 0), static_cast<DWORD>(WAIT_TIMEOUT));
  std::thread([&] { EXPECT_TRUE(plugin.RequestFrames(true)); }).join();
  EXPECT_EQ(WaitForSingleObject(hOn, 0), WAIT_OBJECT_0);
  EXPECT_TRUE(plugin.RequestFrames(false));
  EXPECT_EQ(WaitForSingleObject(hOff, 0), WAIT_OBJECT_0);
  plugin.TakeStreamEvent(on, true);
  plugin.TakeStreamEvent(off, true);
  // Released: the handles are the manager's to close; nothing is set.
  EXPECT_FALSE(plugin.RequestFrames(true));
  EXPECT_FALSE(plugin.RequestFrames(false));
  EXPECT_EQ(WaitForSingleObject(hOn, 0), static_cast<DWORD>(WAIT_TIMEOUT));
  CloseHandle(hOn);
  CloseHandle(hOff);
}

TEST_F(HelperTest, OnlyABgr24FrameThatFitsItsBufferReachesOnFrame) {
  DWORD h = NewInstance();
  std::vector<BYTE> buffer(64, 0);
  struct Case {
    DWORD dwWidth, dwHeight, dwMediaType, cbBuffer;
    bool bOnFrame;
  };
  const Case cases[] = {
      {5, 3, PIN_MEDIA_TYPE_RGB24, 45, true},            // exactly fits
      {5, 3, PIN_MEDIA_TYPE_RGB24, 64, true},            // room to spare
      {5, 3, PIN_MEDIA_TYPE_RGB24, 44, false},           // one byte short
      {5, 3, PIN_MEDIA_TYPE_YUY2, 64, false},            // another media type
      {0, 3, PIN_MEDIA_TYPE_RGB24, 64, false},           // empty
      {0x80000000, 2, PIN_MEDIA_TYPE_RGB24, 64, false},  // a size past 32 bits
      {0x55555556, 1, PIN_MEDIA_TYPE_RGB24, 64, false},  // 3 x width wraps to 2
  };
  for (const Case& c : cases) {
    PinVideoFormatRecord format{};
    format.dwSize = sizeof format;
    format.dwWidth = c.dwWidth;
    format.dwHeight = c.dwHeight;
    format.dwMediaType = c.dwMediaType;
    ASSERT_EQ(Call(h, PIN_VIDEO_FORMAT, &format), 0u);
    PinFrameRecord frame{sizeof(PinFrameRecord), c.cbBuffer, buffer.data(), 0};
    g_nFrameCalls = g_nOtherFrameCalls = 0;
    ASSERT_EQ(Call(h, PIN_PROCESS_FRAME, &frame), 0u);
    EXPECT_EQ(g_nFrameCalls, c.bOnFrame ? 1 : 0) << c.dwWidth << "x" << c.dwHeight;
    EXPECT_EQ(g_nOtherFrameCalls, c.bOnFrame ? 0 : 1) << c.dwWidth << "x" << c.dwHeight;
    if (c.bOnFrame) {
      EXPECT_EQ(g_lastFrame.pBits, buffer.data());
      EXPECT_EQ(g_lastFrame.dwWidth, c.dwWidth);
      EXPECT_EQ(g_lastFrame.dwHeight, c.dwHeight);
      EXPECT_EQ(g_lastFrame.cbStride, 3 * c.dwWidth);
    }
  }
}

TEST_F(HelperTest, AnInstanceLivesUntilItsRunningCallReturns) {
  DWORD h = Init();
  PinVideoFormatRecord format{sizeof(PinVideoFormatRecord), 2, 2, 12, PIN_MEDIA_TYPE_RGB24, 0};
  ASSERT_EQ(Call(h, PIN_VIDEO_FORMAT, &format), 0u);
  g_hInFrame = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  g_hLeaveFrame = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  std::vector<BYTE> buffer(12);
  std::thread frameThread([&] {
    PinFrameRecord frame{sizeof(PinFrameRecord), 12, buffer.data(), 0};
    EXPECT_EQ(Call(h, PIN_PROCESS_FRAME, &frame), 0u);
  });
  ASSERT_EQ(WaitForSingleObject(g_hInFrame, 60000), WAIT_OBJECT_0);
  EXPECT_EQ(Call(h, PIN_UNINIT, nullptr), 0u);
  EXPECT_EQ(g_nLive, 1) << "destroyed under a running call";
  DWORD dw = 0;
  EXPECT_EQ(GetValue(h, &dw), kRefused);  // but no longer reachable
  SetEvent(g_hLeaveFrame);
  frameThread.join();
  EXPECT_EQ(g_nLive, 0);
  CloseHandle(g_hInFrame);
  CloseHandle(g_hLeaveFrame);
  g_hInFrame = g_hLeaveFrame = nullptr;
}

// ---------------------------------------------------------------- settings

// A registry service stand-in: two keys whose values are kept as the
// manager's service keeps them (text, up to its terminator), and the last
// request as it arrived.
struct FakeService {
  std::map<std::u16string, std::u16string> values[2];  // user, machine
  RegRequest last{};
  std::u16string lastName;
  int nCalls = 0;
};
FakeService g_service;
RegKeyHandle* const kUserKey = reinterpret_cast<RegKeyHandle*>(0x1000);
RegKeyHandle* const kMachineKey = reinterpret_cast<RegKeyHandle*>(0x2000);

DWORD WINAPI FakeRegService(void* pManager, DWORD dwOperation, RegRequest* p) {
  ++g_service.nCalls;
  g_service.last = *p;
  g_service.lastName = p->pszName;
  if (pManager != &g_service || (p->pKey != kUserKey && p->pKey != kMachineKey))
    return PIN_REG_ERR_FAILED;
  auto& values = g_service.values[p->pKey == kUserKey ? 0 : 1];
  if (dwOperation == PIN_REG_SET_VALUE) {
    values[p->pszName] = static_cast<const char16_t*>(p->pData);
    return 0;
  }
  if (dwOperation == PIN_REG_QUERY_VALUE) {
    auto it = values.find(p->pszName);
    if (it == values.end() || (it->second.size() + 1) * 2 > p->cbData) return PIN_REG_ERR_FAILED;
    std::memcpy(p->pData, it->second.c_str(), (it->second.size() + 1) * 2);
    return 0;
  }
  return PIN_REG_ERR_FAILED;
}

PinSettingsRecord SettingsRecord() {
  PinSettingsRecord r{};
  r.dwSize = sizeof r;
  std::memcpy(r.szDeviceName, u"Cam One", 16);
  r.pUserKey = kUserKey;
  r.pMachineKey = kMachineKey;
  r.pManager = &g_service;
  r.pfnRegService = FakeRegService;
  return r;
}

TEST(HelperSettings, ValuesGoToTheChosenKeyAsTextAndComeBack) {
  g_service = FakeService{};
  mvfx::plugin::Settings settings;
  DWORD dw = 0;
  std::u16string text;
  // Before any settings record: no device, and no call.
  EXPECT_EQ(settings.WriteDword(SettingsKey::User, u"N", 1),
            static_cast<DWORD>(PIN_REG_ERR_NO_DEVICE));
  EXPECT_EQ(settings.ReadString(SettingsKey::User, u"N", &text),
            static_cast<DWORD>(PIN_REG_ERR_NO_DEVICE));
  EXPECT_EQ(g_service.nCalls, 0);

  settings.Assign(SettingsRecord());
  EXPECT_EQ(settings.DeviceName(), u"Cam One");
  for (DWORD dwValue : {0u, 7u, 100u, 4294967295u}) {
    ASSERT_EQ(settings.WriteDword(SettingsKey::User, u"Strength", dwValue), 0u);
    EXPECT_EQ(g_service.last.dwSize, sizeof(RegRequest));
    EXPECT_EQ(g_service.last.dwType, static_cast<DWORD>(REG_SZ));
    EXPECT_EQ(g_service.last.cbName, 18u);  // "Strength" and its terminator, in bytes
    EXPECT_EQ(g_service.last.cbData, (std::to_string(dwValue).size() + 1) * 2);
    ASSERT_EQ(settings.ReadDword(SettingsKey::User, u"Strength", &dw), 0u);
    EXPECT_EQ(dw, dwValue);
  }
  EXPECT_EQ(g_service.values[0][u"Strength"], u"4294967295");
  EXPECT_TRUE(g_service.values[1].empty());

  ASSERT_EQ(settings.WriteString(SettingsKey::Machine, u"Name", u"machine-wide"), 0u);
  EXPECT_EQ(g_service.values[1][u"Name"], u"machine-wide");
  ASSERT_EQ(settings.ReadString(SettingsKey::Machine, u"Name", &text), 0u);
  EXPECT_EQ(text, u"machine-wide");

  // Texts that are not numbers of 32 bits, a missing value, and a text that
  // the service could not give back: refused, the output left.
  for (const char16_t* psz : {u"", u"12a", u"-1", u"4294967296", u"99999999999"}) {
    g_service.values[0][u"Bad"] = psz;
    dw = 12345;
    EXPECT_EQ(settings.ReadDword(SettingsKey::User, u"Bad", &dw),
              static_cast<DWORD>(PIN_REG_ERR_FAILED));
    EXPECT_EQ(dw, 12345u);
  }
  EXPECT_EQ(settings.ReadDword(SettingsKey::User, u"Missing", &dw),
            static_cast<DWORD>(PIN_REG_ERR_FAILED));
  int nCalls = g_service.nCalls;
  EXPECT_EQ(settings.WriteString(SettingsKey::User, u"Long", std::u16string(128, u'x')),
            static_cast<DWORD>(PIN_REG_ERR_FAILED));
  EXPECT_EQ(g_service.nCalls, nCalls);
  EXPECT_EQ(settings.WriteString(SettingsKey::User, u"Long", std::u16string(127, u'x')), 0u);

  // A key that the record does not hold is never handed to the service (a
  // null key would name a path from the registry root).
  PinSettingsRecord record = SettingsRecord();
  record.pMachineKey = nullptr;
  settings.Assign(record);
  nCalls = g_service.nCalls;
  EXPECT_EQ(settings.WriteDword(SettingsKey::Machine, u"N", 1),
            static_cast<DWORD>(PIN_REG_ERR_FAILED));
  EXPECT_EQ(settings.ReadString(SettingsKey::Machine, u"N", &text),
            static_cast<DWORD>(PIN_REG_ERR_FAILED));
  EXPECT_EQ(g_service.nCalls, nCalls);
  EXPECT_EQ(settings.WriteDword(SettingsKey::User, u"N", 1), 0u);
}

TEST_F(HelperTest, TheSettingsRecordReachesThePlugInsSettings) {
  g_service = FakeService{};
  DWORD h = NewInstance();
  PinSettingsRecord record = SettingsRecord();
  ASSERT_EQ(Call(h, PIN_SET_SETTINGS, &record), 0u);
  EXPECT_EQ(g_service.values[0][u"Seen"], u"Cam One");
  // A record without the service gives settings that make no call.
  record.pfnRegService = nullptr;
  EXPECT_EQ(Call(h, PIN_SET_SETTINGS, &record), static_cast<DWORD>(PIN_REG_ERR_NO_DEVICE));
  EXPECT_EQ(g_service.nCalls, 1);
}

}  // namespace
