// The capture-device lookup over the system's COM: CoCreateInstance of the
// system device enumerator as the core calls it (MvfxRtCoCreateInstance)
// against the system's own (CoCreateInstance itself, which this test reaches
// directly). The video input category lists a camera registered in the
// process, then one of the machine hive, then whatever the system lists
// (here a filter registered in the category with the system's filter mapper);
// the monikers' bags, binding to the capture filter, requests and topology
// through the seam's driver; every other category and class is the system's.
// Every test ends with no lookup object and no seam device alive.
#define MVFXRT_SYSTEM_CALLS 1  // CoCreateInstance is the system's here
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <thread>
#include <vector>

#include "mvfxrt/drvmodule.h"
#include "mvfxrt/win32.h"

namespace {

constexpr WCHAR kRegistered[] = L"\\\\?\\mvfx#com#registered";
constexpr WCHAR kHive[] = L"\\\\?\\mvfx#com#hive";
constexpr WCHAR kHiveKey[] = L"SOFTWARE\\Morvanta Tech\\Devices\\##?#mvfx#com#hive";
constexpr WCHAR kSystemName[] = L"mvfx system-listed camera";
// The class of the filter that the test registers in the system's category.
constexpr CLSID kSystemFilter = {0x6D766678, 0x0C0A, 0x4E11, {0x9A, 0x01, 0, 0, 0, 0, 0, 0x01}};

using Names = std::vector<std::wstring>;

// For the untyped out parameter of COM calls. Nothing checks that T fits the IID passed beside it,
// so the two must be kept in step by hand.
template <typename T>
void** Out(T** pp) {
  return reinterpret_cast<void**>(pp);
}

// A moniker's bag property, or "<none>".
std::wstring Property(IMoniker* pMoniker, const WCHAR* pszName) {
  // The two failure texts differ, so a failed comparison shows whether the bag or the property was
  // missing.
  IPropertyBag* pBag = nullptr;
  if (FAILED(pMoniker->BindToStorage(nullptr, nullptr, IID_IPropertyBag, Out(&pBag))))
    return L"<no bag>";
  VARIANT v;
  // An empty variant leaves the type to the bag. A type set beforehand asks for a conversion,
  // which PropertyBagOfARuntimeCamera uses to provoke an error.
  VariantInit(&v);
  std::wstring out = L"<none>";
  if (SUCCEEDED(pBag->Read(pszName, &v, nullptr)) && V_VT(&v) == VT_BSTR)
    out.assign(V_BSTR(&v), SysStringLen(V_BSTR(&v)));
  // Frees the BSTR, so the text has to be copied out before this.
  VariantClear(&v);
  pBag->Release();
  return out;
}

// The friendly names the enumerator lists from where it is, one at a time.
Names Drain(IEnumMoniker* pEnum) {
  Names names;
  IMoniker* pMoniker = nullptr;
  // The null count is allowed because one item is asked for; a larger request would need it. The
  // loop stops at the first result other than S_OK and leaves the enumerator at its end, still
  // owned by the caller.
  while (pEnum->Next(1, &pMoniker, nullptr) == S_OK) {
    names.push_back(Property(pMoniker, L"FriendlyName"));
    pMoniker->Release();
  }
  return names;
}

// The driver is loaded once for the suite, while COM, both cameras and the system's filter are set
// up anew for each test and removed after it. Tests may remove some of these themselves, since
// TearDown ignores the results of its own removals.
class ComLookup : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // The module is not freed again, so the table in pOps_ and the counter function stay valid for
    // all tests of the suite.
    HMODULE h = LoadLibraryW(L"WinSeamDriver.dll");
    ASSERT_NE(h, nullptr);
    // The step through an integer avoids the compiler's warning about a cast between unlike
    // function types.
    auto get = reinterpret_cast<const MvfxDriverOps*(WINAPI*)(void)>(
        reinterpret_cast<ULONG_PTR>(GetProcAddress(h, MVFX_DRIVER_GET_OPS_NAME)));
    pfnCounts_ = reinterpret_cast<void(WINAPI*)(LONG*, LONG*, LONG*)>(
        reinterpret_cast<ULONG_PTR>(GetProcAddress(h, "SeamDriverCounts")));
    ASSERT_NE(get, nullptr);
    ASSERT_NE(pfnCounts_, nullptr);
    pOps_ = get();
  }
  // The driver's last-handle notifications so far.
  static LONG LastHandles() {
    // The count runs on across tests and cameras, so only the difference between two readings
    // means anything.
    LONG nCreated, nDestroyed, nLast;
    pfnCounts_(&nCreated, &nDestroyed, &nLast);
    return nLast;
  }
  void SetUp() override {
    // S_OK and not S_FALSE: the thread must not have COM initialised already, which would mean
    // that an earlier test left its CoInitializeEx unbalanced.
    ASSERT_EQ(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED), S_OK);
    // The nodes=3 parameter is what the topology test later expects from this camera. The hive
    // camera gets no parameters and is expected to have no nodes.
    ASSERT_TRUE(MvfxRtRegisterDevice(kRegistered, L"Registered camera", pOps_, L"nodes=3"));
    HKEY hKey = nullptr;
    ASSERT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, kHiveKey, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr,
                              &hKey, nullptr),
              ERROR_SUCCESS);
    SetText(hKey, L"DevicePath", kHive);
    SetText(hKey, L"FriendlyName", L"Hive camera");
    // The same DLL that SetUpTestSuite loads, so its handle counters cover both cameras.
    SetText(hKey, L"Driver", L"WinSeamDriver.dll");
    RegCloseKey(hKey);
    RegisterSystemFilter();
  }
  void TearDown() override {
    // The result is ignored here and for the two removals below, because a test may have
    // unregistered the camera, the key or the filter already.
    MvfxRtUnregisterDevice(kRegistered);
    RegDeleteTreeW(HKEY_LOCAL_MACHINE, L"SOFTWARE\\Morvanta Tech\\Devices");
    // Null when SetUp stopped before the mapper was made.
    if (pMapper_) {
      pMapper_->UnregisterFilter(&CLSID_VideoInputDeviceCategory, kSystemName, kSystemFilter);
      pMapper_->Release();
    }
    // Checked last of the releases but before COM goes: anything still counted here was leaked by
    // the test body.
    EXPECT_EQ(MvfxRtComLiveObjects(), 0u) << "every lookup object was released";
    // Balances the CoInitializeEx of SetUp. COM objects of this thread must be released before it,
    // as it may unload the DLLs that hold their code.
    CoUninitialize();
  }
  static void SetText(HKEY hKey, const WCHAR* pszName, const WCHAR* pszValue) {
    // The size is in bytes and includes the terminating null: "Hive camera" has 11 characters, so
    // 12 times 2 gives 24 bytes.
    ASSERT_EQ(RegSetValueExW(hKey, pszName, 0, REG_SZ, reinterpret_cast<const BYTE*>(pszValue),
                             static_cast<DWORD>((wcslen(pszValue) + 1) * sizeof(WCHAR))),
              ERROR_SUCCESS);
  }
  // A filter in the system's video input category, as a capture driver's
  // installer registers one.
  void RegisterSystemFilter() {
    // The mapper is kept until TearDown, which needs it to take the filter out of the category
    // again.
    ASSERT_EQ(CoCreateInstance(CLSID_FilterMapper2, nullptr, CLSCTX_INPROC_SERVER,
                               IID_IFilterMapper2, Out(&pMapper_)),
              S_OK);
    // The zeroed structure describes a filter without pins, which is enough for an entry that the
    // tests only list and never bind.
    REGFILTER2 rf = {};
    rf.dwVersion = 1;
    // Keeps the filter graph manager from trying this entry when it connects pins by itself.
    rf.dwMerit = MERIT_DO_NOT_USE;
    // The second name is the instance within the category; UnregisterFilter must be given the same
    // one to find the entry.
    ASSERT_EQ(pMapper_->RegisterFilter(kSystemFilter, kSystemName, nullptr,
                                       &CLSID_VideoInputDeviceCategory, kSystemName, &rf),
              S_OK);
  }

  // The class enumerator of a category from the runtime's device enumerator
  // (bRuntime) or the system's; null for S_FALSE, with the result in *phr.
  static IEnumMoniker* Category(bool bRuntime, REFCLSID category, HRESULT* phr) {
    // Both paths differ only in the function that creates the device enumerator, so that any
    // difference in the lists comes from there.
    ICreateDevEnum* pDevEnum = nullptr;
    HRESULT hr = bRuntime
                     ? MvfxRtCoCreateInstance(CLSID_SystemDeviceEnum, nullptr, CLSCTX_INPROC_SERVER,
                                              IID_ICreateDevEnum, Out(&pDevEnum))
                     : CoCreateInstance(CLSID_SystemDeviceEnum, nullptr, CLSCTX_INPROC_SERVER,
                                        IID_ICreateDevEnum, Out(&pDevEnum));
    // EXPECT rather than ASSERT, since a fatal assertion can only stand in a function that returns
    // void. The null check below does the early return, and then *phr keeps what the caller put in
    // it.
    EXPECT_EQ(hr, S_OK);
    if (pDevEnum == nullptr) return nullptr;
    IEnumMoniker* pEnum = nullptr;
    *phr = pDevEnum->CreateClassEnumerator(category, &pEnum, 0);
    // The class enumerator has a reference of its own and outlives the device enumerator.
    pDevEnum->Release();
    return pEnum;
  }
  static Names CategoryNames(bool bRuntime, REFCLSID category, HRESULT* phr) {
    IEnumMoniker* pEnum = Category(bRuntime, category, phr);
    // An empty list therefore stands for an empty category as well as for a failure; the caller
    // tells them apart by *phr.
    if (pEnum == nullptr) return {};
    Names names = Drain(pEnum);
    pEnum->Release();
    return names;
  }

  // Binds the runtime's moniker whose DevicePath is path.
  static IBaseFilter* Bind(const WCHAR* pszPath, HRESULT* phr) {
    // The result of the enumeration stays local. What the caller gets in *phr is E_FAIL when no
    // moniker has the path, and otherwise the result of BindToObject.
    HRESULT hr;
    IEnumMoniker* pEnum = Category(true, CLSID_VideoInputDeviceCategory, &hr);
    *phr = E_FAIL;
    if (pEnum == nullptr) return nullptr;
    IBaseFilter* pFilter = nullptr;
    IMoniker* pMoniker = nullptr;
    // Stops as soon as a filter is bound. The other monikers are released unbound, and the filter
    // returned belongs to the caller.
    while (pFilter == nullptr && pEnum->Next(1, &pMoniker, nullptr) == S_OK) {
      if (Property(pMoniker, L"DevicePath") == pszPath)
        *phr = pMoniker->BindToObject(nullptr, nullptr, IID_IBaseFilter, Out(&pFilter));
      pMoniker->Release();
    }
    pEnum->Release();
    return pFilter;
  }

  // Set once in SetUpTestSuite and shared by all tests; pMapper_ below belongs to a single test.
  static const MvfxDriverOps* pOps_;
  static void(WINAPI* pfnCounts_)(LONG*, LONG*, LONG*);
  IFilterMapper2* pMapper_ = nullptr;
};

