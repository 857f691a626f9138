// The COM subset against Windows' behaviour: per-thread initialisation
// results, CoCreateInstance of the system device enumerator, the video input
// category over the runtime's cameras, property bags, and the capture filter
// served by the camera's driver (topology, KsProperty, IKsPropertySet). Every
// test ends with no COM object of the runtime alive: each interface handed out
// was released once.
#include <gtest/gtest.h>

#include <functional>
#include <thread>
#include <vector>

#include "devices_test_support.h"
#include "mvfxrt/com.h"
#include "registry_test_support.h"

// Two groups of tests share this program. The ComInit tests run on fresh threads, because the
// initialisation state they check belongs to a thread. The ComDeviceTest fixture registers cameras
// served by the test driver and walks the usual path from device enumerator to class enumerator to
// moniker, then to a property bag or a filter. Return values of Release are compared with exact
// counts, so a stray reference shows up where it arises. The fixture's teardown then compares live
// objects and handles with their starting state.
extern "C" int ComHeaderFromC(void);

namespace {

using namespace mvfx::devtest;
using Log = std::vector<std::string>;

// Runs f on a new thread (its own COM state) and waits for it.
void OnNewThread(const std::function<void()>& f) { std::thread(f).join(); }

TEST(ComInit, ResultsPerThread) {
  struct Step {
    // CoUninitialize returns nothing, so the hr of an Uninit step is ignored.
    enum { Init, InitMta, InitSta, Uninit } what;
    HRESULT hr;
  };
  // Steps accumulate on one thread. In the first case two successful calls make the count 2,
  // S_FALSE included, and the refused call adds nothing. After one uninitialise the count is 1 and
  // the model is still fixed; after the second it is 0 and the other model is accepted.
  struct Case {
    const char* name;
    std::vector<Step> steps;
  } cases[] = {
      {"single-threaded twice, then the other model",
       {{Step::Init, S_OK},
        {Step::InitSta, S_FALSE},
        {Step::InitMta, RPC_E_CHANGED_MODE},
        {Step::Uninit, 0},
        {Step::InitMta, RPC_E_CHANGED_MODE},
        {Step::Uninit, 0},
        {Step::InitMta, S_OK},
        {Step::Uninit, 0}}},
      {"multi-threaded first",
       {{Step::InitMta, S_OK},
        {Step::Init, RPC_E_CHANGED_MODE},
        {Step::InitMta, S_FALSE},
        {Step::Uninit, 0},
        {Step::Init, RPC_E_CHANGED_MODE},
        {Step::Uninit, 0},
        {Step::Init, S_OK},
        {Step::Uninit, 0}}},
      {"an unbalanced uninitialise does nothing",
       {{Step::Uninit, 0},
        {Step::Init, S_OK},
        {Step::Uninit, 0},
        {Step::Uninit, 0},
        {Step::InitMta, S_OK},
        {Step::Uninit, 0}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // OnNewThread joins before it returns, so capturing the loop's reference is valid.
    OnNewThread([&c] {
      for (size_t i = 0; i < c.steps.size(); ++i) {
        SCOPED_TRACE(i);
        const Step& s = c.steps[i];
        switch (s.what) {
          case Step::Init:
            EXPECT_EQ(CoInitialize(nullptr), s.hr);
            break;
          case Step::InitSta:
            EXPECT_EQ(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED), s.hr);
            break;
          case Step::InitMta:
            EXPECT_EQ(CoInitializeEx(nullptr, COINIT_MULTITHREADED), s.hr);
            break;
          case Step::Uninit:
            CoUninitialize();
            break;
        }
      }
    });
  }
  OnNewThread([] {
    int dummy;
    // The reserved argument has to be null. Had the refused call been counted, the next one would
    // return S_FALSE instead of S_OK.
    EXPECT_EQ(CoInitialize(&dummy), E_INVALIDARG);
    EXPECT_EQ(CoInitialize(nullptr), S_OK) << "the refused call counted nothing";
    // Another thread starts uninitialised.
    OnNewThread([] {
      // The outer thread is single-threaded at this point, so a state shared between threads would
      // give RPC_E_CHANGED_MODE here.
      EXPECT_EQ(CoInitializeEx(nullptr, COINIT_MULTITHREADED), S_OK);
      CoUninitialize();
    });
    CoUninitialize();
  });
}

TEST(ComInit, CreatingNeedsAnApartment) {
  OnNewThread([] {
    // A non-null start value shows that the failing call itself clears the output pointer.
    ICreateDevEnum* p = reinterpret_cast<ICreateDevEnum*>(1);
    EXPECT_EQ(CoCreateInstance(CLSID_SystemDeviceEnum, nullptr, CLSCTX_INPROC_SERVER,
                               IID_ICreateDevEnum, reinterpret_cast<void**>(&p)),
              CO_E_NOTINITIALIZED);
    EXPECT_EQ(p, nullptr);

    // A thread in the multi-threaded apartment makes every thread a member.
    HANDLE hIn = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    HANDLE hDone = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    // This thread keeps the multi-threaded apartment alive while the outer one, which never
    // initialised COM, creates an object. hIn reports that the apartment exists and hDone lets it
    // end; the timeouts keep a failure from hanging the test.
    std::thread mta([&] {
      CoInitializeEx(nullptr, COINIT_MULTITHREADED);
      SetEvent(hIn);
      WaitForSingleObject(hDone, 30000);
      CoUninitialize();
    });
    ASSERT_EQ(WaitForSingleObject(hIn, 30000), WAIT_OBJECT_0);
    EXPECT_EQ(CoCreateInstance(CLSID_SystemDeviceEnum, nullptr, CLSCTX_ALL, IID_ICreateDevEnum,
                               reinterpret_cast<void**>(&p)),
              S_OK);
    // The object is released before hDone is set, while the apartment it was created in still
    // exists.
    if (p) p->Release();
    SetEvent(hDone);
    mta.join();
    CloseHandle(hIn);
    CloseHandle(hDone);
  });
  EXPECT_EQ(MvfxRtComLiveObjects(), 0u);
}

class ComDeviceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_NE(TestDriver::Get().ops(), nullptr);
    ASSERT_EQ(CoInitialize(nullptr), S_OK);
    // Drains entries left by earlier tests, so that a test compares only what its own cameras
    // logged.
    TestDriver::Get().TakeLog();
    // The baseline for the teardown, which expects the same number of open handles rather than
    // none.
    dwHandles_ = MvfxRtLiveHandles();
  }
  void TearDown() override {
    // A test that unregisters its camera itself has to clear registered_ so that this loop does
    // not repeat it.
    for (const std::u16string& p : registered_) MvfxRtUnregisterDevice(p.c_str());
    CoUninitialize();
    EXPECT_EQ(MvfxRtComLiveObjects(), 0u) << "every interface was released";
    EXPECT_EQ(MvfxRtLiveHandles(), dwHandles_) << "every filter closed its device";
  }
  void Register(const std::u16string& path, const std::u16string& name,
                const std::u16string& params = u"") {
    ASSERT_TRUE(
        MvfxRtRegisterDevice(path.c_str(), name.c_str(), TestDriver::Get().ops(), params.c_str()));
    // Reached only when the registration succeeded, since the assertion above returns from the
    // function.
    registered_.push_back(path);
  }
  // The class enumerator of the video input category, or null (with the
  // result in *phr).
  static IEnumMoniker* VideoInputs(HRESULT* phr) {
    ICreateDevEnum* pDevEnum = nullptr;
    EXPECT_EQ(CoCreateInstance(CLSID_SystemDeviceEnum, nullptr, CLSCTX_INPROC_SERVER,
                               IID_ICreateDevEnum, reinterpret_cast<void**>(&pDevEnum)),
              S_OK);
    if (pDevEnum == nullptr) return nullptr;
    // The value 1 makes a callee that leaves the output untouched on an empty category visible,
    // because the caller expects null.
    IEnumMoniker* pEnum = reinterpret_cast<IEnumMoniker*>(1);
    *phr = pDevEnum->CreateClassEnumerator(CLSID_VideoInputDeviceCategory, &pEnum, 0);
    // A count of 0 shows that the class enumerator keeps no reference to its creator. The caller
    // owns the returned enumerator.
    EXPECT_EQ(pDevEnum->Release(), 0u);
    return pEnum;
  }
  // A property of a moniker's bag as text, or "<hr>" when it cannot be read.
  static std::u16string ReadProperty(IMoniker* pMoniker, const char16_t* pszName) {
    IPropertyBag* pBag = nullptr;
    HRESULT hr = pMoniker->BindToStorage(nullptr, nullptr, IID_IPropertyBag,
                                         reinterpret_cast<void**>(&pBag));
    if (FAILED(hr)) return u"<bind failed>";
    VARIANT v;
    VariantInit(&v);
    // Stays in place when Read fails, so a comparison with the expected text fails with a readable
    // value.
    std::u16string out = u"<read failed>";
    if (SUCCEEDED(pBag->Read(pszName, &v, nullptr))) {
      EXPECT_EQ(v.vt, VT_BSTR);
      // The text is copied using the BSTR's own length, and before VariantClear frees the string.
      out.assign(v.u.bstrVal, SysStringLen(v.u.bstrVal));
    }
    EXPECT_EQ(VariantClear(&v), S_OK);
    EXPECT_EQ(v.vt, VT_EMPTY);
    EXPECT_EQ(pBag->Release(), 0u);
    return out;
  }
  // Binds the moniker of the camera at path to its filter, as the capture
  // device lookup does.
  IBaseFilter* BindFilter(const std::u16string& path) {
    // Returns null when no moniker has the path or the binding fails; otherwise the caller owns
    // one reference to the filter.
    HRESULT hr;
    IEnumMoniker* pEnum = VideoInputs(&hr);
    if (pEnum == nullptr) return nullptr;
    IBaseFilter* pFilter = nullptr;
    IMoniker* pMoniker = nullptr;
    while (pEnum->Next(1, &pMoniker, nullptr) == S_OK) {
      if (ReadProperty(pMoniker, u"DevicePath") == path) {
        EXPECT_EQ(pMoniker->BindToObject(nullptr, nullptr, IID_IBaseFilter,
                                         reinterpret_cast<void**>(&pFilter)),
                  S_OK);
      }
      // Each moniker is released before the loop can end, matching or not. The filter therefore
      // has to live without the moniker it came from.
      pMoniker->Release();
      if (pFilter) break;
    }
    EXPECT_EQ(pEnum->Release(), 0u);
    return pFilter;
  }

