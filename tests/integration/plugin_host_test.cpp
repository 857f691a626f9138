// A host written from the request tables alone: it loads MvFxPlugInMgr.dll,
// lays out every request record byte by byte at the offsets the tables give,
// installs its own recording plug-ins in the registry and checks what each
// request does to them, in list order, with the stop rules of each request.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "fixtures/catalogue_writer.h"
#include "fixtures/plugin_recorder.h"

namespace {

using namespace mvfx::testing;

// Request codes and results, from the tables.
enum : DWORD {
  kOpen = 258,
  kClose = 259,
  kTypes = 263,
  kCount = 264,
  kList = 265,
  kState = 266,
  kFormat = 267,
  kDeviceInfo = 268,
  kInit = 384,
  kUninit = 385,
  kWindow = 386,
  kResource = 387,
  kSetValue = 388,
  kGetValue = 389,
  kText = 390,
  kReset = 391,
};
enum : DWORD {
  kFailed = 4357,
  kInvalid = 4358,
  kLoad = 4360,
  kPlugInInit = 4361,
  kPlugInWindow = 4362,
  kPlugInResource = 4363,
  kPlugInCall = 4364,
};
// Plug-in messages.
enum : DWORD {
  kQuery = 513,
  kPInit = 516,
  kPUninit = 517,
  kSetWindow = 522,
  kGetResource = 523,
  kPSetValue = 524,
  kPGetValue = 525,
  kSetText = 526,
  kResetDefault = 531,
};
constexpr DWORD kEntry = 520;
constexpr BYTE kFill = 0xCD;

// A request record of dwSize bytes inside a larger buffer filled with kFill,
// so that a write past dwSize shows.
class Record {
  static constexpr size_t kMaxRecord = 1 << 16;

 public:
  // Records here are a few kilobytes at most; the bound also keeps gcc's
  // range analysis at -O3 from seeing a wrapping size.
  explicit Record(DWORD dwSize, DWORD cbSpare = 64)
      : bytes_(std::min<size_t>(dwSize, kMaxRecord) + std::min<size_t>(cbSpare, kMaxRecord), kFill),
        size_(std::min<size_t>(dwSize, kMaxRecord)) {
    std::fill_n(bytes_.begin(), size_, BYTE{0});
    Put(0, dwSize);
  }
  void Put(size_t off, DWORD v) { std::memcpy(bytes_.data() + off, &v, 4); }
  DWORD Get(size_t off) const {
    DWORD v;
    std::memcpy(&v, bytes_.data() + off, 4);
    return v;
  }
  void PutText(size_t off, const std::u16string& s) {
    std::memcpy(bytes_.data() + off, s.data(), s.size() * 2);
  }
  std::u16string Text(size_t off) const {
    std::u16string s;
    for (size_t i = off; i + 1 < size_; i += 2) {
      char16_t c;
      std::memcpy(&c, bytes_.data() + i, 2);
      if (c == 0) break;
      s.push_back(c);
    }
    return s;
  }
  bool SpareUntouched() const {
    for (size_t i = size_; i < bytes_.size(); ++i)
      if (bytes_[i] != kFill) return false;
    return true;
  }
  void* Data() { return bytes_.data(); }
  const std::vector<BYTE>& Bytes() const { return bytes_; }