const MvfxDriverOps* ComLookup::pOps_ = nullptr;
void(WINAPI* ComLookup::pfnCounts_)(LONG*, LONG*, LONG*) = nullptr;

TEST_F(ComLookup, VideoInputsAreTheRuntimesCamerasThenTheSystems) {
  HRESULT hrSystem = E_FAIL, hr = E_FAIL;
  // The system's list is read at run time and not written down, because the machine may have
  // capture devices of its own.
  Names system = CategoryNames(false, CLSID_VideoInputDeviceCategory, &hrSystem);
  ASSERT_EQ(hrSystem, S_OK);
  // Makes sure that the system has at least one entry, without which the steps across the border
  // between the two lists would test nothing.
  ASSERT_EQ(std::count(system.begin(), system.end(), kSystemName), 1)
      << "the system lists the filter registered in its category";
  Names expected = {L"Registered camera", L"Hive camera"};
  expected.insert(expected.end(), system.begin(), system.end());
  EXPECT_EQ(CategoryNames(true, CLSID_VideoInputDeviceCategory, &hr), expected);
  EXPECT_EQ(hr, S_OK);

  // One enumerator across the two: counts that straddle them, Skip, Reset
  // and Clone.
  IEnumMoniker* pEnum = Category(true, CLSID_VideoInputDeviceCategory, &hr);
  ASSERT_NE(pEnum, nullptr);
  IMoniker* three[3] = {};
  ULONG n = 0;
  // Two cameras of the runtime and the first of the system's in a single call, so the request has
  // to be filled from both sources.
  ASSERT_EQ(pEnum->Next(3, three, &n), S_OK);
  ASSERT_EQ(n, 3u);
  EXPECT_EQ(Property(three[0], L"DevicePath"), kRegistered);
  EXPECT_EQ(Property(three[1], L"DevicePath"), kHive);
  EXPECT_EQ(Property(three[2], L"FriendlyName"), expected[2]);
  for (IMoniker* p : three) p->Release();
  // Goes on at the fourth entry; the list is empty if the system has only the one filter.
  EXPECT_EQ(Drain(pEnum), Names(expected.begin() + 3, expected.end()));
  IMoniker* pMore = nullptr;
  // An enumerator at its end must stay there and report a count of zero.
  EXPECT_EQ(pEnum->Next(1, &pMore, &n), S_FALSE);
  EXPECT_EQ(n, 0u);

  // The positions from here: Reset goes to 0, Skip(1) to the hive camera at 1, where the first
  // clone is taken, and Skip(2) to 3, past the first system entry, where the second is taken.
  ASSERT_EQ(pEnum->Reset(), S_OK);
  EXPECT_EQ(pEnum->Skip(1), S_OK);
  IEnumMoniker* pAtHive = nullptr;
  ASSERT_EQ(pEnum->Clone(&pAtHive), S_OK);
  EXPECT_EQ(pEnum->Skip(2), S_OK) << "into the system's";
  IEnumMoniker* pInSystem = nullptr;
  ASSERT_EQ(pEnum->Clone(&pInSystem), S_OK);
  // Each clone starts where it was taken and moves by itself: draining this one must not shift the
  // other or the original.
  EXPECT_EQ(Drain(pAtHive), Names(expected.begin() + 1, expected.end()));
  EXPECT_EQ(Drain(pInSystem), Names(expected.begin() + 3, expected.end()));
  // The original still stands at 3, so skipping the full length of the list must run out of
  // entries.
  EXPECT_EQ(pEnum->Skip(static_cast<ULONG>(expected.size())), S_FALSE) << "past the end";
  ASSERT_EQ(pEnum->Reset(), S_OK);
  EXPECT_EQ(Drain(pEnum), expected) << "Reset starts both over";
  pAtHive->Release();
  pInSystem->Release();
  // Zero means that nothing else holds on to the enumerator; the clones are gone by now.
  EXPECT_EQ(pEnum->Release(), 0u);
}

