// The names and meanings of result codes and Win32 errors: see result_names.h.
#include "result_names.h"

namespace mvfx::tool {
namespace {

// Turns numeric codes into text by a linear search of two constant tables, one for the manager's
// results and one for Win32 errors. The full text and the bare name come from the same lookup, so
// a code has one name in both. The tables stay apart because numbers can overlap: 0 is "success"
// in the first and "ERROR_SUCCESS" in the second, so a caller must pick the function by which kind
// of call gave the number. Nothing here changes at run time.
struct Code {
  // Compared for equality only, so rows may stand in any order; of two rows with the same number,
  // the first would win.
  DWORD dwCode;
  const char* pszName;
  const char* pszMeaning;
};

// The manager's results (mvfx/host.h); a plug-in answers with the same codes.
constexpr Code kResults[] = {
    {0, "success", "accepted"},
    {0x1100, "PIN_ERR_NOT_SUPPORTED", "the request is unknown, or the camera's driver lacks it"},
    {0x1102, "PIN_ERR_OPEN_FAILED",
     "the product's plug-ins key or a manager context is not available"},
    {0x1104, "PIN_ERR_BAD_EVENT_KIND", "the event kind is above 3"},
    {0x1105, "PIN_ERR_FAILED",
     "the request failed: no context, camera, lock or resource for it (the debug output, "
     "MVFX_DEBUG=1, says which)"},
    {0x1106, "PIN_ERR_INVALID_PARAM", "the context or the request record is not valid"},
    {0x1107, "PIN_ERR_DEVICE", "the camera's driver does not answer the device status"},
    {0x1108, "PIN_ERR_LOAD_PLUGIN", "a plug-in's library or its entry point is missing"},
    {0x1109, "PIN_ERR_PLUGIN_INIT", "a plug-in refused the query or its settings"},
    {0x110A, "PIN_ERR_PLUGIN_WINDOW", "a plug-in refused its init or its window"},
    {0x110B, "PIN_ERR_PLUGIN_RESOURCE", "a plug-in refused the resource request"},
    {0x110C, "PIN_ERR_PLUGIN_CALL", "a plug-in refused the message"},
};

// The Win32 errors that the runtime, the registry, the loader and the drivers
// give (the same numbers on every system).
constexpr Code kErrors[] = {
    {0, "ERROR_SUCCESS", "no error"},
    {1, "ERROR_INVALID_FUNCTION", "the function is not supported here"},
    {2, "ERROR_FILE_NOT_FOUND", "the file or key was not found"},
    {3, "ERROR_PATH_NOT_FOUND", "the folder was not found"},
    {5, "ERROR_ACCESS_DENIED", "access denied"},
    {6, "ERROR_INVALID_HANDLE", "the handle is not valid"},
    {8, "ERROR_NOT_ENOUGH_MEMORY", "out of memory"},
    {13, "ERROR_INVALID_DATA", "the data is not valid"},
    {14, "ERROR_OUTOFMEMORY", "out of memory"},
    {21, "ERROR_NOT_READY", "the device is not ready"},
    {31, "ERROR_GEN_FAILURE", "the device failed"},
    {32, "ERROR_SHARING_VIOLATION", "another process holds the file"},
    {50, "ERROR_NOT_SUPPORTED", "not supported"},
    {80, "ERROR_FILE_EXISTS", "the file exists"},
    {87, "ERROR_INVALID_PARAMETER", "a parameter is not valid"},
    {111, "ERROR_BUFFER_OVERFLOW", "the name is too long"},
    {122, "ERROR_INSUFFICIENT_BUFFER", "the buffer is too small"},
    {126, "ERROR_MOD_NOT_FOUND", "the module, or one that it needs, was not found"},
    {127, "ERROR_PROC_NOT_FOUND", "the module lacks a function that is asked for"},
    {161, "ERROR_BAD_PATHNAME", "the path is not valid"},
    {170, "ERROR_BUSY", "busy: another process holds it"},
    {183, "ERROR_ALREADY_EXISTS", "it exists already"},
    {193, "ERROR_BAD_EXE_FORMAT", "not a module for this system (another machine or format)"},
    {206, "ERROR_FILENAME_EXCED_RANGE", "the name is too long"},
    {234, "ERROR_MORE_DATA", "more data than the buffer holds"},
    {258, "WAIT_TIMEOUT", "the wait timed out"},
    {259, "ERROR_NO_MORE_ITEMS", "no more items"},
    {1009, "ERROR_BADDB", "the hive is not a registry database"},
    {1011, "ERROR_CANTOPEN", "the hive cannot be opened"},
    {1012, "ERROR_CANTREAD", "the hive cannot be read"},
    {1013, "ERROR_CANTWRITE", "the hive cannot be written"},
    {1015, "ERROR_REGISTRY_CORRUPT", "the hive is damaged"},
    {1016, "ERROR_REGISTRY_IO_FAILED", "the hive cannot be read or written"},
    {1018, "ERROR_KEY_DELETED", "the key was deleted"},
    {1168, "ERROR_NOT_FOUND", "not found"},
    {1460, "ERROR_TIMEOUT", "timed out"},
};

// Returns a pointer into the table itself, which lives as long as the program, or null when no row
// matches. 4357 is 0x1105 and finds PIN_ERR_FAILED; 0x1101 has no row and gives null.
template <size_t N>
const Code* Find(const Code (&table)[N], DWORD dw) {
  for (const Code& c : table) {
    if (c.dwCode == dw) return &c;
  }
  return nullptr;
}

// The number comes first and needs no row, so an unknown code still prints something useful: 5
// from kErrors gives "5 (ERROR_ACCESS_DENIED): access denied", while 4353 from kResults gives just
// "4353".
std::string Text(const Code* pCode, DWORD dw) {
  std::string text = std::to_string(dw);
  if (pCode != nullptr) text += std::string(" (") + pCode->pszName + "): " + pCode->pszMeaning;
  return text;
}

}  // namespace

std::string ResultText(DWORD dwResult) { return Text(Find(kResults, dwResult), dwResult); }

std::string Win32ErrorText(DWORD dwError) { return Text(Find(kErrors, dwError), dwError); }

// The name is a string literal that the caller need not copy or free. An unknown code gives an
// empty string and not null, so the result can be printed unchecked.
const char* ResultName(DWORD dwResult) {
  const Code* p = Find(kResults, dwResult);
  return p ? p->pszName : "";
}

// RegistryErrorText reads the first character of this result without a null check, so an unknown
// code must keep giving "".
const char* Win32ErrorName(DWORD dwError) {
  const Code* p = Find(kErrors, dwError);
  return p ? p->pszName : "";
}

}  // namespace mvfx::tool