 private:
  std::vector<BYTE> bytes_;
  size_t size_;
};

// List requests: long form (16-byte header) or short form (12-byte header).
Record ListRequest(bool bShort, DWORD nSlots, DWORD dwCategory, DWORD dwMode,
                   const std::vector<DWORD>& ids, DWORD cbExtra = 0) {
  DWORD cbHeader = bShort ? 12 : 16;
  Record r(cbHeader + kEntry * nSlots + cbExtra);
  r.Put(4, dwCategory);
  if (!bShort) r.Put(8, dwMode);
  r.Put(cbHeader - 4, static_cast<DWORD>(ids.size()));
  for (size_t i = 0; i < ids.size(); ++i) r.Put(cbHeader + kEntry * i, ids[i]);
  return r;
}

Record ValueRequest(const std::vector<std::pair<DWORD, DWORD>>& entries) {
  Record r(8 + kEntry * static_cast<DWORD>(entries.size()));
  r.Put(4, static_cast<DWORD>(entries.size()));
  for (size_t i = 0; i < entries.size(); ++i) {
    r.Put(8 + kEntry * i, entries[i].first);
    r.Put(12 + kEntry * i, entries[i].second);
  }
  return r;
}

bool IsMapped(const std::string& file) {
  void* h =
      dlopen((std::string(MVFX_TEST_MODULE_DIR) + "/" + file).c_str(), RTLD_NOW | RTLD_NOLOAD);
  if (h == nullptr) return false;
  dlclose(h);
  return true;
}

struct PlugIn {
  DWORD dwId;
  DWORD dwCategory;
  std::u16string lib;
};

class PlugInHostTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    hLib_ = dlopen((std::string(MVFX_TEST_MODULE_DIR) + "/MvFxPlugInMgr.dll").c_str(),
                   RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(hLib_, nullptr) << dlerror();
    pfn_ = reinterpret_cast<DWORD(WINAPI*)(void*, DWORD, void*)>(
        dlsym(hLib_, "MvFxPlugInMgrEntryPoint"));
    ASSERT_NE(pfn_, nullptr);
  }
  // The manager stays loaded for the program's life, as a host keeps it.
  void SetUp() override {
    PlugInRecorder::Get().Reset();
    UseAudioInterface(false);
  }
  void TearDown() override {
    if (ctx_ != nullptr) {
      EXPECT_EQ(Call(kClose, nullptr), 0u);
    }
    PlugInRecorder::Get().Reset();
    UseAudioInterface(false);
  }

  // The audio interface library is found only while its folder is searched.
  static void UseAudioInterface(bool bPresent) {
    std::string path = MVFX_TEST_MODULE_DIR;
    if (bPresent) path += std::string(":") + MVFX_TEST_AUDIO_DIR;
    setenv("MVFX_MODULE_PATH", path.c_str(), 1);
  }

  void Open(const std::vector<PlugIn>& plugins) {
    HKEY hKey = CreatePlugInsKey(u"HostTables");
    for (size_t i = 0; i < plugins.size(); ++i) {
      CatalogueEntry e;
      e.dwPlugInId = plugins[i].dwId;
      e.dwCategory = plugins[i].dwCategory;
      e.libPath = plugins[i].lib;
      WriteEntry(hKey, u"p" + std::u16string(1, static_cast<char16_t>(u'a' + i)), e);
    }
    RegCloseKey(hKey);
    Record open(524);
    open.Put(4, 0x4321);
    open.PutText(8, u"HostTables");
    ::testing::internal::CaptureStdout();
    DWORD dw = pfn_(nullptr, kOpen, open.Data());
    ::testing::internal::GetCapturedStdout();
    ASSERT_EQ(dw, 0u);
    ctx_ = reinterpret_cast<void*>(static_cast<ULONG_PTR>(open.Get(520)));
  }

  DWORD Call(DWORD dwCode, void* pRecord) { return pfn_(ctx_, dwCode, pRecord); }
  DWORD Call(DWORD dwCode, Record& r) { return Call(dwCode, r.Data()); }
  DWORD Init(const std::vector<DWORD>& ids) {
    Record r = ListRequest(false, static_cast<DWORD>(ids.size()), 0, 0, ids);
    return Call(kInit, r);
  }
  std::vector<DWORD> Listed(const Record& r, bool bShort) {
    std::vector<DWORD> ids;
    DWORD cbHeader = bShort ? 12 : 16;
    for (DWORD i = 0; i < r.Get(cbHeader - 4); ++i) ids.push_back(r.Get(cbHeader + kEntry * i));
    return ids;
  }
  static std::vector<std::string> Sequence() { return PlugInRecorder::Get().Sequence(); }

  static void* hLib_;
  static DWORD(WINAPI* pfn_)(void*, DWORD, void*);
  RegistrySandbox sandbox_;
  void* ctx_ = nullptr;
};
void* PlugInHostTest::hLib_ = nullptr;
DWORD(WINAPI* PlugInHostTest::pfn_)(void*, DWORD, void*) = nullptr;