TEST_F(ComLookup, TheRuntimesCamerasWhenTheSystemListsNone) {
  // Takes away the entry made by SetUp. The system may still list real devices, so the expected
  // list is again built from what it returns.
  ASSERT_EQ(pMapper_->UnregisterFilter(&CLSID_VideoInputDeviceCategory, kSystemName, kSystemFilter),
            S_OK);
  HRESULT hrSystem = E_FAIL, hr = E_FAIL;
  Names system = CategoryNames(false, CLSID_VideoInputDeviceCategory, &hrSystem);
  Names expected = {L"Registered camera", L"Hive camera"};
  expected.insert(expected.end(), system.begin(), system.end());
  EXPECT_EQ(CategoryNames(true, CLSID_VideoInputDeviceCategory, &hr), expected);
  EXPECT_EQ(hr, S_OK);

  // Without cameras of the runtime's the answer is the system's.
  ASSERT_TRUE(MvfxRtUnregisterDevice(kRegistered));
  // With the registered camera gone as well, this removes the last one the runtime could add.
  ASSERT_EQ(RegDeleteTreeW(HKEY_LOCAL_MACHINE, L"SOFTWARE\\Morvanta Tech\\Devices"), ERROR_SUCCESS);
  EXPECT_EQ(CategoryNames(true, CLSID_VideoInputDeviceCategory, &hr), system);
  // The result code has to match too, not just the names: for an empty category the system answers
  // S_FALSE without an enumerator, and the runtime must not turn that into an empty list with
  // S_OK.
  EXPECT_EQ(hr, hrSystem);
}

