// The virtual camera built without libpng and zlib: no snapshots. Its parameters refuse
// the snapshot keys and a snapshot request answers ERROR_NOT_SUPPORTED.
#include "media.h"

namespace mvfx::vcam {

bool WriteSnapshot(const std::string&, const Format&, const BYTE*, size_t) { return false; }

}  // namespace mvfx::vcam
