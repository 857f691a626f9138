// The camera driver's private property set: device opening, the transport,
// the builders and the shared exchanges. See
// camsvc.h for the contract.
#include "driver/camsvc.h"

#include <cstring>

#include "mvfx/host.h"
#include "support/tagged_list.h"

namespace {

constexpr DWORD kHeaderAndStatus = sizeof(KSPROPERTY) + sizeof(DWORD);
constexpr DWORD kTextCch = 256;        // name and data fields, with the terminator
constexpr DWORD kRegFieldBytes = 512;  // cbName and cbData of query and set

void FillHeader(KSPROPERTY* pProperty, DWORD dwId, DWORD dwFlags) {
  pProperty->Set = KSPROPSETID_CameraService;
  pProperty->Id = dwId;
  pProperty->Flags = dwFlags;
}

// The status word of a reply, read from its fixed offset.
DWORD StatusOf(const void* pBuffer) {
  DWORD dwStatus;
  std::memcpy(&dwStatus, static_cast<const BYTE*>(pBuffer) + sizeof(KSPROPERTY), sizeof dwStatus);
  return dwStatus;
}

// Copies a terminated text into a field of kTextCch characters. False (with
// ERROR_INSUFFICIENT_BUFFER, the field cut and terminated) when it does not
// fit.
bool CopyText(WCHAR (&szField)[kTextCch], const WCHAR* pszText) {
  DWORD i = 0;
  for (; pszText[i] != 0; ++i) {
    if (i == kTextCch - 1) {
      szField[i] = 0;
      SetLastError(ERROR_INSUFFICIENT_BUFFER);
      return false;
    }
    szField[i] = pszText[i];
  }
  szField[i] = 0;
  return true;
}

// How one request ended.
enum class Outcome { kSucceeded, kStatus, kCallFailed };

// The transport behind SendCamSvcRequest, telling a refused request (the
// driver's status word) from a call that did not go through.
Outcome Transact(HANDLE hDevice, void* pBuffer, DWORD cbBuffer) {
  if (IsBadPointer(pBuffer) || cbBuffer < kHeaderAndStatus) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return Outcome::kCallFailed;
  }
  if (hDevice == nullptr) {
    SetLastError(ERROR_INVALID_HANDLE);
    return Outcome::kCallFailed;
  }
  DWORD cbReturned = 0;  // never looked at
  if (!DeviceIoControl(hDevice, IOCTL_KS_PROPERTY, pBuffer, cbBuffer, pBuffer, cbBuffer,
                       &cbReturned, nullptr))
    return Outcome::kCallFailed;
  DWORD dwStatus = StatusOf(pBuffer);
  if (dwStatus == CAMSVC_STATUS_SUCCESS) return Outcome::kSucceeded;
  SetLastError(dwStatus == CAMSVC_STATUS_NOT_SUPPORTED ? ERROR_NOT_SUPPORTED : ERROR_GEN_FAILURE);
  return Outcome::kStatus;
}

// Transact on a handle opened for the request and closed again.
Outcome TransactOnFreshHandle(const WCHAR* pszDevicePath, void* pBuffer, DWORD cbBuffer) {
  HANDLE hDevice = nullptr;
  if (!OpenCameraDevice(pszDevicePath, &hDevice)) return Outcome::kCallFailed;
  Outcome outcome = Transact(hDevice, pBuffer, cbBuffer);
  DWORD dwError = GetLastError();
  CloseHandle(hDevice);
  SetLastError(dwError);
  return outcome;
}

}  // namespace

