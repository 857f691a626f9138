// The camera driver's private property set from the manager's side: opening
// the camera's device interface, sending one prepared request, a builder for
// every property and the request exchanges that several subsystems share.
//
// The records and codes are those of mvfx/driver.h. Every builder zero-fills
// the whole buffer and then writes Set, Id, Flags and the fields that the
// property names; nothing else is ever sent. A request succeeds only when
// DeviceIoControl succeeds and the reply's dwStatus is 0; every other outcome
// is a failure of that request and leaves a cause in the thread's last error:
// the runtime's error when the call failed, ERROR_NOT_SUPPORTED for the status
// word CAMSVC_STATUS_NOT_SUPPORTED and ERROR_GEN_FAILURE for any other
// non-zero status word. No request is retried.
//
// Which handle a request goes to: 772 and 773 use the device's long-lived
// stream handle (DeviceContext::hStreamDevice); every other request uses a
// handle that the calling routine opens with OpenCameraDevice for its own use
// and closes when it is done. A registration outlives the handle through which
// it was made; it ends only with the matching 771.
#ifndef MVFX_DRIVER_CAMSVC_H
#define MVFX_DRIVER_CAMSVC_H

#include "mvfx/driver.h"
#include "mvfxrt/win32.h"

// ------------------------------------------------------------ device handles

// Opens the camera's device interface by its path (CreateFileW, read and
// write access, shared reading and writing, OPEN_EXISTING). Returns 0 for a
// null or empty path, for a pHandle of all ones, or when the open fails (the
// last error is the runtime's); otherwise stores the handle in *pHandle and
// returns 1. With a null pHandle the handle is closed again at once and the
// result only says that the device can be opened. The caller closes the
// handle with CloseHandle.
BOOL OpenCameraDevice(const WCHAR* pszDevicePath, HANDLE* pHandle);

// Sends a prepared buffer as one IOCTL_KS_PROPERTY request, the same buffer as
// input and output, and reads the status word of the reply from it. Returns 1
// when the call succeeded and dwStatus is 0, else 0. A buffer that is null,
// all ones or shorter than a header with its status word is refused
// (ERROR_INVALID_PARAMETER); a null handle fails with ERROR_INVALID_HANDLE.
BOOL SendCamSvcRequest(HANDLE hDevice, void* pBuffer, DWORD cbBuffer);

// SendCamSvcRequest on a handle of the camera at pszDevicePath opened for this
// one request and closed again (the fresh-handle transaction). A failure of
// the open or the request leaves its cause in the last error.
BOOL SendCamSvcRequestOnce(const WCHAR* pszDevicePath, void* pBuffer, DWORD cbBuffer);

// ----------------------------------------------------------------- builders

// KSPROPERTY_CAMSVC_DEVICE_STATUS, GET: does the device answer the private set.
void BuildStatusRequest(CamSvcStatusRequest* pRequest);

// 770 (bRegister non-zero) or 771, SET: subscribe hEvent to driver event
// dwEventId, or end that subscription.
void BuildEventRequest(CamSvcEventRequest* pRequest, DWORD dwEventId, HANDLE hEvent,
                       BOOL bRegister);

// The cbFrame of a pull in pFormat's format into a buffer of cbBuffer bytes:
// width x height x 3 for RGB24, width x height x 2 for YUY2, the whole buffer
// for every other media type (9,437,184 for the frame thread's buffers). The
// driver is never promised more room than the buffer has: an RGB24 or YUY2
// frame larger than cbBuffer (or one whose size does not fit 32 bits) is
// refused with 0 and ERROR_INSUFFICIENT_BUFFER. Returns 1 with *pcbFrame set.
BOOL GetFrameRequestSize(const VideoFormat* pFormat, DWORD cbBuffer, DWORD* pcbFrame);

// KSPROPERTY_CAMSVC_GET_FRAME, GET: pull the current frame into pBuffer. Returns 0 (and a
// zero-filled request, which must not be sent) when GetFrameRequestSize refuses the format.
BOOL BuildFrameRequest(CamSvcFrameRequest* pRequest, const VideoFormat* pFormat, void* pBuffer,
                       DWORD cbBuffer);

