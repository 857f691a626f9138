// The system device enumerator and what it hands out: the class enumerator of
// the video input category over the cameras the runtime knows (registered
// ones, then the machine hive's, as MvfxRtEnumDevices lists them), a moniker
// per camera, its property bag ("DevicePath", "FriendlyName") and the capture
// filter that the camera's driver serves. Where the system has a device
// enumerator of its own (the Windows build), the video input category goes on
// with the system's monikers after the runtime's cameras, and every other
// category is the system's.
//
// The cameras come from com_backend.h, over the runtime's devices or over the
// Windows build's device seam. The category is read when the class enumerator
// is made: cameras added later need a new enumerator, as on Windows. A filter holds a device handle
// of its own, opened when the moniker is bound and closed with the filter's last reference;
// IKsControl and IKsPropertySet requests go to the driver as IOCTL_KS_PROPERTY (property record in,
// data out), the topology to the driver's optional node entries.
#include <string.h>

#include <atomic>
#include <memory>
#include <mutex>
#include <new>
#include <string>
#include <vector>

#include "common/devices/com_backend.h"
#include "common/devices/com_object.h"

namespace mvfxrt::com {

std::atomic<long>& LiveObjects() {
  static std::atomic<long> n{0};
  return n;
}

namespace {

using CameraList = std::shared_ptr<const std::vector<Camera>>;

HRESULT FromWin32(DWORD dwError) {
  return dwError == ERROR_SUCCESS ? S_OK : HRESULT_FROM_WIN32(dwError);
}

// ------------------------------------------------------------ property bag

class PropertyBag final : public ComObject<IPropertyBag> {
 public:
  explicit PropertyBag(const Camera& c) : camera_(c) {}

  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** ppv) override {
    const InterfaceEntry table[] = {{&IID_IUnknown, this}, {&IID_IPropertyBag, this}};
    return QueryTable(table, riid, ppv);
  }

  // The two names, letter case ignored, as VT_BSTR; a variant of another type
  // than VT_EMPTY or VT_BSTR is not converted.
  HRESULT STDMETHODCALLTYPE Read(LPCOLESTR pszPropName, VARIANT* pVar, IErrorLog*) override {
    if (pszPropName == nullptr || pVar == nullptr) return E_POINTER;
    const Text* pValue = nullptr;
    if (dev::CompareNoCase(pszPropName, WTEXT("DevicePath")) == 0)
      pValue = &camera_.path;
    else if (dev::CompareNoCase(pszPropName, WTEXT("FriendlyName")) == 0)
      pValue = &camera_.name;
    else
      return HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND);
    if (V_VT(pVar) != VT_EMPTY && V_VT(pVar) != VT_BSTR) return DISP_E_TYPEMISMATCH;
    BSTR s = SysAllocStringLen(pValue->data(), static_cast<UINT>(pValue->size()));
    if (s == nullptr) return E_OUTOFMEMORY;
    V_VT(pVar) = VT_BSTR;
    V_BSTR(pVar) = s;
    return S_OK;
  }
  // The bag describes what the runtime knows of the camera; it is not written.
  HRESULT STDMETHODCALLTYPE Write(LPCOLESTR, VARIANT*) override { return E_ACCESSDENIED; }

 private:
  ~PropertyBag() = default;
  LiveCount live_;
  const Camera camera_;
};

// ---------------------------------------------------------- capture filter

