// The virtual camera's PNG snapshots over zlib alone, for a build without
// libpng (the Windows build: Debian has zlib for mingw-w64, not libpng). The
// file is the smallest a decoder reads: the signature, IHDR (8-bit RGB, no
// interlace), one IDAT holding the whole image deflated (each row with filter
// type 0, none), and IEND; each chunk's CRC-32 is zlib's.
#include <zlib.h>

#include <cstdint>
#include <limits>
#include <vector>

#include "files.h"
#include "frames.h"
#include "media.h"

namespace mvfx::vcam {
namespace {

void PutBig32(std::vector<BYTE>* pOut, uint32_t u) {
  pOut->push_back(static_cast<BYTE>(u >> 24));
  pOut->push_back(static_cast<BYTE>(u >> 16));
  pOut->push_back(static_cast<BYTE>(u >> 8));
  pOut->push_back(static_cast<BYTE>(u));
}

// Appends a chunk: length, type, data, CRC-32 of type and data.
void PutChunk(std::vector<BYTE>* pOut, const char (&type)[5], const BYTE* pData, size_t cb) {
  PutBig32(pOut, static_cast<uint32_t>(cb));
  size_t start = pOut->size();
  pOut->insert(pOut->end(), type, type + 4);
  pOut->insert(pOut->end(), pData, pData + cb);
  uLong crc = crc32(0L, Z_NULL, 0);
  crc = crc32(crc, pOut->data() + start, static_cast<uInt>(pOut->size() - start));
  PutBig32(pOut, static_cast<uint32_t>(crc));
}

}  // namespace

bool WriteSnapshot(const std::string& name, const Format& f, const BYTE* pFrame, size_t cbFrame) {
  if (f.dwWidth == 0 || f.dwHeight == 0) return false;
  std::vector<BYTE> rgb;
  if (!FrameToRgb(f.dwMediaType, f.dwWidth, f.dwHeight, pFrame, cbFrame, &rgb)) return false;
  // The rows as the image data holds them: a filter byte (0) before each.
  const uint64_t cbRow = uint64_t{f.dwWidth} * 3;
  const uint64_t cbRaw64 = (cbRow + 1) * f.dwHeight;
  if (cbRaw64 > std::numeric_limits<uLong>::max() / 2) return false;
  std::vector<BYTE> raw;
  raw.reserve(static_cast<size_t>(cbRaw64));
  for (DWORD y = 0; y < f.dwHeight; ++y) {
    raw.push_back(0);
    const BYTE* row = rgb.data() + static_cast<size_t>(y) * static_cast<size_t>(cbRow);
    raw.insert(raw.end(), row, row + static_cast<size_t>(cbRow));
  }
  uLongf cbDeflated = compressBound(static_cast<uLong>(raw.size()));
  std::vector<BYTE> deflated(cbDeflated);
  if (compress2(deflated.data(), &cbDeflated, raw.data(), static_cast<uLong>(raw.size()),
                Z_DEFAULT_COMPRESSION) != Z_OK)
    return false;

  static const BYTE kSignature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
  std::vector<BYTE> png(kSignature, kSignature + sizeof kSignature);
  std::vector<BYTE> ihdr;
  PutBig32(&ihdr, f.dwWidth);
  PutBig32(&ihdr, f.dwHeight);
  ihdr.insert(ihdr.end(),
              {8 /* bits */, 2 /* RGB */, 0 /* deflate */, 0 /* filters */, 0 /* no interlace */});
  PutChunk(&png, "IHDR", ihdr.data(), ihdr.size());
  PutChunk(&png, "IDAT", deflated.data(), cbDeflated);
  PutChunk(&png, "IEND", nullptr, 0);

  File file;
  return file.Create(name) && file.Write(png.data(), png.size());
}

}  // namespace mvfx::vcam
