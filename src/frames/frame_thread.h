// The frame thread of an attached camera: keeps the camera's video format,
// announces formats to the plug-ins and the host's listeners, pulls every
// frame the driver signals, hands it to the plug-ins as BGR24 and gives the
// processed picture back to the driver in the camera's own format and size.
//
// Besides the thread procedure this header names the thread's choices, so
// that they can be tested on their own: the delivery size that follows the
// plug-ins enabled now, and the room a pulled frame is given.
#ifndef MVFX_FRAMES_FRAME_THREAD_H
#define MVFX_FRAMES_FRAME_THREAD_H

#include "mvfx/driver.h"
#include "mvfxrt/win32.h"
#include "support/tagged_list.h"

// Thread procedure, started by attachment with the camera's DeviceContext and
// stopped by the device teardown through hFrameThreadStop. Exit code 0.
unsigned WINAPI FrameProcessingThreadProc(void* pDevice);

// The size index that frames are delivered in: the largest, by area, that a
// plug-in enabled now (dwState 1) asks for, where index 0 (and an index that
// names no size) stands for the camera's own dwCameraWidth x dwCameraHeight
// and wins a tie. 0 when no plug-in is enabled, so frames go smaller only
// when every enabled plug-in asks for a smaller size. pPlugInList holds
// PlugInContext records; the walk ends at a null or all-ones link.
DWORD PickDeliverySizeIndex(const TaggedList* pPlugInList, DWORD dwCameraWidth,
                            DWORD dwCameraHeight);

// The byte count that a frame request of this format promises the driver:
// width x height x 3 for RGB24, x 2 for YUY2, the whole buffer for the other
// types. 0 when a frame of the format would not fit the frame buffers in its
// own format or in BGR24 (the frames of such a format are skipped), and for
// an RGB24, I420 or YUY2 format without pixels.
DWORD FrameRequestBytes(const VideoFormat& format);

// The debug line of a frame that arrives before any format was announced.
extern const WCHAR kFrameDropLine[];

#endif  // MVFX_FRAMES_FRAME_THREAD_H