class CaptureFilter final
    : public ComObject<IBaseFilter, IKsPropertySet, IKsControl, IKsTopologyInfo> {
 public:
  CaptureFilter(const Camera& c, HANDLE hDevice) : camera_(c), hDevice_(hDevice) {}

  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** ppv) override {
    const InterfaceEntry table[] = {
        {&IID_IUnknown, static_cast<IBaseFilter*>(this)},
        {&IID_IPersist, static_cast<IBaseFilter*>(this)},
        {&IID_IMediaFilter, static_cast<IBaseFilter*>(this)},
        {&IID_IBaseFilter, static_cast<IBaseFilter*>(this)},
        {&IID_IKsPropertySet, static_cast<IKsPropertySet*>(this)},
        {&IID_IKsControl, static_cast<IKsControl*>(this)},
        {&IID_IKsTopologyInfo, static_cast<IKsTopologyInfo*>(this)},
    };
    return QueryTable(table, riid, ppv);
  }

  // IPersist / IMediaFilter: the state is recorded; the filter streams
  // nothing itself (frames come through the camera's own property set).
  HRESULT STDMETHODCALLTYPE GetClassID(CLSID* pClassID) override {
    if (pClassID == nullptr) return E_POINTER;
    *pClassID = CLSID_Proxy;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE Stop() override { return SetState(State_Stopped); }
  HRESULT STDMETHODCALLTYPE Pause() override { return SetState(State_Paused); }
  HRESULT STDMETHODCALLTYPE Run(REFERENCE_TIME) override { return SetState(State_Running); }
  HRESULT STDMETHODCALLTYPE GetState(DWORD, FILTER_STATE* pState) override {
    if (pState == nullptr) return E_POINTER;
    std::lock_guard<std::mutex> guard(lock_);
    *pState = state_;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE SetSyncSource(IReferenceClock*) override { return S_OK; }
  HRESULT STDMETHODCALLTYPE GetSyncSource(IReferenceClock** ppClock) override {
    if (ppClock == nullptr) return E_POINTER;
    *ppClock = nullptr;
    return S_OK;
  }

  // IBaseFilter: no pins; the name is the camera's friendly name.
  HRESULT STDMETHODCALLTYPE EnumPins(IEnumPins** ppEnum) override {
    if (ppEnum == nullptr) return E_POINTER;
    *ppEnum = nullptr;
    return E_NOTIMPL;
  }
  HRESULT STDMETHODCALLTYPE FindPin(LPCWSTR, IPin** ppPin) override {
    if (ppPin == nullptr) return E_POINTER;
    *ppPin = nullptr;
    return VFW_E_NOT_FOUND;
  }
  HRESULT STDMETHODCALLTYPE QueryFilterInfo(FILTER_INFO* pInfo) override {
    if (pInfo == nullptr) return E_POINTER;
    size_t n = camera_.name.size() < MAX_FILTER_NAME ? camera_.name.size() : MAX_FILTER_NAME - 1;
    memcpy(pInfo->achName, camera_.name.data(), n * sizeof(WCHAR));
    pInfo->achName[n] = 0;
    pInfo->pGraph = nullptr;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE JoinFilterGraph(IFilterGraph*, LPCWSTR) override { return S_OK; }
  HRESULT STDMETHODCALLTYPE QueryVendorInfo(LPWSTR* pVendorInfo) override {
    if (pVendorInfo == nullptr) return E_POINTER;
    *pVendorInfo = nullptr;
    return E_NOTIMPL;
  }

  // IKsControl: each request is one IOCTL_KS_PROPERTY (METHOD, ENABLE_EVENT;
  // DISABLE_EVENT for a null event) with the record as input and the data as
  // output. BytesReturned gets the driver's count, also with ERROR_MORE_DATA,
  // where it is the size the data needs.
  HRESULT STDMETHODCALLTYPE KsProperty(PKSPROPERTY Property, ULONG PropertyLength,
                                       LPVOID PropertyData, ULONG DataLength,
                                       ULONG* BytesReturned) override {
    if (Property == nullptr || PropertyLength < sizeof(KSPROPERTY)) return E_INVALIDARG;
    return Send(IOCTL_KS_PROPERTY, Property, PropertyLength, PropertyData, DataLength,
                BytesReturned);
  }
  HRESULT STDMETHODCALLTYPE KsMethod(PKSMETHOD Method, ULONG MethodLength, LPVOID MethodData,
                                     ULONG DataLength, ULONG* BytesReturned) override {
    if (Method == nullptr || MethodLength < sizeof(KSMETHOD)) return E_INVALIDARG;
    return Send(IOCTL_KS_METHOD, Method, MethodLength, MethodData, DataLength, BytesReturned);
  }
  HRESULT STDMETHODCALLTYPE KsEvent(PKSEVENT Event, ULONG EventLength, LPVOID EventData,
                                    ULONG DataLength, ULONG* BytesReturned) override {
    if (Event == nullptr)
      return Send(IOCTL_KS_DISABLE_EVENT, EventData, DataLength, nullptr, 0, BytesReturned);
    if (EventLength < sizeof(KSEVENT)) return E_INVALIDARG;
    return Send(IOCTL_KS_ENABLE_EVENT, Event, EventLength, EventData, DataLength, BytesReturned);
  }

  // IKsPropertySet: the request is a KSPROPERTY header followed by the
  // instance data; the property data is the output.
  HRESULT STDMETHODCALLTYPE Set(REFGUID guidPropSet, DWORD dwPropID, LPVOID pInstanceData,
                                DWORD cbInstanceData, LPVOID pPropData, DWORD cbPropData) override {
    ULONG cb = 0;
    return SendProperty(guidPropSet, dwPropID, KSPROPERTY_TYPE_SET, pInstanceData, cbInstanceData,
                        pPropData, cbPropData, &cb);
  }
  HRESULT STDMETHODCALLTYPE Get(REFGUID guidPropSet, DWORD dwPropID, LPVOID pInstanceData,
                                DWORD cbInstanceData, LPVOID pPropData, DWORD cbPropData,
                                DWORD* pcbReturned) override {
    if (pcbReturned == nullptr) return E_POINTER;
    ULONG cb = 0;
    HRESULT hr = SendProperty(guidPropSet, dwPropID, KSPROPERTY_TYPE_GET, pInstanceData,
                              cbInstanceData, pPropData, cbPropData, &cb);
    *pcbReturned = cb;
    return hr;
  }
  // Asks the driver for the property's basic support; a driver that answers
  // without data supports getting and setting it.
  HRESULT STDMETHODCALLTYPE QuerySupported(REFGUID guidPropSet, DWORD dwPropID,
                                           DWORD* pTypeSupport) override {
    if (pTypeSupport == nullptr) return E_POINTER;
    DWORD dwSupport = 0;
    ULONG cb = 0;
    HRESULT hr = SendProperty(guidPropSet, dwPropID, KSPROPERTY_TYPE_BASICSUPPORT, nullptr, 0,
                              &dwSupport, sizeof dwSupport, &cb);
    if (FAILED(hr)) return hr;
    *pTypeSupport =
        cb >= sizeof dwSupport ? dwSupport : KSPROPERTY_SUPPORT_GET | KSPROPERTY_SUPPORT_SET;
    return S_OK;
  }

  // IKsTopologyInfo: nodes and their types from the driver; the filter
  // reports no categories, connections or node names.
  HRESULT STDMETHODCALLTYPE get_NumCategories(DWORD* pdw) override { return Zero(pdw); }
  HRESULT STDMETHODCALLTYPE get_Category(DWORD, GUID* pCategory) override {
    return pCategory ? E_INVALIDARG : E_POINTER;
  }
  HRESULT STDMETHODCALLTYPE get_NumConnections(DWORD* pdw) override { return Zero(pdw); }
  HRESULT STDMETHODCALLTYPE get_ConnectionInfo(DWORD, KSTOPOLOGY_CONNECTION* p) override {
    return p ? E_INVALIDARG : E_POINTER;
  }
  HRESULT STDMETHODCALLTYPE get_NodeName(DWORD, WCHAR*, DWORD, DWORD* pdwNameLen) override {
    if (pdwNameLen) *pdwNameLen = 0;
    return E_NOTIMPL;
  }
  HRESULT STDMETHODCALLTYPE get_NumNodes(DWORD* pdwNumNodes) override {
    if (pdwNumNodes == nullptr) return E_POINTER;
    *pdwNumNodes = dev::NodeCount(hDevice_);
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_NodeType(DWORD dwNodeId, GUID* pNodeType) override {
    if (pNodeType == nullptr) return E_POINTER;
    return dev::NodeType(hDevice_, dwNodeId, pNodeType) ? S_OK : E_INVALIDARG;
  }
  HRESULT STDMETHODCALLTYPE CreateNodeInstance(DWORD, REFIID, void** ppvObject) override {
    if (ppvObject == nullptr) return E_POINTER;
    *ppvObject = nullptr;
    return E_NOTIMPL;
  }

 private:
  ~CaptureFilter() { dev::CloseCamera(hDevice_); }

  HRESULT SetState(FILTER_STATE s) {
    std::lock_guard<std::mutex> guard(lock_);
    state_ = s;
    return S_OK;
  }
  static HRESULT Zero(DWORD* pdw) {
    if (pdw == nullptr) return E_POINTER;
    *pdw = 0;
    return S_OK;
  }

  HRESULT Send(DWORD dwCode, void* pIn, ULONG cbIn, void* pOut, ULONG cbOut, ULONG* pcbReturned) {
    if (pcbReturned == nullptr) return E_POINTER;
    *pcbReturned = 0;
    if ((pOut == nullptr && cbOut != 0) || (pIn == nullptr && cbIn != 0)) return E_POINTER;
    DWORD cb = 0;
    DWORD dwError = dev::ControlCamera(hDevice_, dwCode, pIn, cbIn, pOut, cbOut, &cb);
    *pcbReturned = cb;
    return FromWin32(dwError);
  }

  HRESULT SendProperty(REFGUID set, DWORD dwId, DWORD dwFlags, void* pInstance, DWORD cbInstance,
                       void* pData, DWORD cbData, ULONG* pcbReturned) {
    if (pInstance == nullptr && cbInstance != 0) return E_POINTER;
    if (cbInstance > 0x10000) return E_INVALIDARG;
    std::vector<BYTE> request;
    try {
      request.resize(sizeof(KSPROPERTY) + cbInstance);
    } catch (const std::bad_alloc&) {
      return E_OUTOFMEMORY;
    }
    KSPROPERTY header = {set, dwId, dwFlags};
    memcpy(request.data(), &header, sizeof header);
    if (cbInstance) memcpy(request.data() + sizeof header, pInstance, cbInstance);
    return Send(IOCTL_KS_PROPERTY, request.data(), static_cast<ULONG>(request.size()), pData,
                cbData, pcbReturned);
  }

  LiveCount live_;
  const Camera camera_;
  const HANDLE hDevice_;
  std::mutex lock_;
  FILTER_STATE state_ = State_Stopped;
};

// ------------------------------------------------------------------ moniker

class DeviceMoniker final : public ComObject<IMoniker> {
 public:
  explicit DeviceMoniker(const Camera& c) : camera_(c) {}

  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** ppv) override {
    const InterfaceEntry table[] = {{&IID_IUnknown, this},
                                    {&IID_IPersist, this},
                                    {&IID_IPersistStream, this},
                                    {&IID_IMoniker, this}};
    return QueryTable(table, riid, ppv);
  }

  HRESULT STDMETHODCALLTYPE GetClassID(CLSID* pClassID) override {
    if (pClassID == nullptr) return E_POINTER;
    *pClassID = CLSID_CDeviceMoniker;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE IsDirty() override { return S_FALSE; }
  HRESULT STDMETHODCALLTYPE Load(IStream*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE Save(IStream*, BOOL) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE GetSizeMax(ULARGE_INTEGER*) override { return E_NOTIMPL; }

  // The capture filter: opens the camera; a camera that does not open (gone,
  // or its driver refuses) fails with the open's error as an HRESULT.
  HRESULT STDMETHODCALLTYPE BindToObject(IBindCtx*, IMoniker*, REFIID riid, void** ppv) override {
    if (ppv == nullptr) return E_POINTER;
    *ppv = nullptr;
    HANDLE hDevice = nullptr;
    DWORD dwError = dev::OpenCamera(camera_.path, &hDevice);
    if (dwError != ERROR_SUCCESS) return HRESULT_FROM_WIN32(dwError);
    CaptureFilter* p = new (std::nothrow) CaptureFilter(camera_, hDevice);
    if (p == nullptr) {
      dev::CloseCamera(hDevice);
      return E_OUTOFMEMORY;
    }
    HRESULT hr = p->QueryInterface(riid, ppv);
    p->Release();
    return hr;
  }
  HRESULT STDMETHODCALLTYPE BindToStorage(IBindCtx*, IMoniker*, REFIID riid, void** ppv) override {
    if (ppv == nullptr) return E_POINTER;
    *ppv = nullptr;
    if (!IsEqualGUID(riid, IID_IPropertyBag)) return E_NOINTERFACE;
    PropertyBag* p = new (std::nothrow) PropertyBag(camera_);
    if (p == nullptr) return E_OUTOFMEMORY;
    *ppv = static_cast<IPropertyBag*>(p);
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE Reduce(IBindCtx*, DWORD, IMoniker**, IMoniker** ppmkReduced) override {
    if (ppmkReduced == nullptr) return E_POINTER;
    AddRef();
    *ppmkReduced = this;
    return MK_S_REDUCED_TO_SELF;
  }
  HRESULT STDMETHODCALLTYPE ComposeWith(IMoniker*, BOOL, IMoniker** ppmk) override {
    return NotProvided(ppmk);
  }
  HRESULT STDMETHODCALLTYPE Enum(BOOL, IEnumMoniker** ppenum) override {
    if (ppenum == nullptr) return E_POINTER;
    *ppenum = nullptr;  // no parts
    return S_OK;
  }
  // Two monikers are equal when they name the same device path.
  HRESULT STDMETHODCALLTYPE IsEqual(IMoniker* pOther) override {
    if (pOther == nullptr) return E_INVALIDARG;
    LPOLESTR pszOther = nullptr;
    if (FAILED(pOther->GetDisplayName(nullptr, nullptr, &pszOther))) return S_FALSE;
    Text mine = DisplayName();
    bool bSame = dev::CompareNoCase(mine, pszOther) == 0;
    CoTaskMemFree(pszOther);
    return bSame ? S_OK : S_FALSE;
  }
  HRESULT STDMETHODCALLTYPE Hash(DWORD* pdwHash) override {
    if (pdwHash == nullptr) return E_POINTER;
    DWORD h = 0;
    for (WCHAR c : camera_.path) h = h * 31 + dev::UpperChar(c);
    *pdwHash = h;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE IsRunning(IBindCtx*, IMoniker*, IMoniker*) override { return S_FALSE; }
  HRESULT STDMETHODCALLTYPE GetTimeOfLastChange(IBindCtx*, IMoniker*, FILETIME*) override {
    return E_NOTIMPL;
  }
  HRESULT STDMETHODCALLTYPE Inverse(IMoniker** ppmk) override { return NotProvided(ppmk); }
  HRESULT STDMETHODCALLTYPE CommonPrefixWith(IMoniker*, IMoniker** ppmk) override {
    return NotProvided(ppmk);
  }
  HRESULT STDMETHODCALLTYPE RelativePathTo(IMoniker*, IMoniker** ppmk) override {
    return NotProvided(ppmk);
  }
  // "@device:pnp:" and the device path, as a device moniker's name reads.
  HRESULT STDMETHODCALLTYPE GetDisplayName(IBindCtx*, IMoniker*, LPOLESTR* ppsz) override {
    if (ppsz == nullptr) return E_POINTER;
    Text name = DisplayName();
    auto p = static_cast<LPOLESTR>(CoTaskMemAlloc((name.size() + 1) * sizeof(OLECHAR)));
    *ppsz = p;
    if (p == nullptr) return E_OUTOFMEMORY;
    memcpy(p, name.c_str(), (name.size() + 1) * sizeof(OLECHAR));
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE ParseDisplayName(IBindCtx*, IMoniker*, LPOLESTR, ULONG* pchEaten,
                                             IMoniker** ppmkOut) override {
    if (pchEaten) *pchEaten = 0;
    return NotProvided(ppmkOut);
  }
  HRESULT STDMETHODCALLTYPE IsSystemMoniker(DWORD* pdwMksys) override {
    if (pdwMksys == nullptr) return E_POINTER;
    *pdwMksys = 0;  // MKSYS_NONE
    return S_FALSE;
  }

 private:
  ~DeviceMoniker() = default;
  Text DisplayName() const { return WTEXT("@device:pnp:") + camera_.path; }
  static HRESULT NotProvided(IMoniker** ppmk) {
    if (ppmk == nullptr) return E_POINTER;
    *ppmk = nullptr;
    return E_NOTIMPL;
  }

  LiveCount live_;
  const Camera camera_;
};

// ------------------------------------------------------- class enumerator

// The runtime's cameras, then (when there is one) the monikers of the tail:
// the system's own class enumerator of the category. The position is the
// index in the runtime's cameras; once past them, the tail keeps its own, and
// the enumerator counts how far it moved the tail since the start.
struct Tail {
  IEnumMoniker* pEnum = nullptr;      // null: no tail
  ICreateDevEnum* pSystem = nullptr;  // the tail's maker, for a clone
  CLSID category = {};
  DWORD dwFlags = 0;
};

// Moves a system enumerator n monikers on by fetching and releasing them, so
// that the count is exact whatever the enumerator's own Skip reports: S_OK, or
// S_FALSE when fewer were left (*pnMoved the count moved).
HRESULT SkipBy(IEnumMoniker* pEnum, ULONG n, ULONG* pnMoved) {
  *pnMoved = 0;
  while (*pnMoved < n) {
    IMoniker* batch[16];
    ULONG nWant = n - *pnMoved < 16 ? n - *pnMoved : 16;
    ULONG nGot = 0;
    HRESULT hr = pEnum->Next(nWant, batch, &nGot);
    if (FAILED(hr)) return hr;
    if (nGot > nWant) nGot = nWant;
    for (ULONG i = 0; i < nGot; ++i) batch[i]->Release();
    *pnMoved += nGot;
    if (nGot < nWant) return S_FALSE;
  }
  return S_OK;
}

class CameraEnum final : public ComObject<IEnumMoniker> {
 public:
  // Takes the caller's references in tail (its members may be null).
  CameraEnum(CameraList cameras, size_t next, const Tail& tail, ULONG nTailMoved)
      : cameras_(std::move(cameras)), tail_(tail), next_(next), nTailMoved_(nTailMoved) {}

  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** ppv) override {
    const InterfaceEntry table[] = {{&IID_IUnknown, this}, {&IID_IEnumMoniker, this}};
    return QueryTable(table, riid, ppv);
  }

  // Up to celt monikers; S_FALSE when fewer were left. pceltFetched may be null
  // only for a count of 1. A tail that fails ends this call with what was
  // fetched before it (S_FALSE), or with its failure when nothing was.
  HRESULT STDMETHODCALLTYPE Next(ULONG celt, IMoniker** rgelt, ULONG* pceltFetched) override {
    if (pceltFetched) *pceltFetched = 0;
    if (rgelt == nullptr) return E_POINTER;
    if (celt > 1 && pceltFetched == nullptr) return E_INVALIDARG;
    std::lock_guard<std::mutex> guard(lock_);
    ULONG n = 0;
    while (n < celt && next_ < cameras_->size()) {
      DeviceMoniker* p = new (std::nothrow) DeviceMoniker((*cameras_)[next_]);
      if (p == nullptr) {
        for (ULONG i = 0; i < n; ++i) {
          rgelt[i]->Release();
          rgelt[i] = nullptr;
        }
        next_ -= n;
        return E_OUTOFMEMORY;
      }
      rgelt[n++] = p;
      ++next_;
    }
    if (n < celt && tail_.pEnum != nullptr) {
      ULONG nTail = 0;
      HRESULT hr = tail_.pEnum->Next(celt - n, rgelt + n, &nTail);
      if (FAILED(hr)) {
        nTail = 0;
        if (n == 0) return hr;
      }
      if (nTail > celt - n) nTail = celt - n;
      nTailMoved_ += nTail;
      n += nTail;
    }
    if (pceltFetched) *pceltFetched = n;
    return n == celt ? S_OK : S_FALSE;
  }
  HRESULT STDMETHODCALLTYPE Skip(ULONG celt) override {
    std::lock_guard<std::mutex> guard(lock_);
    size_t left = cameras_->size() - next_;
    next_ += celt < left ? celt : left;
    if (celt <= left) return S_OK;
    if (tail_.pEnum == nullptr) return S_FALSE;
    ULONG nMoved = 0;
    HRESULT hr = SkipBy(tail_.pEnum, celt - static_cast<ULONG>(left), &nMoved);
    nTailMoved_ += nMoved;
    return hr;
  }
  HRESULT STDMETHODCALLTYPE Reset() override {
    std::lock_guard<std::mutex> guard(lock_);
    next_ = 0;
    nTailMoved_ = 0;
    return tail_.pEnum ? tail_.pEnum->Reset() : S_OK;
  }
  // The clone's tail is the tail's own clone; where the system's enumerator
  // cannot clone itself, a new one of the category moved as far as this one.
  HRESULT STDMETHODCALLTYPE Clone(IEnumMoniker** ppenum) override {
    if (ppenum == nullptr) return E_POINTER;
    *ppenum = nullptr;
    std::lock_guard<std::mutex> guard(lock_);
    Tail tail = tail_;
    tail.pEnum = nullptr;
    if (tail_.pEnum != nullptr) {
      HRESULT hr = tail_.pEnum->Clone(&tail.pEnum);
      if (FAILED(hr) || tail.pEnum == nullptr) {
        tail.pEnum = nullptr;
        hr = tail_.pSystem->CreateClassEnumerator(tail_.category, &tail.pEnum, tail_.dwFlags);
        if (FAILED(hr)) return hr;
        if (hr != S_OK && tail.pEnum != nullptr) {
          tail.pEnum->Release();  // only S_OK hands out an enumerator
          tail.pEnum = nullptr;
        }
        ULONG nMoved = 0;
        if (tail.pEnum != nullptr) SkipBy(tail.pEnum, nTailMoved_, &nMoved);
      }
    }
    if (tail.pSystem) tail.pSystem->AddRef();
    CameraEnum* p = new (std::nothrow) CameraEnum(cameras_, next_, tail, nTailMoved_);
    if (p == nullptr) {
      ReleaseTail(tail);
      return E_OUTOFMEMORY;
    }
    *ppenum = p;
    return S_OK;
  }

  static void ReleaseTail(const Tail& tail) {
    if (tail.pEnum) tail.pEnum->Release();
    if (tail.pSystem) tail.pSystem->Release();
  }

 private:
  ~CameraEnum() { ReleaseTail(tail_); }
  LiveCount live_;
  const CameraList cameras_;
  const Tail tail_;
  std::mutex lock_;
  size_t next_;
  ULONG nTailMoved_;
};

// -------------------------------------------------------- device enumerator

class SystemDeviceEnum final : public ComObject<ICreateDevEnum> {
 public:
  // Holds a reference to the system's own device enumerator (may be null).
  explicit SystemDeviceEnum(ICreateDevEnum* pSystem) : pSystem_(pSystem) {
    if (pSystem_) pSystem_->AddRef();
  }

  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** ppv) override {
    const InterfaceEntry table[] = {{&IID_IUnknown, this}, {&IID_ICreateDevEnum, this}};
    return QueryTable(table, riid, ppv);
  }

  // The video input category lists the cameras the runtime knows now, then
  // the system's video inputs; every other category is the system's answer
  // (empty without a system enumerator). An empty category answers S_FALSE
  // and no enumerator. When the system fails the category, the runtime's
  // cameras are listed alone, and with none the system's failure is the
  // answer.
  HRESULT STDMETHODCALLTYPE CreateClassEnumerator(REFCLSID clsidDeviceClass, IEnumMoniker** ppEnum,
                                                  DWORD dwFlags) override {
    if (ppEnum == nullptr) return E_POINTER;
    *ppEnum = nullptr;
    if (!IsEqualGUID(clsidDeviceClass, CLSID_VideoInputDeviceCategory))
      return pSystem_ ? pSystem_->CreateClassEnumerator(clsidDeviceClass, ppEnum, dwFlags)
                      : S_FALSE;
    std::shared_ptr<std::vector<Camera>> cameras;
    try {
      cameras = std::make_shared<std::vector<Camera>>();
      DWORD dwError = dev::ListCameras(cameras.get());
      if (dwError != ERROR_SUCCESS) return FromWin32(dwError);
    } catch (const std::bad_alloc&) {
      return E_OUTOFMEMORY;
    }
    Tail tail;
    HRESULT hrSystem = S_FALSE;
    if (pSystem_) {
      hrSystem = pSystem_->CreateClassEnumerator(clsidDeviceClass, &tail.pEnum, dwFlags);
      if (hrSystem != S_OK && tail.pEnum != nullptr) {
        tail.pEnum->Release();  // only S_OK hands out an enumerator
        tail.pEnum = nullptr;
      }
    }
    if (cameras->empty() && tail.pEnum == nullptr) return FAILED(hrSystem) ? hrSystem : S_FALSE;
    if (tail.pEnum != nullptr) {
      tail.pSystem = pSystem_;
      tail.pSystem->AddRef();
      tail.category = clsidDeviceClass;
      tail.dwFlags = dwFlags;
    }
    CameraEnum* p = new (std::nothrow) CameraEnum(std::move(cameras), 0, tail, 0);
    if (p == nullptr) {
      CameraEnum::ReleaseTail(tail);
      return E_OUTOFMEMORY;
    }
    *ppEnum = p;
    return S_OK;
  }

 private:
  ~SystemDeviceEnum() {
    if (pSystem_) pSystem_->Release();
  }
  LiveCount live_;
  ICreateDevEnum* const pSystem_;
};

}  // namespace

ICreateDevEnum* NewSystemDeviceEnum(ICreateDevEnum* pSystem) {
  return new (std::nothrow) SystemDeviceEnum(pSystem);
}

}  // namespace mvfxrt::com

DWORD WINAPI MvfxRtComLiveObjects(void) {
  long n = mvfxrt::com::LiveObjects().load();
  return n > 0 ? static_cast<DWORD>(n) : 0;
}
