// The virtual camera's registry requests (776 to 781): registry work on the
// machine hive for the library, confined to the plug-ins' settings subtrees
// "\Registry\Machine\Software\Morvanta Tech\<product>\PlugIns\<plug-in>\Settings"
// and below (letter case ignored). Key values are handed out by one table for
// the whole process, so that every camera of the process accepts them, and
// only values from that table are accepted.
#ifndef MVFX_VCAM_REGBRIDGE_H
#define MVFX_VCAM_REGBRIDGE_H

#include <string>
#include <vector>

#include "mvfx/driver.h"

namespace mvfx::vcam {

// Serves one request in place: the status word to write (0 on success); on
// success the reply fields of *pRequest are filled (qwKey for create and
// open, szData for query). Nothing is touched in the hive on a refusal.
DWORD ServeRegistryRequest(DWORD dwId, CamSvcRegRequest* pRequest);

// Whether a key path (components below the registry root, e.g. {"Registry",
// "Machine", "Software", ...}) lies in a plug-in's settings subtree.
bool IsSettingsPath(const std::vector<std::u16string>& components);

}  // namespace mvfx::vcam

#endif  // MVFX_VCAM_REGBRIDGE_H