  mvfx::regtest::RegistryFolder folder_;  // an empty machine hive
  // Paths the teardown still has to unregister.
  std::vector<std::u16string> registered_;
  DWORD dwHandles_ = 0;
};

TEST_F(ComDeviceTest, CreateInstanceErrors) {
  void* p = reinterpret_cast<void*>(1);
  const CLSID other = {0x12345678, 0, 0, {0, 0, 0, 0, 0, 0, 0, 1}};
  // No object lives at this address, so the aggregation case also relies on the call being refused
  // before the outer pointer is used.
  IUnknown* pOuter = reinterpret_cast<IUnknown*>(8);
  struct Case {
    const char* what;
    const CLSID* pClsid;
    IUnknown* pOuter;
    DWORD dwContext;
    const IID* pIid;
    HRESULT hr;
  } cases[] = {
      {"another class", &other, nullptr, CLSCTX_INPROC_SERVER, &IID_IUnknown, REGDB_E_CLASSNOTREG},
      {"out of process", &CLSID_SystemDeviceEnum, nullptr, CLSCTX_LOCAL_SERVER, &IID_IUnknown,
       REGDB_E_CLASSNOTREG},
      {"aggregation", &CLSID_SystemDeviceEnum, pOuter, CLSCTX_INPROC_SERVER, &IID_IUnknown,
       CLASS_E_NOAGGREGATION},
      {"interface it lacks", &CLSID_SystemDeviceEnum, nullptr, CLSCTX_INPROC_SERVER,
       &IID_IPropertyBag, E_NOINTERFACE},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Set again for every case, because the previous call has left p null.
    p = reinterpret_cast<void*>(1);
    EXPECT_EQ(CoCreateInstance(*c.pClsid, c.pOuter, c.dwContext, *c.pIid, &p), c.hr);
    EXPECT_EQ(p, nullptr);
  }
  // Without an output pointer there is nowhere to store a result, so this is an error even for a
  // class and interface that exist.
  EXPECT_EQ(CoCreateInstance(CLSID_SystemDeviceEnum, nullptr, CLSCTX_INPROC_SERVER, IID_IUnknown,
                             nullptr),
            E_POINTER);
}