TEST_F(PlugInHostTest, TypesCountAndListInBothFormsNeverWritePastTheSize) {
  Open({{10, 1, u"PlugRecA.dll"},
        {20, 2, u"PlugRecB.dll"},
        {30, 1, u"PlugRecC.dll"},
        {40, 1, u"PlugRecD.dll"}});
  Record types(88);
  types.Put(4, 99);
  ASSERT_EQ(Call(kTypes, types), 0u);
  EXPECT_EQ(types.Get(4), 2u);
  EXPECT_EQ(types.Get(8), 1u);
  EXPECT_EQ(types.Get(12), 2u);
  EXPECT_EQ(types.Get(16), 0u);
  EXPECT_TRUE(types.SpareUntouched());

  // Counting needs no slot; the mode selects by origin (no device plug-ins here).
  struct {
    bool bShort;
    DWORD dwMode;
    DWORD nCount;
  } counts[] = {{false, 1, 3}, {true, 0, 3}, {false, 2, 0}, {false, 3, 3}, {false, 4, 0}};
  for (const auto& c : counts) {
    SCOPED_TRACE(testing::Message() << "short " << c.bShort << " mode " << c.dwMode);
    Record count = ListRequest(c.bShort, 0, 1, c.dwMode, {});
    ASSERT_EQ(Call(kCount, count), 0u);
    EXPECT_EQ(count.Get(c.bShort ? 8 : 12), c.nCount);
    EXPECT_TRUE(count.SpareUntouched());
  }

  // Two slots for three plug-ins of category 1: two are written, nothing
  // beyond dwSize; the short form (3 spare bytes) lists the same and keeps
  // the caller's dwSize and dwCategory.
  for (bool bShort : {false, true}) {
    SCOPED_TRACE(bShort ? "short form" : "long form");
    Record list = ListRequest(bShort, 2, 1, 1, {0, 0}, bShort ? 3 : 0);
    ASSERT_EQ(Call(kList, list), 0u);
    EXPECT_EQ(Listed(list, bShort), (std::vector<DWORD>{10, 30}));
    EXPECT_TRUE(list.SpareUntouched());
    EXPECT_EQ(list.Get(0), bShort ? 12u + 1040 + 3 : 16u + 1040);
    EXPECT_EQ(list.Get(4), 1u);
  }
  EXPECT_TRUE(Sequence().empty());  // counting and listing load nothing
}

TEST_F(PlugInHostTest, TheAudioProbeFiltersByItsTwoLowBitsAndAsksAgainOnEveryCount) {
  Open({{262, 1, u"PlugRecA.dll"},
        {267, 1, u"PlugRecB.dll"},
        {513, 1, u"PlugRecC.dll"},
        {10, 1, u"PlugRecD.dll"}});
  auto count = [&] {
    Record r = ListRequest(false, 0, 1, 1, {});
    EXPECT_EQ(Call(kCount, r), 0u);
    return r.Get(12);
  };
  auto list = [&] {
    Record r = ListRequest(false, 4, 1, 1, {0});
    EXPECT_EQ(Call(kList, r), 0u);
    return Listed(r, false);
  };

  // Before any count the list hides nothing, whatever the library says.
  UseAudioInterface(true);
  SetAudioScript({0, 0});
  EXPECT_EQ(list(), (std::vector<DWORD>{262, 267, 513, 10}));
  EXPECT_EQ(AudioCalls(), 0u);

  struct {
    bool bPresent;
    DWORD dwAnswer, dwCaps, nCount;
  } cases[] = {
      {true, 0, 0, 1}, {true, 0, 1, 4}, {true, 0, 2, 4},
      {true, 0, 4, 1}, {true, 1, 0, 4}, {false, 0, 0, 4},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message()
                 << "present " << c.bPresent << " answer " << c.dwAnswer << " caps " << c.dwCaps);
    UseAudioInterface(c.bPresent);
    SetAudioScript({c.dwAnswer, c.dwCaps});
    EXPECT_EQ(count(), c.nCount);
    // Asked once for each of the three plug-ins that depend on it.
    EXPECT_EQ(AudioCalls(), c.bPresent ? 3u : 0u);
    EXPECT_EQ(list().size(), c.nCount);
    EXPECT_EQ(AudioCalls(), c.bPresent ? 3u : 0u);  // the list does not ask
    EXPECT_FALSE(IsMapped("../test-audio/MvAudIfc.dll"));
  }
}