TEST_F(ComLookup, PropertyBagOfARuntimeCamera) {
  HRESULT hr;
  IEnumMoniker* pEnum = Category(true, CLSID_VideoInputDeviceCategory, &hr);
  ASSERT_NE(pEnum, nullptr);
  IMoniker* pMoniker = nullptr;
  // The registered camera comes first in the order, so one step is enough to reach it.
  ASSERT_EQ(pEnum->Next(1, &pMoniker, nullptr), S_OK);
  // Released early on purpose of the check: the moniker has to work without the enumerator it came
  // from.
  pEnum->Release();
  EXPECT_EQ(Property(pMoniker, L"devicepath"), kRegistered) << "names ignore letter case";
  EXPECT_EQ(Property(pMoniker, L"FriendlyName"), L"Registered camera");

  IPropertyBag* pBag = nullptr;
  ASSERT_EQ(pMoniker->BindToStorage(nullptr, nullptr, IID_IPropertyBag, Out(&pBag)), S_OK);
  VARIANT v;
  VariantInit(&v);
  // A runtime camera has no CLSID property, and a missing property is reported as a file not
  // found.
  EXPECT_EQ(pBag->Read(L"CLSID", &v, nullptr), HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND));
  // A type set in advance asks for the value as an integer, and a name cannot be given as one.
  V_VT(&v) = VT_I4;
  EXPECT_EQ(pBag->Read(L"FriendlyName", &v, nullptr), DISP_E_TYPEMISMATCH);
  VariantInit(&v);
  EXPECT_EQ(pBag->Write(L"FriendlyName", &v), E_ACCESSDENIED);
  pBag->Release();

  LPOLESTR pszName = nullptr;
  ASSERT_EQ(pMoniker->GetDisplayName(nullptr, nullptr, &pszName), S_OK);
  // The display name is the prefix followed by the device path, unchanged.
  EXPECT_EQ(std::wstring(pszName), std::wstring(L"@device:pnp:") + kRegistered);
  // GetDisplayName hands over a string from the COM task allocator, which the caller must free.
  CoTaskMemFree(pszName);
  EXPECT_EQ(pMoniker->Release(), 0u);
}