TEST_F(ComDeviceTest, VideoInputsWithNoneOneAndTwoCameras) {
  HRESULT hr;
  // S_FALSE counts as success for SUCCEEDED, so a caller has to compare with S_OK or check the
  // pointer before using the enumerator.
  EXPECT_EQ(VideoInputs(&hr), nullptr);
  EXPECT_EQ(hr, S_FALSE) << "an empty category";

  Register(u"\\\\?\\com#first", u"First camera");
  IEnumMoniker* pEnum = VideoInputs(&hr);
  ASSERT_EQ(hr, S_OK);
  ASSERT_NE(pEnum, nullptr);
  ASSERT_EQ(pEnum->Reset(), S_OK);
  IMoniker* pMoniker = nullptr;
  ASSERT_EQ(pEnum->Next(1, &pMoniker, nullptr), S_OK);
  EXPECT_EQ(ReadProperty(pMoniker, u"DevicePath"), u"\\\\?\\com#first");
  EXPECT_EQ(ReadProperty(pMoniker, u"FriendlyName"), u"First camera");
  EXPECT_EQ(pMoniker->Release(), 0u);
  // Neither start value is a valid outcome: at the end of the list the call has to write 0 to n
  // itself.
  ULONG n = 7;
  pMoniker = reinterpret_cast<IMoniker*>(1);
  EXPECT_EQ(pEnum->Next(1, &pMoniker, &n), S_FALSE);
  EXPECT_EQ(n, 0u);
  EXPECT_EQ(pEnum->Release(), 0u);

  Register(u"\\\\?\\com#second", u"Second camera");
  pEnum = VideoInputs(&hr);
  ASSERT_NE(pEnum, nullptr);
  IMoniker* two[3] = {};
  // The refused call must not move the position, since the next call still has to deliver both
  // cameras.
  EXPECT_EQ(pEnum->Next(3, two, nullptr), E_INVALIDARG) << "a count above 1 needs pceltFetched";
  // Three are requested and two exist, so the result is S_FALSE with n = 2. The fetched monikers
  // are valid and have to be released despite that result.
  EXPECT_EQ(pEnum->Next(3, two, &n), S_FALSE);
  ASSERT_EQ(n, 2u);
  EXPECT_EQ(ReadProperty(two[0], u"DevicePath"), u"\\\\?\\com#first");
  EXPECT_EQ(ReadProperty(two[1], u"FriendlyName"), u"Second camera");
  EXPECT_EQ(two[0]->IsEqual(two[1]), S_FALSE);
  EXPECT_EQ(two[0]->IsEqual(two[0]), S_OK);
  two[0]->Release();
  two[1]->Release();

  // Skip, Reset and Clone keep their own positions.
  EXPECT_EQ(pEnum->Reset(), S_OK);
  // The position is now 1 and the clone copies it. Skipping 5 more takes the original past the
  // end, while the clone still delivers the second camera.
  EXPECT_EQ(pEnum->Skip(1), S_OK);
  IEnumMoniker* pClone = nullptr;
  ASSERT_EQ(pEnum->Clone(&pClone), S_OK);
  EXPECT_EQ(pEnum->Skip(5), S_FALSE);
  ASSERT_EQ(pClone->Next(1, &pMoniker, nullptr), S_OK);
  EXPECT_EQ(ReadProperty(pMoniker, u"DevicePath"), u"\\\\?\\com#second");
  pMoniker->Release();
  EXPECT_EQ(pClone->Release(), 0u);
  EXPECT_EQ(pEnum->Release(), 0u);
}