TEST_F(PlugInHostTest, InitialisationGoesInListOrderStopsAtALoadFailureAndCutsLongTexts) {
  Open({{10, 1, u"PlugRecA.dll"},
        {11, 1, u"Missing.dll"},
        {12, 2, u"PlugRecB.dll"},
        {13, 1, u"PlugRecC.dll"},
        {14, 1, u"PlugNoEntry.dll"},
        {15, 1, u"PlugInitFails.dll"}});
  // Entries in the other order; category 0 takes both categories.
  Record init = ListRequest(false, 2, 0, 0, {12, 10});
  init.PutText(16 + 8, u"for B");
  init.PutText(16 + kEntry + 8, u"for A");
  ASSERT_EQ(Call(kInit, init), 0u);
  EXPECT_EQ(Sequence(), (std::vector<std::string>{"PlugRecA:513", "PlugRecA:516", "PlugRecB:513",
                                                  "PlugRecB:516"}));
  RecordedCall a = PlugInRecorder::Get().Calls("PlugRecA")[1];
  EXPECT_EQ(a.hInstance, 0u);
  EXPECT_EQ(a.Word(0), 524u);
  EXPECT_EQ(a.Word(4), 0x4321u);
  EXPECT_EQ(a.Text(8), u"for A");
  EXPECT_EQ(PlugInRecorder::Get().Calls("PlugRecA")[0].Word(0), 8u);

  // A library that does not load stops the walk: plug-in 13 after it is not visited.
  PlugInRecorder::Get().Reset();
  EXPECT_EQ(Init({13, 11}), kLoad);
  EXPECT_TRUE(Sequence().empty());
  EXPECT_EQ(Init({14}), kLoad);
  EXPECT_FALSE(IsMapped("PlugNoEntry.dll"));

  // A text of 256 characters without its NUL is cut to 255; the plug-in is
  // initialised all the same and the request reports the cut.
  Record cut = ListRequest(false, 1, 1, 0, {13});
  cut.PutText(16 + 8, std::u16string(256, u'x'));
  EXPECT_EQ(Call(kInit, cut), kFailed);
  EXPECT_EQ(PlugInRecorder::Get().Calls("PlugRecC").back().Text(8), std::u16string(255, u'x'));

  // A refused init with an instance value: initialised with it, 4362. An
  // init that fails without one leaves the plug-in uninitialised.
  EXPECT_EQ(Init({15}), kPlugInWindow);
  Record text(516);
  PlugInRecorder::Get().Reset();
  ASSERT_EQ(Call(kText, text), 0u);
  EXPECT_EQ(Sequence(), (std::vector<std::string>{"PlugRecA:526", "PlugRecB:526", "PlugRecC:526"}));
}

TEST_F(PlugInHostTest, ARefusedQueryUnloadsThatPlugInAndTheOthersAreStillInitialised) {
  Open({{10, 1, u"PlugRecA.dll"}, {12, 1, u"PlugRecB.dll"}});
  PlugInRecorder::Get().Answer("PlugRecA", kQuery, 1);
  EXPECT_EQ(Init({10, 12}), kPlugInInit);
  EXPECT_EQ(Sequence(), (std::vector<std::string>{"PlugRecA:513", "PlugRecB:513", "PlugRecB:516"}));
  EXPECT_FALSE(IsMapped("PlugRecA.dll"));
  EXPECT_TRUE(IsMapped("PlugRecB.dll"));
}