TEST_F(ComLookup, FiltersOfBothCamerasReachTheirDriver) {
  struct Case {
    const WCHAR* pszPath;
    const WCHAR* pszName;
    DWORD nNodes;
  } cases[] = {{kRegistered, L"Registered camera", 3}, {kHive, L"Hive camera", 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::PrintToString(std::wstring(c.pszPath)));
    // Read anew for each camera, as the one before has already raised the count.
    LONG nLastHandles = LastHandles();
    HRESULT hr = E_FAIL;
    IBaseFilter* pFilter = Bind(c.pszPath, &hr);
    ASSERT_EQ(hr, S_OK);
    ASSERT_NE(pFilter, nullptr);
    // The filter has joined no graph, so QueryFilterInfo returns no graph pointer that would need
    // a release.
    FILTER_INFO info = {};
    EXPECT_EQ(pFilter->QueryFilterInfo(&info), S_OK);
    EXPECT_STREQ(info.achName, c.pszName);

    IKsControl* pControl = nullptr;
    IKsTopologyInfo* pTopology = nullptr;
    IKsPropertySet* pSet = nullptr;
    ASSERT_EQ(pFilter->QueryInterface(IID_IKsControl, Out(&pControl)), S_OK);
    ASSERT_EQ(pFilter->QueryInterface(IID_IKsTopologyInfo, Out(&pTopology)), S_OK);
    ASSERT_EQ(pFilter->QueryInterface(IID_IKsPropertySet, Out(&pSet)), S_OK);

    // A value that neither case expects, which shows that the 0 of the hive camera was really
    // written.
    DWORD nNodes = 99;
    EXPECT_EQ(pTopology->get_NumNodes(&nNodes), S_OK);
    EXPECT_EQ(nNodes, c.nNodes);
    GUID type = {};
    if (c.nNodes) {
      EXPECT_EQ(pTopology->get_NodeType(2, &type), S_OK);
      EXPECT_EQ(type.Data1, 0x4B540002u);
    }
    // The first number past the end: 3 for the registered camera, and 0 for the hive camera, which
    // has no nodes at all.
    EXPECT_EQ(pTopology->get_NodeType(c.nNodes, &type), E_INVALIDARG);

    // A node's property: KSP_NODE in, the driver's answer out.
    KSP_NODE node = {};
    node.Property.Id = 7;
    node.Property.Flags = KSPROPERTY_TYPE_GET | KSPROPERTY_TYPE_TOPOLOGY;
    // Sent for both cameras alike. The hive camera reports no nodes and must still give the same
    // answer, so the request has to reach the driver without a check of the node number against
    // the topology.
    node.NodeId = 2;
    DWORD dw = 0;
    ULONG cb = 0;
    // The pointer is to the KSPROPERTY at the front, but the length covers the whole KSP_NODE;
    // otherwise the node number would not be part of the request.
    EXPECT_EQ(pControl->KsProperty(&node.Property, sizeof node, &dw, sizeof dw, &cb), S_OK);
    EXPECT_EQ(dw, 208u);
    EXPECT_EQ(cb, 4u);
    cb = 0;
    EXPECT_EQ(pControl->KsProperty(&node.Property, sizeof node, nullptr, 0, &cb),
              HRESULT_FROM_WIN32(ERROR_MORE_DATA))
        << "a size query";
    EXPECT_EQ(cb, 4u);
    DWORD cbGot = 0;
    // The other interface to the same driver: here the set and the number are separate arguments
    // and no instance data goes with them.
    EXPECT_EQ(pSet->Get(GUID{}, 41, nullptr, 0, &dw, sizeof dw, &cbGot), S_OK);
    EXPECT_EQ(dw, 42u);
    EXPECT_EQ(cbGot, 4u);

    // These three share the filter's reference count, so they must go first for the last Release
    // below to reach zero.
    pSet->Release();
    pTopology->Release();
    pControl->Release();
    // Only pFilter is left at this point, and it alone must keep the device open.
    EXPECT_EQ(LastHandles(), nLastHandles) << "the filter holds its device handle";
    EXPECT_EQ(pFilter->Release(), 0u);
    EXPECT_EQ(LastHandles(), nLastHandles + 1) << "and closes it with its last reference";
  }
}