TEST_F(ComDeviceTest, PropertyBag) {
  Register(u"\\\\?\\com#bag", u"Bag camera");
  HRESULT hr;
  IEnumMoniker* pEnum = VideoInputs(&hr);
  ASSERT_NE(pEnum, nullptr);
  IMoniker* pMoniker = nullptr;
  ASSERT_EQ(pEnum->Next(1, &pMoniker, nullptr), S_OK);
  // The moniker is used after its enumerator is gone, so it must not depend on it.
  pEnum->Release();
  EXPECT_EQ(ReadProperty(pMoniker, u"devicepath"), u"\\\\?\\com#bag") << "names ignore case";

  IPropertyBag* pBag = nullptr;
  void* pOther = reinterpret_cast<void*>(1);
  // The filter interface is available through BindToObject only; asking for it as storage fails
  // and clears the pointer.
  EXPECT_EQ(pMoniker->BindToStorage(nullptr, nullptr, IID_IBaseFilter, &pOther), E_NOINTERFACE);
  EXPECT_EQ(pOther, nullptr);
  ASSERT_EQ(
      pMoniker->BindToStorage(nullptr, nullptr, IID_IPropertyBag, reinterpret_cast<void**>(&pBag)),
      S_OK);
  VARIANT v;
  VariantInit(&v);
  // A property the bag lacks gives a file-not-found result and leaves the variant empty.
  EXPECT_EQ(pBag->Read(u"CLSID", &v, nullptr), HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND));
  EXPECT_EQ(v.vt, VT_EMPTY);
  // The type set on entry is the type the caller wants. The name is a string and is not converted
  // to an integer.
  v.vt = VT_I4;
  v.u.lVal = 5;
  EXPECT_EQ(pBag->Read(u"FriendlyName", &v, nullptr), DISP_E_TYPEMISMATCH);
  EXPECT_EQ(pBag->Read(u"FriendlyName", nullptr, nullptr), E_POINTER);
  // VariantInit frees nothing, which is fine here because an integer variant owns no memory.
  VariantInit(&v);
  EXPECT_EQ(pBag->Write(u"FriendlyName", &v), E_ACCESSDENIED);
  EXPECT_EQ(pBag->Release(), 0u);
  EXPECT_EQ(pMoniker->Release(), 0u);
}