// Turns a sent 772 into its 773, SET, in place: cbFrame stays as the pull
// sent it and pFrame names the buffer handed back. The status word still holds
// the pull's reply, as on the wire.
void PrepareFrameRelease(CamSvcFrameRequest* pRequest, void* pFrame);

// KSPROPERTY_CAMSVC_VIDEO_FORMAT, GET: the header only; the reply fills the format.
void BuildVideoFormatRequest(CamSvcVideoFormat* pRequest);

// 776 to 781: registry work on the machine hive through the driver. Fields by
// property (all others zero):
//   776 create, 778 open: qwKey (the parent, 0 for none), szName, cbName as given;
//   777 delete, 779 close: qwKey;
//   780 query: qwKey, szName, cbName 512, cbData 512, dwType as given;
//   781 set: qwKey, szName, cbName 512, the text of pszData, cbData and dwType as given.
// Names and texts are copied up to their terminator, at most 255 characters
// and the terminator; one that does not fit returns 0 with
// ERROR_INSUFFICIENT_BUFFER (as does a null name where one is needed, with
// ERROR_INVALID_PARAMETER, and an Id outside 776 to 781). A null pszData for a
// set stores an empty text. Returns 1 when the buffer is ready.
BOOL BuildRegRequest(CamSvcRegRequest* pRequest, DWORD dwId, ULONGLONG qwKey, const WCHAR* pszName,
                     DWORD cbName, const WCHAR* pszData, DWORD cbData, DWORD dwType);

// KSPROPERTY_CAMSVC_DEVICE_INFO, GET: the header only; the reply fills the information block.
void BuildDeviceInfoRequest(CamSvcDeviceInfo* pRequest);

// ---------------------------------------------------------------- exchanges

// One 769 on a fresh handle of the path. 1 when the driver answers the set;
// a non-zero status is treated exactly like a failed call.
BOOL RequestDeviceStatus(const WCHAR* pszDevicePath);

// One 782 on a fresh handle of the path into *pInfo (built here). Returns the
// host's result: 0, PIN_ERR_NOT_SUPPORTED when the driver answered
// CAMSVC_STATUS_NOT_SUPPORTED, PIN_ERR_FAILED for every other failure
// (including a device that cannot be opened and a null pInfo).
DWORD RequestDeviceInfo(const WCHAR* pszDevicePath, CamSvcDeviceInfo* pInfo);

// The host's result for a 782 that was sent: bSucceeded as SendCamSvcRequest
// returned it, pReply the buffer after the call.
DWORD DeviceInfoResult(BOOL bSucceeded, const CamSvcDeviceInfo* pReply);

// One 774 on hDevice. The five reply fields are copied into *pFormat whatever
// the outcome (all zero when the call itself failed). Returns the request's
// success.
BOOL RequestVideoFormat(HANDLE hDevice, VideoFormat* pFormat);

// One 770 (bRegister non-zero) or 771 on hDevice for hEvent and dwEventId.
BOOL SendEventRequest(HANDLE hDevice, HANDLE hEvent, DWORD dwEventId, BOOL bRegister);

// The frame cycle's request pair on the stream handle. PullFrame builds and
// sends 772 into pBuffer in pFormat's format; every 772 that it sends is
// followed by exactly one 773:
//   - the pull succeeded: returns 1; the caller works on the frame and then
//     calls ReleaseFrame with the same request and the buffer it hands back;
//   - the pull failed: PullFrame re-sends the same request as 773 at once,
//     pFrame unchanged, and returns 0;
//   - the format's frame does not fit the buffer: nothing is sent, 0.
// ReleaseFrame's failure only sets the last error; it returns the outcome.
BOOL PullFrame(HANDLE hStream, CamSvcFrameRequest* pRequest, const VideoFormat* pFormat,
               void* pBuffer, DWORD cbBuffer);
BOOL ReleaseFrame(HANDLE hStream, CamSvcFrameRequest* pRequest, void* pFrame);

#endif  // MVFX_DRIVER_CAMSVC_H