TEST_F(PlugInHostTest, UninitialisationUnloadsTheLibrary) {
  Open({{10, 1, u"PlugRecA.dll"}, {11, 2, u"PlugRecB.dll"}});
  ASSERT_EQ(Init({10, 11}), 0u);
  ASSERT_TRUE(IsMapped("PlugRecA.dll"));
  PlugInRecorder::Get().Reset();
  // Category 1 only: plug-in 11 of category 2 is left alone.
  Record uninit = ListRequest(false, 2, 1, 0, {10, 11});
  EXPECT_EQ(Call(kUninit, uninit), 0u);
  EXPECT_EQ(Sequence(), (std::vector<std::string>{"PlugRecA:517"}));
  EXPECT_EQ(PlugInRecorder::Get().Calls("PlugRecA")[0].hInstance, 0x101u);
  EXPECT_FALSE(IsMapped("PlugRecA.dll"));
  EXPECT_TRUE(IsMapped("PlugRecB.dll"));
}

class AddressedRequestsTest : public PlugInHostTest {
 protected:
  void SetUp() override {
    PlugInHostTest::SetUp();
    // A and C initialised, B between them not.
    Open({{10, 1, u"PlugRecA.dll"}, {11, 1, u"PlugRecB.dll"}, {12, 1, u"PlugRecC.dll"}});
    ASSERT_EQ(Init({10, 12}), 0u);
    PlugInRecorder::Get().Reset();
  }
};

TEST_F(AddressedRequestsTest, WindowRequests) {
  HWND hWindow =
      CreateWindowExW(0, u"test", u"", 0, 0, 0, 0, 0, nullptr, nullptr, nullptr, nullptr);
  ASSERT_NE(hWindow, nullptr);
  const DWORD dwNotAWindow = 0x7770;
  struct {
    DWORD dwId, dwAction, hWndOut, dwAnswer, dwResult, hWndAfter;
    std::vector<std::string> sequence;
  } cases[] = {
      {12,
       0,
       static_cast<DWORD>(reinterpret_cast<ULONG_PTR>(hWindow)),
       0,
       0,
       static_cast<DWORD>(reinterpret_cast<ULONG_PTR>(hWindow)),
       {"PlugRecC:522"}},
      {12, 0, dwNotAWindow, 0, kPlugInWindow, 0x55, {"PlugRecC:522"}},
      {12, 2, dwNotAWindow, 0, kPlugInWindow, 0x55, {"PlugRecC:522"}},
      {12, 1, dwNotAWindow, 0, 0, 0x55, {"PlugRecC:522"}},
      {12, 1, 0, 7, kPlugInWindow, 0x55, {"PlugRecC:522"}},
      {11, 0, 0, 0, 0, 0x55, {}},  // not initialised: stop, nothing sent
      {99, 0, 0, 0, 0, 0x55, {}},  // nobody has the id
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << "plug-in " << c.dwId << " action " << c.dwAction);
    PlugInRecorder::Get().Reset();
    PlugInScript script;
    script.hWnd = reinterpret_cast<HWND>(static_cast<ULONG_PTR>(c.hWndOut));
    script.answers[kSetWindow] = c.dwAnswer;
    PlugInRecorder::Get().Script("PlugRecC", script);
    Record r(20);
    r.Put(4, c.dwId);
    r.Put(8, 0xABC);
    r.Put(12, c.dwAction);
    r.Put(16, 0x55);
    EXPECT_EQ(Call(kWindow, r), c.dwResult);
    EXPECT_EQ(r.Get(16), c.hWndAfter);
    EXPECT_EQ(Sequence(), c.sequence);
    if (!c.sequence.empty()) {
      RecordedCall call = PlugInRecorder::Get().Calls()[0];
      EXPECT_EQ(call.Word(0), 16u);
      EXPECT_EQ(call.Word(4), 0xABCu);
      EXPECT_EQ(call.Word(8), c.dwAction);
      EXPECT_EQ(call.Word(12), 0x55u);
    }
  }
  DestroyWindow(hWindow);
}