TEST_F(ComDeviceTest, BstrAndVariant) {
  BSTR s = SysAllocString(u"DevicePath");
  ASSERT_NE(s, nullptr);
  // Ten characters of two bytes each make 20 bytes; the terminator is in neither length.
  EXPECT_EQ(SysStringLen(s), 10u);
  EXPECT_EQ(SysStringByteLen(s), 20u);
  EXPECT_EQ(s[10], 0) << "terminated";
  EXPECT_EQ(SysAllocString(nullptr), nullptr);
  // With no source text the length still comes from the count, here 3.
  BSTR z = SysAllocStringLen(nullptr, 3);
  ASSERT_NE(z, nullptr);
  EXPECT_EQ(SysStringLen(z), 3u);
  EXPECT_EQ(z[0], 0);
  SysFreeString(z);
  SysFreeString(nullptr);
  EXPECT_EQ(SysStringLen(nullptr), 0u);
  VARIANT v;
  VariantInit(&v);
  v.vt = VT_BSTR;
  // The variant takes ownership of s, so VariantClear frees it and the test must not free it
  // again.
  v.u.bstrVal = s;
  EXPECT_EQ(VariantClear(&v), S_OK);  // frees s (the sanitizers would see a leak)
  EXPECT_EQ(v.vt, VT_EMPTY);
  EXPECT_EQ(VariantClear(nullptr), E_INVALIDARG);
  // The header takes 8 bytes and the largest union member is two pointers: 8 + 8 = 16 on 32-bit, 8
  // + 16 = 24 on 64-bit.
  EXPECT_EQ(sizeof(VARIANT), sizeof(void*) == 4 ? 16u : 24u);
  EXPECT_EQ(ComHeaderFromC(), 0);
}

