// The formats of a PipeWire camera as SPA objects: what the driver offers a
// node (one EnumFormat object per format it takes, in the V4L2 driver's
// order of preference, narrowed by the camera's parameters), the format a
// stream settled on as the V4L2 driver's device format (so that its frame
// conversion serves it), and formats as text for the reports.
#ifndef MVFX_PWCAM_FORMATS_H
#define MVFX_PWCAM_FORMATS_H

#include <spa/pod/builder.h>
#include <spa/pod/pod.h>

#include <string>
#include <vector>

#include "node.h"

namespace mvfx::pw {

// Builds the EnumFormat objects for a request into the builder; the
// pointers stay valid while the builder's buffer does.
std::vector<const spa_pod*> BuildOffers(spa_pod_builder* pBuilder, const v4l2::FormatRequest& r);
// The offers of a request as text ("YUY2, I420, NV12, RGB, BGR, MJPG, any
// size, any rate").
std::string OffersText(const v4l2::FormatRequest& r);
// A negotiated format (SPA_PARAM_Format) as a device format (stride not
// set); false when the driver does not take it.
bool ParseFormat(const spa_pod* pFormat, v4l2::DeviceFormat* pFormatOut);
// One format object (an EnumFormat of a port) as text: "YUY2 640x480 30/1".
std::string FormatText(const spa_pod* pFormat);

}  // namespace mvfx::pw

#endif  // MVFX_PWCAM_FORMATS_H