TEST_F(ComLookup, ACameraThatWentAwayDoesNotBind) {
  HRESULT hr;
  IEnumMoniker* pEnum = Category(true, CLSID_VideoInputDeviceCategory, &hr);
  ASSERT_NE(pEnum, nullptr);
  IMoniker* pMoniker = nullptr;
  ASSERT_EQ(pEnum->Next(1, &pMoniker, nullptr), S_OK);
  pEnum->Release();
  // The moniker was taken while the camera was there, so binding has to look the device up again
  // and cannot rely on what was listed.
  ASSERT_TRUE(MvfxRtUnregisterDevice(kRegistered));
  // A value that is not null and never used as a pointer; it shows that a failed bind clears the
  // out parameter.
  IBaseFilter* pFilter = reinterpret_cast<IBaseFilter*>(1);
  EXPECT_EQ(pMoniker->BindToObject(nullptr, nullptr, IID_IBaseFilter, Out(&pFilter)),
            HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND));
  EXPECT_EQ(pFilter, nullptr);
  pMoniker->Release();
}

TEST_F(ComLookup, OtherCategoriesAndClassesAreTheSystems) {
  // DirectShow's own filters, and a category nobody fills.
  const CLSID kEmpty = {0x6D766678, 0x0C0A, 0x4E11, {0x9A, 0x02, 0, 0, 0, 0, 0, 0x02}};
  // Two categories the system knows and one without entries, so that both kinds of answer, a list
  // and S_FALSE with no enumerator, are compared.
  for (const CLSID* pCategory :
       {&CLSID_LegacyAmFilterCategory, &CLSID_VideoCompressorCategory, &kEmpty}) {
    SCOPED_TRACE(pCategory->Data1);
    HRESULT hrSystem = E_FAIL, hr = E_FAIL;
    Names system = CategoryNames(false, *pCategory, &hrSystem);
    EXPECT_EQ(CategoryNames(true, *pCategory, &hr), system);
    EXPECT_EQ(hr, hrSystem);
    EXPECT_EQ(MvfxRtComLiveObjects(), 0u) << "the system's enumerator, not the runtime's";
  }
  HRESULT hrSystem = E_FAIL;
  // Guards the comparison above, which two empty lists would pass as well.
  EXPECT_FALSE(CategoryNames(false, CLSID_LegacyAmFilterCategory, &hrSystem).empty())
      << "the system lists its filters";

  // Another class is made by the system.
  IFilterMapper2* pMapper = nullptr;
  EXPECT_EQ(MvfxRtCoCreateInstance(CLSID_FilterMapper2, nullptr, CLSCTX_INPROC_SERVER,
                                   IID_IFilterMapper2, Out(&pMapper)),
            S_OK);
  ASSERT_NE(pMapper, nullptr);
  pMapper->Release();
}

