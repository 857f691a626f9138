// Cameras made in the process with the control header, reached through the
// runtime (CreateFileW) and through the COM capture filter that the
// autofocus probe uses (topology, node search, size query, exchanges).
#define MVFX_DEFINE_GUIDS
#include <random>

#include "vcam_fixture.h"

namespace mvfx::vcamtest {
namespace {

// A DWORD, to match the type the control calls return in the comparisons.
constexpr DWORD kOk = ERROR_SUCCESS;

// Opens with full sharing, so a handle still open does not block a second open of the same path.
// The caller closes the handle; on failure it is INVALID_HANDLE_VALUE, not null.
HANDLE Open(const std::u16string& path) {
  return CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                     nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
}

TEST(VcamControl, CreateRegistersWithTheRuntimeAndRemoveTakesItAway) {
  const std::u16string path = u"\\\\?\\vcam-control#1";
  ASSERT_EQ(Api().pfnCreate(path.c_str(), u"Control camera", u"format=I420;size=64x32"), kOk);
  // The same path in capitals counts as taken, so paths are compared without regard to case.
  EXPECT_EQ(Api().pfnCreate(u"\\\\?\\VCAM-CONTROL#1", u"Again", u""),
            static_cast<DWORD>(ERROR_ALREADY_EXISTS));
  // Reached before any open, and through the runtime afterwards.
  ASSERT_EQ(Api().pfnSetActive(path.c_str(), FALSE), kOk);
  // The camera was switched off before this open. The state belongs to the camera and not to a
  // handle, which the event registration below relies on.
  HANDLE h = Open(path);
  ASSERT_NE(h, INVALID_HANDLE_VALUE) << GetLastError();
  auto f = Request<CamSvcVideoFormat>(KSPROPERTY_CAMSVC_VIDEO_FORMAT, KSPROPERTY_TYPE_GET);
  DWORD cb = 0;
  ASSERT_TRUE(DeviceIoControl(h, IOCTL_KS_PROPERTY, &f, sizeof f, &f, sizeof f, &cb, nullptr));
  // The format comes from the creation text, so the open reached this camera with its parameters
  // intact.
  EXPECT_EQ(f.dwMediaType, static_cast<DWORD>(PIN_MEDIA_TYPE_I420));
  HANDLE hInactive = CreateEventW(nullptr, FALSE, FALSE, nullptr);
  auto r = Request<CamSvcEventRequest>(KSPROPERTY_CAMSVC_REGISTER_EVENT, KSPROPERTY_TYPE_SET);
  r.hEvent = hInactive;
  r.dwEventId = CAMSVC_EVENT_DEVICE_INACTIVE;
  ASSERT_TRUE(DeviceIoControl(h, IOCTL_KS_PROPERTY, &r, sizeof r, &r, sizeof r, &cb, nullptr));
  // Signalled by the registration itself, because the camera was already inactive.
  EXPECT_EQ(WaitForSingleObject(hInactive, 0), static_cast<DWORD>(WAIT_OBJECT_0));

  // Removed while a handle is open: its requests fail, new opens find nothing.
  ASSERT_EQ(Api().pfnRemove(path.c_str()), kOk);
  // The handle outlives the camera: requests on it fail, but it still has to be closed.
  EXPECT_FALSE(DeviceIoControl(h, IOCTL_KS_PROPERTY, &f, sizeof f, &f, sizeof f, &cb, nullptr));
  EXPECT_EQ(Open(path), INVALID_HANDLE_VALUE);
  EXPECT_EQ(Api().pfnSetActive(path.c_str(), TRUE), static_cast<DWORD>(ERROR_FILE_NOT_FOUND));
  CloseHandle(h);
  CloseHandle(hInactive);
  // The path is free again.
  ASSERT_EQ(Api().pfnCreate(path.c_str(), u"Control camera", u""), kOk);
  ASSERT_EQ(Api().pfnRemove(path.c_str()), kOk);
  // A second removal reports that the path is unknown.
  EXPECT_EQ(Api().pfnRemove(path.c_str()), static_cast<DWORD>(ERROR_FILE_NOT_FOUND));
}

TEST(VcamControl, ParametersTheCameraCannotHonourAreRefusedWithTheReason) {
  EXPECT_EQ(Api().pfnCreate(u"\\\\?\\vcam-control#bad", u"Bad", u"format=NV12"),
            static_cast<DWORD>(ERROR_INVALID_PARAMETER));
  // A refused creation must leave nothing registered under its path.
  EXPECT_EQ(Open(u"\\\\?\\vcam-control#bad"), INVALID_HANDLE_VALUE);
  WCHAR msg[64];
  EXPECT_EQ(Api().pfnDescribeParameters(u"fps=300", msg, 64),
            static_cast<DWORD>(ERROR_INVALID_PARAMETER));
  // rfind with position 0 tests for a prefix: the reason opens with the name of the offending
  // parameter.
  EXPECT_EQ(std::u16string(msg).rfind(u"fps:", 0), 0u);
  // The reason is optional: a null buffer of length 0 is accepted.
  EXPECT_EQ(Api().pfnDescribeParameters(u"fps=24;active=off", nullptr, 0), kOk);
  EXPECT_EQ(Api().pfnCreate(nullptr, u"", u""), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
}

// ------------------------------------------------------------- COM lookup

template <class T>
void ReleaseAndClear(T*& p) {
  // Accepts null, as the lookup below can leave pointers unset. Clearing the pointer keeps a later
  // release from dropping a second reference.
  if (p) p->Release();
  p = nullptr;
}

// The capture filter of a device path, as the lookup finds it.
IBaseFilter* FindFilter(const std::u16string& path) {
  // Returns null if no device matches; otherwise the caller owns one reference to the filter and
  // has to release it before CoUninitialize. COM must already be initialised on the calling
  // thread.
  ICreateDevEnum* devEnum = nullptr;
  if (CoCreateInstance(CLSID_SystemDeviceEnum, nullptr, CLSCTX_INPROC_SERVER, IID_ICreateDevEnum,
                       reinterpret_cast<void**>(&devEnum)) != S_OK)
    return nullptr;
  IEnumMoniker* monikers = nullptr;
  // For an empty category this returns S_FALSE and a null enumerator, so the loop tests the
  // pointer and not the result.
  devEnum->CreateClassEnumerator(CLSID_VideoInputDeviceCategory, &monikers, 0);
  ReleaseAndClear(devEnum);
  IBaseFilter* filter = nullptr;
  IMoniker* moniker = nullptr;
  while (monikers && !filter && monikers->Next(1, &moniker, nullptr) == S_OK) {
    IPropertyBag* bag = nullptr;
    if (moniker->BindToStorage(nullptr, nullptr, IID_IPropertyBag,
                               reinterpret_cast<void**>(&bag)) == S_OK) {
      VARIANT v;
      VariantInit(&v);
      // The type is checked before the string is read, since the value is a union. The path has to
      // match exactly, case included.
      if (bag->Read(u"DevicePath", &v, nullptr) == S_OK && v.vt == VT_BSTR &&
          std::u16string(v.u.bstrVal) == path)
        moniker->BindToObject(nullptr, nullptr, IID_IBaseFilter, reinterpret_cast<void**>(&filter));
      // Frees the string, so it has to come after the comparison.
      VariantClear(&v);
      ReleaseAndClear(bag);
    }
    // Released in every pass, since Next overwrites the pointer with a new reference.
    ReleaseAndClear(moniker);
  }
  ReleaseAndClear(monikers);
  return filter;
}

HRESULT NodeProperty(IKsControl* control, DWORD dwNode, DWORD dwId, DWORD dwFlags, BYTE* pData,
                     ULONG cbData, ULONG* pcbReturned) {
  // KSP_NODE is the property header followed by a node number. Passing the address of the header
  // with the size of the whole structure is what lets the receiver find the node; value
  // initialisation zeroes the reserved field.
  KSP_NODE node{};
  node.Property.Set = KSPROPSETID_CameraXu;
  node.Property.Id = dwId;
  node.Property.Flags = dwFlags;
  node.NodeId = dwNode;
  return control->KsProperty(&node.Property, sizeof node, pData, cbData, pcbReturned);
}

// Mutants of a small Y4M file (bytes changed, cut, inserted, dropped, in the
// header and in the frames): the description of a parameter text accepts
// exactly what the camera's creation accepts, so that `mvfx cameras add`
// refuses, with the reason, every file that the camera would refuse later.
TEST(VcamControl, DescribeParametersAgreesWithCreateOnY4mMutants) {
  TempFolder dir;
  const std::string file = dir / "mutant.y4m";
  const std::u16string text = u"source=" + std::u16string(file.begin(), file.end());
  // An 8x4 frame in 4:2:0 is 48 bytes, plus 6 for its header line.
  const std::string frame = "FRAME\n" + std::string(8 * 4 * 3 / 2, 'y');
  const std::string base = "YUV4MPEG2 W8 H4 F15:1 Ip A1:1 C420jpeg\n" + frame + frame;
  // A fixed seed, and plain remainders instead of a library distribution, so a mutant's number
  // names the same file on every platform.
  std::mt19937 random(23);
  // Gives a value from 0 to n-1, and 0 for n = 0 instead of dividing by zero.
  auto pick = [&](size_t n) { return static_cast<size_t>(random() % (n ? n : 1)); };
  // Mostly bytes that have a meaning in a Y4M header, so that many mutants stay close to valid.
  // The terminating zero is left out where one is picked.
  const char kBytes[] = "YUV4MPEG2 FRAME WHCF:0123456789\n x\xff";
  int nAccepted = 0, nRefused = 0;
  for (int n = 0; n < 600; ++n) {
    std::string m = base;
    for (int edits = 1 + static_cast<int>(pick(3)); edits > 0; --edits) {
      // May equal the length. Insertion then appends, while cutting and erasing there change
      // nothing; overwriting needs the check below.
      size_t at = pick(m.size() + 1);
      char c = kBytes[pick(sizeof kBytes - 1)];
      switch (pick(4)) {
        case 0:
          if (at < m.size()) m[at] = c;
          break;
        case 1:
          m.resize(at);
          break;
        case 2:
          m.insert(at, 1, c);
          break;
        default:
          m.erase(at, 1 + pick(8));
          break;
      }
    }
    WriteFile(file, m);
    WCHAR szWhy[256] = {};
    // Both calls read the same file, with no write between them, so a different verdict can only
    // come from different checks.
    DWORD dwDescribed = Api().pfnDescribeParameters(text.c_str(), szWhy, 256);
    DWORD dwCreated = Api().pfnCreate(u"\\\\?\\vcam-mutant", u"Mutant", text.c_str());
    if (dwCreated == kOk) {
      // Frees the path for the next mutant. A camera left behind would make later creations fail
      // as duplicates.
      ASSERT_EQ(Api().pfnRemove(u"\\\\?\\vcam-mutant"), kOk);
    }
    // Compares acceptance only; the two error codes may differ.
    ASSERT_EQ(dwDescribed == kOk, dwCreated == kOk)
        << "mutant " << n << ": described " << dwDescribed << ", created " << dwCreated << "\n"
        << m.substr(0, 60);
    if (dwDescribed == kOk) {
      ++nAccepted;
    } else {
      ++nRefused;
      EXPECT_EQ(std::u16string(szWhy).rfind(u"source:", 0), 0u) << "mutant " << n;
    }
  }
  // These bounds keep the test from passing emptily: if nearly every mutant were refused,
  // agreement would prove little.
  EXPECT_GT(nAccepted, 20) << "the mutants reach the frames, not only the header";
  EXPECT_GT(nRefused, 100);
}

TEST(VcamControl, TheProbeReachesTheExtensionUnitThroughTheCaptureFilter) {
  const std::u16string path = u"\\\\?\\vcam-control#af";
  // Three nodes are asked for, so the topology count below comes from this text and the search has
  // a node to reject.
  ASSERT_EQ(Api().pfnCreate(path.c_str(), u"Autofocus camera", u"autofocus=on;xu-nodes=3"), kOk);
  ASSERT_TRUE(SUCCEEDED(CoInitializeEx(nullptr, COINIT_MULTITHREADED)));
  IBaseFilter* filter = FindFilter(path);
  ASSERT_NE(filter, nullptr);
  IKsTopologyInfo* topology = nullptr;
  IKsControl* control = nullptr;
  ASSERT_EQ(filter->QueryInterface(IID_IKsTopologyInfo, reinterpret_cast<void**>(&topology)), S_OK);
  ASSERT_EQ(filter->QueryInterface(IID_IKsControl, reinterpret_cast<void**>(&control)), S_OK);
  DWORD dwNodes = 0;
  ASSERT_EQ(topology->get_NumNodes(&dwNodes), S_OK);
  EXPECT_EQ(dwNodes, 3u);
  ULONG cb = 0;
  // Node 0 does not carry the set; node 1 does.
  HRESULT hr =
      NodeProperty(control, 0, KSPROPERTY_CAMXU_NODE_SEARCH, CAMXU_FLAGS_GET, nullptr, 0, &cb);
  // The low 16 bits of the HRESULT hold the Win32 code, here 1170 for an unknown property set.
  EXPECT_EQ(hr & 0xFFFF, 1170);
  EXPECT_EQ(
      NodeProperty(control, 1, KSPROPERTY_CAMXU_NODE_SEARCH, CAMXU_FLAGS_GET, nullptr, 0, &cb),
      S_OK);
  // The size query, then the capability exchange.
  hr = NodeProperty(control, 1, KSPROPERTY_CAMXU_PROBE_CONTROL, CAMXU_FLAGS_GET, nullptr, 0, &cb);
  // An empty buffer turns the read into a size query: the call fails with "more data" and still
  // returns the needed length, 4 bytes.
  EXPECT_EQ(hr, HRESULT_FROM_WIN32(ERROR_MORE_DATA));
  EXPECT_EQ(cb, 4u);
  // A two-step exchange: the command is written first, and a read of the same property then
  // fetches the answer.
  BYTE buf[4] = {CAMXU_PROBE_CMD_CAPABILITIES, 0, CAMXU_PROBE_MARKER, 0};
  EXPECT_EQ(NodeProperty(control, 1, KSPROPERTY_CAMXU_PROBE_CONTROL, CAMXU_FLAGS_SET, buf, 4, &cb),
            S_OK);
  // Cleared so that the capability bit can only come from the reply, not from what was sent.
  std::memset(buf, 0, 4);
  EXPECT_EQ(NodeProperty(control, 1, KSPROPERTY_CAMXU_PROBE_CONTROL, CAMXU_FLAGS_GET, buf, 4, &cb),
            S_OK);
  EXPECT_EQ(buf[3] & CAMXU_CAPABILITY_AUTOFOCUS, CAMXU_CAPABILITY_AUTOFOCUS);
  // The interfaces go before COM is shut down. The count of live objects afterwards also covers
  // the monikers and property bags used by the lookup.
  ReleaseAndClear(control);
  ReleaseAndClear(topology);
  ReleaseAndClear(filter);
  CoUninitialize();
  EXPECT_EQ(MvfxRtComLiveObjects(), 0u);
  ASSERT_EQ(Api().pfnRemove(path.c_str()), kOk);
}

}  // namespace
}  // namespace mvfx::vcamtest