BOOL OpenCameraDevice(const WCHAR* pszDevicePath, HANDLE* pHandle) {
  if (pszDevicePath == nullptr || pszDevicePath[0] == 0 || IsAllOnes(pHandle)) return FALSE;
  HANDLE hDevice =
      CreateFileW(pszDevicePath, GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                  nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (hDevice == INVALID_HANDLE_VALUE || hDevice == nullptr) return FALSE;
  if (pHandle == nullptr) {
    CloseHandle(hDevice);
    return TRUE;
  }
  *pHandle = hDevice;
  return TRUE;
}

BOOL SendCamSvcRequest(HANDLE hDevice, void* pBuffer, DWORD cbBuffer) {
  return Transact(hDevice, pBuffer, cbBuffer) == Outcome::kSucceeded;
}

BOOL SendCamSvcRequestOnce(const WCHAR* pszDevicePath, void* pBuffer, DWORD cbBuffer) {
  return TransactOnFreshHandle(pszDevicePath, pBuffer, cbBuffer) == Outcome::kSucceeded;
}

// ------------------------------------------------------------------ builders

void BuildStatusRequest(CamSvcStatusRequest* pRequest) {
  std::memset(pRequest, 0, sizeof *pRequest);
  FillHeader(&pRequest->Property, KSPROPERTY_CAMSVC_DEVICE_STATUS, KSPROPERTY_TYPE_GET);
}

void BuildEventRequest(CamSvcEventRequest* pRequest, DWORD dwEventId, HANDLE hEvent,
                       BOOL bRegister) {
  std::memset(pRequest, 0, sizeof *pRequest);
  FillHeader(&pRequest->Property,
             bRegister ? KSPROPERTY_CAMSVC_REGISTER_EVENT : KSPROPERTY_CAMSVC_UNREGISTER_EVENT,
             KSPROPERTY_TYPE_SET);
  pRequest->hEvent = hEvent;
  pRequest->dwEventId = dwEventId;
}

BOOL GetFrameRequestSize(const VideoFormat* pFormat, DWORD cbBuffer, DWORD* pcbFrame) {
  if (IsBadPointer(pFormat) || IsBadPointer(pcbFrame)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  ULONGLONG qwBytesPerPixel;
  switch (pFormat->dwMediaType) {
    case PIN_MEDIA_TYPE_RGB24:
      qwBytesPerPixel = 3;
      break;
    case PIN_MEDIA_TYPE_YUY2:
      qwBytesPerPixel = 2;
      break;
    default:
      *pcbFrame = cbBuffer;
      return TRUE;
  }
  // 64-bit product: width x height x 3 of two 32-bit values cannot wrap here.
  ULONGLONG qwFrame = ULONGLONG{pFormat->dwWidth} * pFormat->dwHeight * qwBytesPerPixel;
  if (qwFrame > cbBuffer) {
    SetLastError(ERROR_INSUFFICIENT_BUFFER);
    return FALSE;
  }
  *pcbFrame = static_cast<DWORD>(qwFrame);
  return TRUE;
}

BOOL BuildFrameRequest(CamSvcFrameRequest* pRequest, const VideoFormat* pFormat, void* pBuffer,
                       DWORD cbBuffer) {
  std::memset(pRequest, 0, sizeof *pRequest);
  DWORD cbFrame = 0;
  if (!GetFrameRequestSize(pFormat, cbBuffer, &cbFrame)) return FALSE;
  FillHeader(&pRequest->Property, KSPROPERTY_CAMSVC_GET_FRAME, KSPROPERTY_TYPE_GET);
  pRequest->cbFrame = cbFrame;
  pRequest->pFrame = pBuffer;
  return TRUE;
}

void PrepareFrameRelease(CamSvcFrameRequest* pRequest, void* pFrame) {
  pRequest->Property.Id = KSPROPERTY_CAMSVC_RELEASE_FRAME;
  pRequest->Property.Flags = KSPROPERTY_TYPE_SET;
  pRequest->pFrame = pFrame;
}

void BuildVideoFormatRequest(CamSvcVideoFormat* pRequest) {
  std::memset(pRequest, 0, sizeof *pRequest);
  FillHeader(&pRequest->Property, KSPROPERTY_CAMSVC_VIDEO_FORMAT, KSPROPERTY_TYPE_GET);
}

BOOL BuildRegRequest(CamSvcRegRequest* pRequest, DWORD dwId, ULONGLONG qwKey, const WCHAR* pszName,
                     DWORD cbName, const WCHAR* pszData, DWORD cbData, DWORD dwType) {
  std::memset(pRequest, 0, sizeof *pRequest);
  DWORD dwFlags;
  bool bNamed;
  switch (dwId) {
    case KSPROPERTY_CAMSVC_REG_CREATE_KEY:
    case KSPROPERTY_CAMSVC_REG_OPEN_KEY:
    case KSPROPERTY_CAMSVC_REG_QUERY_VALUE:
      dwFlags = KSPROPERTY_TYPE_GET;
      bNamed = true;
      break;
    case KSPROPERTY_CAMSVC_REG_SET_VALUE:
      dwFlags = KSPROPERTY_TYPE_SET;
      bNamed = true;
      break;
    case KSPROPERTY_CAMSVC_REG_DELETE_KEY:
    case KSPROPERTY_CAMSVC_REG_CLOSE_KEY:
      dwFlags = KSPROPERTY_TYPE_SET;
      bNamed = false;
      break;
    default:
      SetLastError(ERROR_INVALID_PARAMETER);
      return FALSE;
  }
  FillHeader(&pRequest->Property, dwId, dwFlags);
  pRequest->qwKey = qwKey;
  if (!bNamed) return TRUE;

  if (IsBadPointer(pszName)) {
    std::memset(pRequest, 0, sizeof *pRequest);
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  bool bFits = CopyText(pRequest->szName, pszName);
  switch (dwId) {
    case KSPROPERTY_CAMSVC_REG_CREATE_KEY:
    case KSPROPERTY_CAMSVC_REG_OPEN_KEY:
      pRequest->cbName = cbName;
      break;
    case KSPROPERTY_CAMSVC_REG_QUERY_VALUE:
      pRequest->cbName = kRegFieldBytes;
      pRequest->cbData = kRegFieldBytes;
      pRequest->dwType = dwType;
      break;
    default:  // set
      pRequest->cbName = kRegFieldBytes;
      if (bFits && pszData != nullptr) bFits = CopyText(pRequest->szData, pszData);
      pRequest->cbData = cbData;
      pRequest->dwType = dwType;
      break;
  }
  if (!bFits) {
    std::memset(pRequest, 0, sizeof *pRequest);
    SetLastError(ERROR_INSUFFICIENT_BUFFER);
    return FALSE;
  }
  return TRUE;
}

void BuildDeviceInfoRequest(CamSvcDeviceInfo* pRequest) {
  std::memset(pRequest, 0, sizeof *pRequest);
  FillHeader(&pRequest->Property, KSPROPERTY_CAMSVC_DEVICE_INFO, KSPROPERTY_TYPE_GET);
}

// ----------------------------------------------------------------- exchanges

BOOL RequestDeviceStatus(const WCHAR* pszDevicePath) {
  CamSvcStatusRequest request;
  BuildStatusRequest(&request);
  return TransactOnFreshHandle(pszDevicePath, &request, sizeof request) == Outcome::kSucceeded;
}

DWORD DeviceInfoResult(BOOL bSucceeded, const CamSvcDeviceInfo* pReply) {
  if (bSucceeded) return 0;
  if (!IsBadPointer(pReply) && pReply->dwStatus == CAMSVC_STATUS_NOT_SUPPORTED)
    return PIN_ERR_NOT_SUPPORTED;
  return PIN_ERR_FAILED;
}

DWORD RequestDeviceInfo(const WCHAR* pszDevicePath, CamSvcDeviceInfo* pInfo) {
  if (IsBadPointer(pInfo)) return PIN_ERR_FAILED;
  BuildDeviceInfoRequest(pInfo);
  Outcome outcome = TransactOnFreshHandle(pszDevicePath, pInfo, sizeof *pInfo);
  // A status word is the driver's only when the call itself went through.
  if (outcome == Outcome::kCallFailed) return PIN_ERR_FAILED;
  return DeviceInfoResult(outcome == Outcome::kSucceeded, pInfo);
}

BOOL RequestVideoFormat(HANDLE hDevice, VideoFormat* pFormat) {
  CamSvcVideoFormat request;
  BuildVideoFormatRequest(&request);
  Outcome outcome = Transact(hDevice, &request, sizeof request);
  if (!IsBadPointer(pFormat)) {
    // A call that did not go through gives no format, whatever the buffer holds.
    if (outcome == Outcome::kCallFailed) std::memset(&request, 0, sizeof request);
    pFormat->dwWidth = request.dwWidth;
    pFormat->dwHeight = request.dwHeight;
    pFormat->dwImageSize = request.dwImageSize;
    pFormat->dwMediaType = request.dwMediaType;
    pFormat->qwFrameInterval = request.qwFrameInterval;
  }
  return outcome == Outcome::kSucceeded;
}

BOOL SendEventRequest(HANDLE hDevice, HANDLE hEvent, DWORD dwEventId, BOOL bRegister) {
  CamSvcEventRequest request;
  BuildEventRequest(&request, dwEventId, hEvent, bRegister);
  return SendCamSvcRequest(hDevice, &request, sizeof request);
}

BOOL PullFrame(HANDLE hStream, CamSvcFrameRequest* pRequest, const VideoFormat* pFormat,
               void* pBuffer, DWORD cbBuffer) {
  if (IsBadPointer(pRequest)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  if (!BuildFrameRequest(pRequest, pFormat, pBuffer, cbBuffer)) return FALSE;
  if (SendCamSvcRequest(hStream, pRequest, sizeof *pRequest)) return TRUE;
  // A failed pull is handed back at once, on the same buffer; the pull's
  // cause stays in the last error.
  DWORD dwError = GetLastError();
  PrepareFrameRelease(pRequest, pBuffer);
  SendCamSvcRequest(hStream, pRequest, sizeof *pRequest);
  SetLastError(dwError);
  return FALSE;
}

BOOL ReleaseFrame(HANDLE hStream, CamSvcFrameRequest* pRequest, void* pFrame) {
  if (IsBadPointer(pRequest)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  PrepareFrameRelease(pRequest, pFrame);
  return SendCamSvcRequest(hStream, pRequest, sizeof *pRequest);
}