TEST_F(ComDeviceTest, FilterServesTheDriversTopologyAndProperties) {
  Register(u"\\\\?\\com#filter", u"Filter camera", u"nodes=3");
  IBaseFilter* pFilter = BindFilter(u"\\\\?\\com#filter");
  ASSERT_NE(pFilter, nullptr);
  EXPECT_EQ(TestDriver::Get().TakeLog(), Log{"create \\\\?\\com#filter|nodes=3"});

  IKsPropertySet* pSet = nullptr;
  IKsTopologyInfo* pTopology = nullptr;
  IKsControl* pControl = nullptr;
  ASSERT_EQ(pFilter->QueryInterface(IID_IKsPropertySet, reinterpret_cast<void**>(&pSet)), S_OK);
  ASSERT_EQ(pFilter->QueryInterface(IID_IKsTopologyInfo, reinterpret_cast<void**>(&pTopology)),
            S_OK);
  ASSERT_EQ(pSet->QueryInterface(IID_IKsControl, reinterpret_cast<void**>(&pControl)), S_OK);
  IUnknown* pUnk1 = nullptr;
  IUnknown* pUnk2 = nullptr;
  // COM requires a query for IUnknown to give the same pointer from every interface of an object,
  // which is how two interfaces are recognised as one object.
  pControl->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(&pUnk1));
  pTopology->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(&pUnk2));
  EXPECT_EQ(pUnk1, pUnk2) << "one identity";
  EXPECT_EQ(pUnk1, static_cast<IUnknown*>(pFilter));
  pUnk1->Release();
  pUnk2->Release();

  DWORD nNodes = 0;
  EXPECT_EQ(pTopology->get_NumNodes(&nNodes), S_OK);
  EXPECT_EQ(nNodes, 3u);
  GUID type = {};
  // Three nodes have the indices 0 to 2, so 2 is the last valid one and 3 is refused.
  EXPECT_EQ(pTopology->get_NodeType(2, &type), S_OK);
  EXPECT_EQ(type.Data1, 0x4B540002u);
  EXPECT_EQ(pTopology->get_NodeType(3, &type), E_INVALIDARG);

  // A node property: KSP_NODE in, data out, the driver's byte count back.
  KSP_NODE node = {};
  // The data expected back is this field plus one: 41 gives 42 here, and the set with 100 gives
  // 101 further down.
  node.Property.Set.Data1 = 41;
  node.Property.Flags = KSPROPERTY_TYPE_GET | KSPROPERTY_TYPE_TOPOLOGY;
  node.NodeId = 1;
  DWORD data = 0;
  ULONG cb = 99;
  EXPECT_EQ(pControl->KsProperty(&node.Property, sizeof node, &data, sizeof data, &cb), S_OK);
  EXPECT_EQ(data, 42u);
  EXPECT_EQ(cb, 4u);
  // Refilled with a wrong value, so that the 4 below has to come from the size query and not from
  // the call before.
  cb = 99;
  EXPECT_EQ(pControl->KsProperty(&node.Property, sizeof node, nullptr, 0, &cb),
            HRESULT_FROM_WIN32(ERROR_MORE_DATA))
      << "a size query";
  EXPECT_EQ(cb, 4u);
  DWORD code = ERROR_SET_NOT_FOUND;
  EXPECT_EQ(pControl->KsMethod(reinterpret_cast<PKSMETHOD>(&node), sizeof node, &code, 4, &cb),
            HRESULT_FROM_WIN32(ERROR_INVALID_FUNCTION))
      << "the driver serves no methods";
  EXPECT_EQ(pControl->KsProperty(&node.Property, sizeof node, &data, 4, nullptr), E_POINTER);

  // IKsPropertySet: KSPROPERTY header first, then the instance data.
  const GUID set = {100, 0, 0, {}};
  DWORD cbGot = 0;
  // The caller passes only set and id; the filter builds the property header, and the same
  // plus-one answer shows that the set reached the driver.
  EXPECT_EQ(pSet->Get(set, 7, nullptr, 0, &data, sizeof data, &cbGot), S_OK);
  EXPECT_EQ(data, 101u);
  EXPECT_EQ(cbGot, 4u);
  EXPECT_EQ(pSet->Set(set, 7, nullptr, 0, &data, sizeof data), S_OK);

  FILTER_INFO info;
  EXPECT_EQ(pFilter->QueryFilterInfo(&info), S_OK);
  EXPECT_EQ(std::u16string(info.achName), u"Filter camera");
  // The filter was never added to a graph, so there is no graph reference to release.
  EXPECT_EQ(info.pGraph, nullptr);

  // Unplugged while bound: the filter's requests fail as the device's do.
  ASSERT_TRUE(MvfxRtUnregisterDevice(u"\\\\?\\com#filter"));
  registered_.clear();
  EXPECT_EQ(pControl->KsProperty(&node.Property, sizeof node, &data, sizeof data, &cb),
            HRESULT_FROM_WIN32(ERROR_DEVICE_REMOVED));
  // Unlike KsProperty, the node count reports a removed device as success with 0 nodes, so success
  // alone does not mean the device is there.
  EXPECT_EQ(pTopology->get_NumNodes(&nNodes), S_OK);
  EXPECT_EQ(nNodes, 0u);

  // BindFilter returned one reference and three queries added one each, so the count falls from 4
  // through 3, 2 and 1 to 0.
  EXPECT_EQ(pControl->Release(), 3u);
  EXPECT_EQ(pTopology->Release(), 2u);
  EXPECT_EQ(pSet->Release(), 1u);
  // Unregistering has not destroyed the device while the filter is alive; the driver hears of it
  // only after the last release.
  EXPECT_EQ(TestDriver::Get().TakeLog(), Log{});
  EXPECT_EQ(pFilter->Release(), 0u);
  EXPECT_EQ(TestDriver::Get().TakeLog(),
            (Log{"last \\\\?\\com#filter", "destroy \\\\?\\com#filter"}))
      << "the filter's device handle was the last one";
}

TEST_F(ComDeviceTest, BindingACameraThatWentAway) {
  Register(u"\\\\?\\com#gone", u"Gone camera");
  HRESULT hr;
  IEnumMoniker* pEnum = VideoInputs(&hr);
  ASSERT_NE(pEnum, nullptr);
  IMoniker* pMoniker = nullptr;
  ASSERT_EQ(pEnum->Next(1, &pMoniker, nullptr), S_OK);
  pEnum->Release();
  // The moniker was fetched while the camera existed. Binding looks the device up again and fails,
  // while the property read below still works.
  ASSERT_TRUE(MvfxRtUnregisterDevice(u"\\\\?\\com#gone"));
  registered_.clear();
  void* p = reinterpret_cast<void*>(1);
  EXPECT_EQ(pMoniker->BindToObject(nullptr, nullptr, IID_IBaseFilter, &p),
            HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND));
  EXPECT_EQ(p, nullptr);
  EXPECT_EQ(ReadProperty(pMoniker, u"FriendlyName"), u"Gone camera")
      << "the bag holds what the enumeration saw";
  pMoniker->Release();
}

}  // namespace
