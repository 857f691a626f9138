// SPA format objects to and from the driver's formats.
#include "formats.h"

#include <linux/videodev2.h>
#include <spa/debug/types.h>
#include <spa/param/format-utils.h>
#include <spa/param/video/format-utils.h>
#include <spa/param/video/type-info.h>

#include "mvfx/driver.h"
#include "params.h"

namespace mvfx::pw {
namespace {

// Translates between three views of a video format: SPA format objects, the V4L2 driver's device
// format and text for reports. kRaw ties each raw SPA format to its fourcc and name, and its order
// is the order of the raw offers; MJPG is a media subtype of its own and is handled beside the
// table. BuildOffers and OffersText select formats by the same conditions, so that a report names
// what was offered. ParseFormat looks an agreed format up in the same table, while FormatText also
// prints objects that still hold ranges or enumerations. Nothing here keeps state between calls.
struct RawFormat {
  spa_video_format spa;
  uint32_t dwFourcc;
  const char* name;
};

// The V4L2 driver's order: uncompressed formats first, MJPG last.
constexpr RawFormat kRaw[] = {
    {SPA_VIDEO_FORMAT_YUY2, V4L2_PIX_FMT_YUYV, "YUY2"},
    {SPA_VIDEO_FORMAT_I420, V4L2_PIX_FMT_YUV420, "I420"},
    {SPA_VIDEO_FORMAT_NV12, V4L2_PIX_FMT_NV12, "NV12"},
    {SPA_VIDEO_FORMAT_RGB, V4L2_PIX_FMT_RGB24, "RGB"},
    {SPA_VIDEO_FORMAT_BGR, V4L2_PIX_FMT_BGR24, "BGR"},
};

// A media type of 0 in the request means no restriction. Otherwise the request is compared with
// the media type the fourcc is served as, not with the fourcc itself.
bool Wanted(uint32_t dwFourcc, DWORD dwMediaType) {
  return dwMediaType == 0 || v4l2::ServedMediaType(dwFourcc) == dwMediaType;
}

// The size and rate of a request: fixed where given, ranges otherwise.
void AddSizeAndRate(spa_pod_builder* b, const v4l2::FormatRequest& r) {
  // C++ takes no address of a compound literal: named values.
  const spa_rectangle fixed{r.dwWidth, r.dwHeight}, def{640, 480}, least{2, 2},
      most{vcam::kMaxDimension, vcam::kMaxDimension};
  // The range starts at 0/1 because SPA writes a variable frame rate that way; a node without a
  // fixed rate still matches.
  const spa_fraction rate{r.dwFps, 1}, defRate{30, 1}, slowest{0, 1}, fastest{1000, 1};
  // The width alone decides: once it is set, the height is fixed with it, so a request must carry
  // both.
  if (r.dwWidth)
    spa_pod_builder_add(b, SPA_FORMAT_VIDEO_size, SPA_POD_Rectangle(&fixed), 0);
  else
    spa_pod_builder_add(b, SPA_FORMAT_VIDEO_size,
                        SPA_POD_CHOICE_RANGE_Rectangle(&def, &least, &most), 0);
  if (r.dwFps)
    spa_pod_builder_add(b, SPA_FORMAT_VIDEO_framerate, SPA_POD_Fraction(&rate), 0);
  else
    spa_pod_builder_add(b, SPA_FORMAT_VIDEO_framerate,
                        SPA_POD_CHOICE_RANGE_Fraction(&defRate, &slowest, &fastest), 0);
}

std::string IdName(uint32_t id, const spa_type_info* info) {
  const char* name = spa_debug_type_find_short_name(info, id);
  return name ? name : "format " + std::to_string(id);
}

// The values of a property as text: one value, or an enumeration's.
std::string ValuesText(const spa_pod* pod) {
  // spa_pod_get_values looks through a choice: a plain value comes back with n = 1, a choice with
  // all its values, the default first.
  uint32_t n = 0, choice = 0;
  const spa_pod* values = spa_pod_get_values(pod, &n, &choice);
  if (n == 0) return "?";
  std::string text;
  uint32_t type = SPA_POD_TYPE(values);
  uint32_t size = SPA_POD_BODY_SIZE(values);
  const auto* body = static_cast<const uint8_t*>(SPA_POD_BODY_CONST(values));
  // An enumeration with default YUY2 and alternatives YUY2 and NV12 holds three values; starting
  // at 1 gives "YUY2|NV12" and does not name YUY2 twice.
  uint32_t first = (choice == SPA_CHOICE_Enum && n > 1) ? 1 : 0;  // [0] is the default
  for (uint32_t i = first; i < n; ++i) {
    if (!text.empty()) text += choice == SPA_CHOICE_Range ? "-" : "|";
    // The values of a choice share one header and lie packed, so the step is the body size of one
    // value, 8 bytes for a rectangle.
    const uint8_t* v = body + static_cast<size_t>(i) * size;
    // A range holds default, least, most. For 640x480, 2x2, 1920x1080 index 0 is skipped, index 1
    // finds the text still empty and adds no dash, and the result is "2x2-1920x1080".
    if (choice == SPA_CHOICE_Range && i == 0) continue;  // the default of a range
    if (type == SPA_TYPE_Id) {
      text += IdName(*reinterpret_cast<const uint32_t*>(v), spa_type_video_format);
    } else if (type == SPA_TYPE_Rectangle) {
      const auto* rect = reinterpret_cast<const spa_rectangle*>(v);
      text += std::to_string(rect->width) + "x" + std::to_string(rect->height);
    } else if (type == SPA_TYPE_Fraction) {
      const auto* f = reinterpret_cast<const spa_fraction*>(v);
      text += std::to_string(f->num) + "/" + std::to_string(f->denom);
    }
  }
  if (!text.empty() && text[0] == '-') text.erase(0, 1);
  return text;
}

}  // namespace

std::vector<const spa_pod*> BuildOffers(spa_pod_builder* b, const v4l2::FormatRequest& r) {
  std::vector<const spa_pod*> offers;
  for (const RawFormat& f : kRaw) {
    if (!Wanted(f.dwFourcc, r.dwMediaType)) continue;
    spa_pod_frame frame;
    spa_pod_builder_push_object(b, &frame, SPA_TYPE_OBJECT_Format, SPA_PARAM_EnumFormat);
    spa_pod_builder_add(b, SPA_FORMAT_mediaType, SPA_POD_Id(SPA_MEDIA_TYPE_video),
                        SPA_FORMAT_mediaSubtype, SPA_POD_Id(SPA_MEDIA_SUBTYPE_raw),
                        SPA_FORMAT_VIDEO_format, SPA_POD_Id(f.spa), 0);
    AddSizeAndRate(b, r);
    offers.push_back(static_cast<const spa_pod*>(spa_pod_builder_pop(b, &frame)));
  }
  // An I420 request takes MJPG as well as raw formats. OffersText repeats this condition and has
  // to change with it.
  if (r.dwMediaType == 0 || r.dwMediaType == PIN_MEDIA_TYPE_MJPG ||
      r.dwMediaType == PIN_MEDIA_TYPE_I420) {
    spa_pod_frame frame;
    spa_pod_builder_push_object(b, &frame, SPA_TYPE_OBJECT_Format, SPA_PARAM_EnumFormat);
    spa_pod_builder_add(b, SPA_FORMAT_mediaType, SPA_POD_Id(SPA_MEDIA_TYPE_video),
                        SPA_FORMAT_mediaSubtype, SPA_POD_Id(SPA_MEDIA_SUBTYPE_mjpg), 0);
    AddSizeAndRate(b, r);
    offers.push_back(static_cast<const spa_pod*>(spa_pod_builder_pop(b, &frame)));
  }
  // A builder that ran out of room leaves null objects: none is offered.
  for (const spa_pod* p : offers)
    if (p == nullptr) return {};
  return offers;
}

std::string OffersText(const v4l2::FormatRequest& r) {
  std::string text;
  for (const RawFormat& f : kRaw)
    if (Wanted(f.dwFourcc, r.dwMediaType)) text += std::string(text.empty() ? "" : ", ") + f.name;
  if (r.dwMediaType == 0 || r.dwMediaType == PIN_MEDIA_TYPE_MJPG ||
      r.dwMediaType == PIN_MEDIA_TYPE_I420)
    text += std::string(text.empty() ? "" : ", ") + "MJPG";
  text += r.dwWidth ? ", " + std::to_string(r.dwWidth) + "x" + std::to_string(r.dwHeight)
                    : std::string(", any size");
  text += r.dwFps ? ", " + std::to_string(r.dwFps) + " fps" : std::string(", any rate");
  return text;
}

bool ParseFormat(const spa_pod* pFormat, v4l2::DeviceFormat* pOut) {
  uint32_t type = 0, subtype = 0;
  if (spa_format_parse(pFormat, &type, &subtype) < 0 || type != SPA_MEDIA_TYPE_video) return false;
  v4l2::DeviceFormat f;
  if (subtype == SPA_MEDIA_SUBTYPE_raw) {
    spa_video_info_raw raw{};
    if (spa_format_video_raw_parse(pFormat, &raw) < 0) return false;
    for (const RawFormat& r : kRaw)
      if (r.spa == raw.format) f.dwFourcc = r.dwFourcc;
    // The fourcc is still 0 when no row of kRaw has the agreed raw format.
    if (f.dwFourcc == 0) return false;
    f.dwWidth = raw.size.width;
    f.dwHeight = raw.size.height;
    // The rate is cut to whole frames per second: 30000/1001 becomes 29. A zero denominator gives
    // 0 instead of a division by zero, the same result as a variable rate of 0/1.
    f.dwFps = raw.framerate.denom ? raw.framerate.num / raw.framerate.denom : 0;
  } else if (subtype == SPA_MEDIA_SUBTYPE_mjpg) {
    spa_video_info_mjpg mjpg{};
    if (spa_format_video_mjpg_parse(pFormat, &mjpg) < 0) return false;
    f.dwFourcc = V4L2_PIX_FMT_MJPEG;
    f.dwWidth = mjpg.size.width;
    f.dwHeight = mjpg.size.height;
    f.dwFps = mjpg.framerate.denom ? mjpg.framerate.num / mjpg.framerate.denom : 0;
  } else {
    return false;
  }
  // Odd sizes are refused because the subsampled formats share chroma between neighbouring pixels.
  // The result is written only after every check, so a false return leaves the caller's format as
  // it was.
  if (f.dwWidth == 0 || f.dwHeight == 0 || f.dwWidth > vcam::kMaxDimension ||
      f.dwHeight > vcam::kMaxDimension || f.dwWidth % 2 || f.dwHeight % 2)
    return false;
  *pOut = f;
  return true;
}

std::string FormatText(const spa_pod* pFormat) {
  uint32_t type = 0, subtype = 0;
  if (spa_format_parse(pFormat, &type, &subtype) < 0) return "(unreadable)";
  if (type != SPA_MEDIA_TYPE_video) return IdName(type, spa_type_media_type);
  const spa_pod* format = nullptr;
  const spa_pod* size = nullptr;
  const spa_pod* rate = nullptr;
  // The properties are fetched as optional pods, not as typed values, since an EnumFormat may hold
  // a choice in any of them. A missing property leaves its pointer null and its part out of the
  // text.
  spa_pod_parse_object(pFormat, SPA_TYPE_OBJECT_Format, nullptr, SPA_FORMAT_VIDEO_format,
                       SPA_POD_OPT_Pod(&format), SPA_FORMAT_VIDEO_size, SPA_POD_OPT_Pod(&size),
                       SPA_FORMAT_VIDEO_framerate, SPA_POD_OPT_Pod(&rate));
  std::string text = subtype == SPA_MEDIA_SUBTYPE_raw
                         ? (format ? ValuesText(format) : std::string("raw"))
                         : IdName(subtype, spa_type_media_subtype);
  if (size) text += " " + ValuesText(size);
  if (rate) text += " " + ValuesText(rate) + " fps";
  return text;
}

}  // namespace mvfx::pw