TEST_F(ComLookup, TheSystemDecidesTheErrorsOfTheCall) {
  // Not a real object, only a pointer that is not null. The case relies on the class refusing
  // aggregation before anything is called through it. IID_IUnknown is asked for because COM
  // demands it when aggregating, which leaves the aggregation itself as the reason for the
  // failure.
  IUnknown* pOuter = reinterpret_cast<IUnknown*>(8);
  const CLSID kUnknown = {0x6D766678, 0x0C0A, 0x4E11, {0x9A, 0x03, 0, 0, 0, 0, 0, 0x03}};
  struct Case {
    const char* what;
    const CLSID* pClsid;
    IUnknown* pOuter;
    DWORD dwContext;
    const IID* pIid;
  } cases[] = {
      {"aggregation", &CLSID_SystemDeviceEnum, pOuter, CLSCTX_INPROC_SERVER, &IID_IUnknown},
      {"an interface it lacks", &CLSID_SystemDeviceEnum, nullptr, CLSCTX_INPROC_SERVER,
       &IID_IPropertyBag},
      {"an unknown class", &kUnknown, nullptr, CLSCTX_INPROC_SERVER, &IID_IUnknown},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    void* pSystem = reinterpret_cast<void*>(1);
    // Starts out not null, to prove that the runtime clears it on failure.
    void* pRuntime = reinterpret_cast<void*>(1);
    HRESULT hrSystem = CoCreateInstance(*c.pClsid, c.pOuter, c.dwContext, *c.pIid, &pSystem);
    // Each case must really fail on the system, or there would be no error to compare.
    ASSERT_TRUE(FAILED(hrSystem));
    EXPECT_EQ(MvfxRtCoCreateInstance(*c.pClsid, c.pOuter, c.dwContext, *c.pIid, &pRuntime),
              hrSystem);
    EXPECT_EQ(pRuntime, nullptr);
  }
  // A thread without COM.
  std::thread([] {
    void* pSystem = nullptr;
    void* pRuntime = reinterpret_cast<void*>(1);
    // COM is initialised per thread, and the single-threaded apartment of the test's own thread
    // does not extend to this one. A multithreaded apartment anywhere in the process would, and
    // the call would then not fail in this way.
    HRESULT hrSystem = CoCreateInstance(CLSID_SystemDeviceEnum, nullptr, CLSCTX_INPROC_SERVER,
                                        IID_ICreateDevEnum, &pSystem);
    EXPECT_EQ(hrSystem, CO_E_NOTINITIALIZED);
    EXPECT_EQ(MvfxRtCoCreateInstance(CLSID_SystemDeviceEnum, nullptr, CLSCTX_INPROC_SERVER,
                                     IID_ICreateDevEnum, &pRuntime),
              hrSystem);
    EXPECT_EQ(pRuntime, nullptr);
  }).join();
}

}  // namespace