TEST_F(AddressedRequestsTest, ResourceRequests) {
  // B is not loaded: a library of its own for this call, instance 0, freed after.
  PlugInScript script;
  script.resource = u"Name of B";
  PlugInRecorder::Get().Script("PlugRecB", script);
  Record r(524);
  r.Put(4, 11);
  r.Put(8, 77);
  ASSERT_EQ(Call(kResource, r), 0u);
  EXPECT_EQ(r.Text(12), u"Name of B");
  ASSERT_EQ(Sequence(), (std::vector<std::string>{"PlugRecB:523"}));
  RecordedCall call = PlugInRecorder::Get().Calls()[0];
  EXPECT_EQ(call.hInstance, 0u);
  EXPECT_EQ(call.Word(4), 77u);
  EXPECT_EQ(call.Word(8), 0x4321u);
  EXPECT_FALSE(IsMapped("PlugRecB.dll"));

  // A is loaded: its own entry point, still with instance 0; it stays loaded.
  script.bResourceUnterminated = true;
  PlugInRecorder::Get().Script("PlugRecA", script);
  Record cut(524);
  cut.Put(4, 10);
  EXPECT_EQ(Call(kResource, cut), kFailed);
  EXPECT_EQ(cut.Text(12), std::u16string(255, u'r'));
  EXPECT_TRUE(cut.SpareUntouched());
  EXPECT_EQ(PlugInRecorder::Get().Calls("PlugRecA")[0].hInstance, 0u);
  EXPECT_TRUE(IsMapped("PlugRecA.dll"));

  PlugInRecorder::Get().Answer("PlugRecC", kGetResource, 3);
  Record refused(524);
  refused.Put(4, 12);
  EXPECT_EQ(Call(kResource, refused), kPlugInResource);
  EXPECT_EQ(refused.Text(12), u"");
}

TEST_F(AddressedRequestsTest, ValueRequests) {
  // Entries in any order reach the plug-ins in list order.
  Record set = ValueRequest({{12, 5}, {10, 6}});
  ASSERT_EQ(Call(kSetValue, set), 0u);
  EXPECT_EQ(Sequence(), (std::vector<std::string>{"PlugRecA:524", "PlugRecC:524"}));
  EXPECT_EQ(PlugInRecorder::Get().Calls("PlugRecA")[0].Word(4), 6u);
  EXPECT_EQ(PlugInRecorder::Get().Calls("PlugRecA")[0].hInstance, 0x101u);
  EXPECT_EQ(PlugInRecorder::Get().Calls("PlugRecC")[0].Word(4), 5u);

  PlugInScript a, c;
  a.dwValue = 41;
  c.dwValue = 43;
  PlugInRecorder::Get().Script("PlugRecA", a);
  PlugInRecorder::Get().Script("PlugRecC", c);
  Record get = ValueRequest({{12, 0}, {10, 0}});
  ASSERT_EQ(Call(kGetValue, get), 0u);
  EXPECT_EQ(get.Get(12), 43u);
  EXPECT_EQ(get.Get(12 + kEntry), 41u);

  // The first addressed plug-in in list order (B) is not initialised: the
  // walk stops there, C is not asked.
  PlugInRecorder::Get().Reset();
  Record stop = ValueRequest({{12, 0}, {11, 0}});
  EXPECT_EQ(Call(kGetValue, stop), 0u);
  EXPECT_TRUE(Sequence().empty());

  PlugInRecorder::Get().Answer("PlugRecA", kPSetValue, 9);
  Record refused = ValueRequest({{10, 1}, {12, 1}});
  EXPECT_EQ(Call(kSetValue, refused), kPlugInCall);
  EXPECT_EQ(Sequence(), (std::vector<std::string>{"PlugRecA:524"}));
}

TEST_F(AddressedRequestsTest, TextGoesToEveryInitialisedPlugIn) {
  Record text(516);
  text.PutText(4, u"hello");
  PlugInRecorder::Get().Answer("PlugRecA", kSetText, 1);
  EXPECT_EQ(Call(kText, text), kPlugInCall);  // A refuses; C still gets it
  EXPECT_EQ(Sequence(), (std::vector<std::string>{"PlugRecA:526", "PlugRecC:526"}));
  EXPECT_EQ(PlugInRecorder::Get().Calls("PlugRecC")[0].Text(4), u"hello");

  // A text of 256 characters without a NUL reaches nobody.
  PlugInRecorder::Get().Reset();
  Record full(516);
  full.PutText(4, std::u16string(256, u't'));
  EXPECT_EQ(Call(kText, full), kInvalid);
  EXPECT_TRUE(Sequence().empty());
}

