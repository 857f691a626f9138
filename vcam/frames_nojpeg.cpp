// The virtual camera built without libjpeg: no JPEG work. Its parameters
// refuse MJPG, so these are never reached from a stream.
#include "frames.h"

namespace mvfx::vcam {

bool DecodeJpeg(const BYTE*, size_t, DWORD, DWORD, BYTE*) { return false; }

bool EncodeJpeg(const BYTE*, DWORD, DWORD, int, std::vector<BYTE>*) { return false; }

}  // namespace mvfx::vcam
