// The sample effect plug-ins as the manager meets them: each library loaded
// with LoadLibraryW and driven through its export, on small BGR24 frames of
// odd sizes, and on frames that do not fit their buffer.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "mvfx/plugin.h"
#include "mvfxrt/win32.h"

namespace {

using Pixels = std::vector<BYTE>;

// One sample, loaded for one test and freed after it.
class Sample {
 public:
  // When the library does not load, the constructor returns with pfn_ still null. A test must
  // check Loaded() before Start, Resource or Call, since these go through the pointer unchecked.
  explicit Sample(const char16_t* pszLib) {
    hModule_ = LoadLibraryW(pszLib);
    EXPECT_NE(hModule_, nullptr) << "error " << GetLastError();
    if (hModule_ == nullptr) return;
    FARPROC pfn = GetProcAddress(hModule_, "MvFxPlugInEntryPoint");
    EXPECT_NE(pfn, nullptr);
    // Copying the pointer's bits turns the generic FARPROC into the typed entry point without a
    // cast between unrelated function types. It needs both pointer types to have the same size.
    std::memcpy(&pfn_, &pfn, sizeof pfn_);
  }
  // The uninit message has to come before FreeLibrary, because the entry point lives in the
  // library. A zero hInstance_ means Start never got an instance, so there is nothing to uninit.
  ~Sample() {
    if (hInstance_ != 0) Call(PIN_UNINIT, nullptr);
    if (hModule_ != nullptr) FreeLibrary(hModule_);
  }
  bool Loaded() const { return pfn_ != nullptr; }

  DWORD Call(DWORD dwMessage, void* pRecord) { return pfn_(hInstance_, dwMessage, pRecord); }

  // Query and init, as the init request does.
  void Start() {
    // Both messages pass 0 as the instance, since none exists until init returns one. A failed
    // ASSERT here leaves only this helper, and the calling test runs on.
    PinQueryRecord query{sizeof(PinQueryRecord), 0};
    ASSERT_EQ(pfn_(0, PIN_QUERY, &query), 0u);
    PinInitRecord init{};
    init.dwSize = sizeof init;
    ASSERT_EQ(pfn_(0, PIN_INIT, &init), 0u);
    ASSERT_NE(init.hInstance, 0u);
    // Stored only after every check has passed, so the destructor sends uninit just for an
    // instance the plug-in really handed out.
    hInstance_ = init.hInstance;
  }

  void Announce(DWORD dwWidth, DWORD dwHeight, DWORD dwMediaType = PIN_MEDIA_TYPE_RGB24) {
    // The byte count is three per pixel whatever the media type, so a YUY2 announcement differs
    // from an RGB24 one of the same size in its type alone.
    PinVideoFormatRecord format{sizeof(PinVideoFormatRecord), dwWidth,     dwHeight,
                                3 * dwWidth * dwHeight,       dwMediaType, 333333};
    ASSERT_EQ(Call(PIN_VIDEO_FORMAT, &format), 0u);
  }

  // The record carries the buffer's size but not the frame's. The plug-in has to take width and
  // height from the last Announce, which must therefore come first when a change is expected.
  DWORD Process(BYTE* pBuffer, DWORD cbBuffer) {
    PinFrameRecord frame{sizeof(PinFrameRecord), cbBuffer, pBuffer, 0};
    return Call(PIN_PROCESS_FRAME, &frame);
  }

  // Sent with instance 0, so it works before Start. A refusal comes back as a marker text, which
  // lets tests compare strings without a separate result code.
  std::u16string Resource(DWORD dwId) {
    PinResourceRecord resource{};
    resource.dwSize = sizeof resource;
    resource.dwResourceId = dwId;
    if (pfn_(0, PIN_GET_RESOURCE, &resource) != 0) return u"(refused)";
    return resource.szResource;
  }