TEST_F(AddressedRequestsTest, ResetResetsInitialisedPlugInsInPlaceAndLoadsTheOthersForIt) {
  EXPECT_EQ(Call(kReset, nullptr), 0u);
  EXPECT_EQ(Sequence(), (std::vector<std::string>{"PlugRecA:531", "PlugRecB:516", "PlugRecB:531",
                                                  "PlugRecB:517", "PlugRecC:531"}));
  RecordedCall bInit = PlugInRecorder::Get().Calls("PlugRecB")[0];
  EXPECT_EQ(bInit.Word(4), 0u);
  EXPECT_EQ(bInit.Text(8), u"");
  EXPECT_EQ(PlugInRecorder::Get().Calls("PlugRecA")[0].hInstance, 0x101u);
  EXPECT_TRUE(IsMapped("PlugRecA.dll"));
  EXPECT_FALSE(IsMapped("PlugRecB.dll"));
}

TEST_F(PlugInHostTest, ResetReportsSuccessEvenWhenNoLibraryLoads) {
  Open({{10, 1, u"Missing.dll"}, {11, 1, u"PlugNoEntry.dll"}});
  EXPECT_EQ(Call(kReset, nullptr), 0u);
}

TEST_F(PlugInHostTest, CloseUninitialisesAndUnloadsEveryLoadedPlugInBeforeItReturns) {
  Open({{10, 1, u"PlugRecA.dll"}, {11, 1, u"PlugRecB.dll"}, {12, 1, u"PlugRecC.dll"}});
  ASSERT_EQ(Init({10, 12}), 0u);
  PlugInRecorder::Get().Reset();
  ASSERT_EQ(Call(kClose, nullptr), 0u);
  ctx_ = nullptr;
  EXPECT_EQ(Sequence(), (std::vector<std::string>{"PlugRecA:517", "PlugRecC:517"}));
  EXPECT_FALSE(IsMapped("PlugRecA.dll"));
  EXPECT_FALSE(IsMapped("PlugRecC.dll"));
}

TEST_F(PlugInHostTest, ShortOrMissingRecordsGive4358AndWriteNothing) {
  Open({{10, 1, u"PlugRecA.dll"}});
  ASSERT_EQ(Init({10}), 0u);
  PlugInRecorder::Get().Reset();
  struct {
    DWORD dwCode, dwSize;
  } cases[] = {
      {kTypes, 87},
      {kState, 527},
      {kFormat, 27},
      {kDeviceInfo, 523},
      {kWindow, 19},
      {kResource, 523},
      {kSetValue, 527},
      {kGetValue, 527},
      {kText, 515},
      // list requests: remainders 20 and 0 select no form; 11 is too short
      {kCount, 540},
      {kList, 520},
      {kInit, 100},
      {kUninit, 11},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << "request " << c.dwCode << " size " << c.dwSize);
    EXPECT_EQ(Call(c.dwCode, nullptr), kInvalid);
    Record r(c.dwSize < 4 ? 4 : c.dwSize);
    std::vector<BYTE> before = r.Bytes();
    EXPECT_EQ(Call(c.dwCode, r), kInvalid);
    EXPECT_EQ(r.Bytes(), before);
  }
  // Lists that need entries refuse nEntries 0; the count takes it.
  for (DWORD dwCode : {kList, kInit, kUninit}) {
    Record r = ListRequest(false, 1, 1, 1, {});
    EXPECT_EQ(Call(dwCode, r), kInvalid) << dwCode;
  }
  Record count = ListRequest(false, 1, 1, 1, {});
  EXPECT_EQ(Call(kCount, count), 0u);
  EXPECT_TRUE(Sequence().empty());
}

}  // namespace