 private:
  HMODULE hModule_ = nullptr;
  PFN_MvFxPlugInEntryPoint pfn_ = nullptr;
  DWORD hInstance_ = 0;
};

// A frame of w x h whose pixels differ from each other.
Pixels TestFrame(DWORD w, DWORD h) {
  Pixels p(3 * w * h);
  // The first bytes are 11, 48, 85, 122. As 37 is odd, the sequence repeats only after 256 bytes,
  // so a shifted or swapped pixel shows up.
  for (size_t i = 0; i < p.size(); ++i) p[i] = static_cast<BYTE>(i * 37 + 11);
  return p;
}

// Reverses the pixels of each row and keeps the three bytes of a pixel in order. With w = 7,
// column 0 takes column 6 and column 3 stays in place.
Pixels Mirrored(const Pixels& in, DWORD w, DWORD h) {
  Pixels out(in.size());
  for (DWORD y = 0; y < h; ++y)
    for (DWORD x = 0; x < w; ++x)
      std::memcpy(&out[3 * (y * w + x)], &in[3 * (y * w + (w - 1 - x))], 3);
  return out;
}

struct EffectCase {
  const char16_t* pszLib;
  const char16_t* pszName;  // resource 0
  // Checks the processed frame against the input.
  std::function<void(const Pixels& in, const Pixels& out, DWORD w, DWORD h)> check;
};

// The parameter is an index into kEffects, so the range given at the instantiation has to match
// the table's length.
class SampleEffectTest : public ::testing::TestWithParam<int> {};

const EffectCase kEffects[] = {
    {u"MvMirror.dll", u"Mirror",
     [](const Pixels& in, const Pixels& out, DWORD w, DWORD h) {
       EXPECT_EQ(out, Mirrored(in, w, h));
     }},
    {u"MvGrayscale.dll", u"Grayscale",
     [](const Pixels& in, const Pixels& out, DWORD w, DWORD h) {
       for (size_t i = 0; i < out.size(); i += 3) {
         EXPECT_EQ(out[i], out[i + 1]) << i;
         EXPECT_EQ(out[i], out[i + 2]) << i;
         // The bounds avoid fixing the weights: for the first test pixel, 11, 48, 85, any grey
         // from 11 to 85 passes.
         unsigned lo = std::min({in[i], in[i + 1], in[i + 2]});
         unsigned hi = std::max({in[i], in[i + 1], in[i + 2]});
         EXPECT_GE(out[i], lo) << i;  // a weighted mean of the three
         EXPECT_LE(out[i], hi) << i;
       }
     }},
    {u"MvTint.dll", u"Tint",
     [](const Pixels& in, const Pixels& out, DWORD w, DWORD h) {
       // The default strength, 50: half way to the tint colour (40, 150, 255).
       const int tint[3] = {40, 150, 255};
       for (size_t i = 0; i < out.size(); ++i) {
         // For the first byte, 11, this gives (11 + 40 + 1) / 2 = 26. The tolerance of 1 leaves
         // the plug-in free in how it rounds.
         int expected = (in[i] + tint[i % 3] + 1) / 2;
         EXPECT_NEAR(out[i], expected, 1) << i;
       }
     }},
    {u"MvHalfSize.dll", u"Half size",
     [](const Pixels& in, const Pixels& out, DWORD w, DWORD h) {
       for (DWORD y = 0; y < h; ++y) {
         for (DWORD x = 0; x < w; ++x) {
           size_t i = 3 * (y * w + x);
           // For w or h below 4 the unsigned subtraction wraps to a huge value, but then x < 4 or
           // y < 4 already holds. A 13x9 frame keeps only columns 4 to 8 of row 4 as its inside.
           bool bBorder = x < 4 || y < 4 || x >= w - 4 || y >= h - 4;
           if (bBorder) {
             EXPECT_EQ(out[i] | (out[i + 1] << 8) | (out[i + 2] << 16), 0x00ff00) << x << "," << y;
           } else {
             EXPECT_EQ(std::memcmp(&out[i], &in[i], 3), 0) << x << "," << y;
           }
         }
       }
     }},
};

TEST_P(SampleEffectTest, ChangesBgr24FramesOfAnySizeWithinTheirBuffer) {
  const EffectCase& c = kEffects[GetParam()];
  Sample sample(c.pszLib);
  ASSERT_TRUE(sample.Loaded());
  EXPECT_EQ(sample.Resource(0), c.pszName);
  EXPECT_NE(sample.Resource(1), u"(refused)");
  sample.Start();

  // One instance takes all sizes in turn, so each announcement must replace the one before. Rows
  // are packed: 7 pixels take 21 bytes, with no padding to a multiple of four.
  const std::pair<DWORD, DWORD> sizes[] = {{1, 1}, {2, 1}, {7, 5}, {13, 9}, {40, 30}};
  for (auto [w, h] : sizes) {
    SCOPED_TRACE(std::to_string(w) + "x" + std::to_string(h));
    sample.Announce(w, h);
    Pixels in = TestFrame(w, h);
    // The frame at the start of a larger buffer whose tail must stay.
    Pixels buffer(in.size() + 64, 0xcc);
    std::memcpy(buffer.data(), in.data(), in.size());
    ASSERT_EQ(sample.Process(buffer.data(), static_cast<DWORD>(buffer.size())), 0u);
    Pixels out(buffer.begin(), buffer.begin() + in.size());
    c.check(in, out, w, h);
    EXPECT_EQ(Pixels(buffer.begin() + in.size(), buffer.end()), Pixels(64, 0xcc));
  }

  // A frame announced larger than its buffer, and one of another media type,
  // are left as they are.
  sample.Announce(40, 30);
  // The buffer holds 3 * 40 * 29 = 3480 bytes while the announced frame needs 3600. The call still
  // has to report success.
  Pixels buffer = TestFrame(40, 29);
  Pixels before = buffer;
  ASSERT_EQ(sample.Process(buffer.data(), static_cast<DWORD>(buffer.size())), 0u);
  EXPECT_EQ(buffer, before);
  // This size fits the buffer exactly as RGB24, so the media type is the only reason left to skip
  // the frame.
  sample.Announce(40, 29, PIN_MEDIA_TYPE_YUY2);
  ASSERT_EQ(sample.Process(buffer.data(), static_cast<DWORD>(buffer.size())), 0u);
  EXPECT_EQ(buffer, before);
  // No frame before a format was announced: nothing is written either.
  Sample fresh(c.pszLib);
  fresh.Start();
  ASSERT_EQ(fresh.Process(buffer.data(), static_cast<DWORD>(buffer.size())), 0u);
  EXPECT_EQ(buffer, before);
}

INSTANTIATE_TEST_SUITE_P(Samples, SampleEffectTest, ::testing::Range(0, 4),
                         [](const ::testing::TestParamInfo<int>& info) {
                           // Drops the "Mv" prefix and the ".dll" ending, so "MvHalfSize.dll"
                           // becomes "HalfSize". GoogleTest needs unique names without dots or
                           // spaces.
                           std::u16string lib = kEffects[info.param].pszLib;
                           return std::string(lib.begin() + 2, lib.end() - 4);
                         });

TEST(SampleTint, TheValueIsTheStrengthFrom0To100) {
  Sample tint(u"MvTint.dll");
  ASSERT_TRUE(tint.Loaded());
  tint.Start();
  PinValueRecord value{sizeof(PinValueRecord), 0};
  ASSERT_EQ(tint.Call(PIN_GET_VALUE, &value), 0u);
  EXPECT_EQ(value.dwValue, 50u);
  tint.Announce(3, 1);
  for (DWORD dwStrength : {0u, 100u}) {
    PinValueRecord set{sizeof(PinValueRecord), dwStrength};
    ASSERT_EQ(tint.Call(PIN_SET_VALUE, &set), 0u);
    Pixels frame = TestFrame(3, 1), in = frame;
    ASSERT_EQ(tint.Process(frame.data(), 9), 0u);
    if (dwStrength == 0) {
      EXPECT_EQ(frame, in);
    } else {
      EXPECT_EQ(frame, (Pixels{40, 150, 255, 40, 150, 255, 40, 150, 255}));
    }
  }
  // One above the range: the refused value must not be stored, so the next read still gives the
  // 100 set in the loop's last round.
  PinValueRecord tooStrong{sizeof(PinValueRecord), 101};
  EXPECT_NE(tint.Call(PIN_SET_VALUE, &tooStrong), 0u);
  ASSERT_EQ(tint.Call(PIN_GET_VALUE, &value), 0u);
  EXPECT_EQ(value.dwValue, 100u);
  // The reset goes back to the default strength.
  ASSERT_EQ(tint.Call(PIN_RESET_DEFAULT_VALUE, nullptr), 0u);
  ASSERT_EQ(tint.Call(PIN_GET_VALUE, &value), 0u);
  EXPECT_EQ(value.dwValue, 50u);
}

TEST(SampleMinimal, DimsEveryByte) {
  Sample minimal(u"MvMinimal.dll");
  ASSERT_TRUE(minimal.Loaded());
  minimal.Start();
  minimal.Announce(2, 1);
  // The odd values fix the rounding: 1 becomes 0 and 255 becomes 127, so each byte is halved and
  // rounded down.
  Pixels frame = {0, 1, 2, 200, 255, 100};
  ASSERT_EQ(minimal.Process(frame.data(), 6), 0u);
  EXPECT_EQ(frame, (Pixels{0, 0, 1, 100, 127, 50}));
}

}  // namespace
