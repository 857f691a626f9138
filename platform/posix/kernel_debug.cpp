// Debug output and the code-pointer test.
//
// OutputDebugString texts go to the debug sink a test installs
// (common/kernel/debug_sink.cpp), else to standard error when MVFX_DEBUG=1 is
// in the environment (read at each call), else nowhere.
//
// IsBadCodePtr asks the dynamic loader which loaded object holds an address
// and whether that address lies in one of the object's executable segments.
#include <link.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <string>

#include "common/kernel/debug_sink.h"
#include "common/kernel/kernel_internal.h"
#include "common/text/text.h"
#include "mvfxrt/kernel.h"

namespace mvfxrt {
namespace {

bool DebugToStandardError() {
  const char* psz = getenv("MVFX_DEBUG");
  return psz != nullptr && strcmp(psz, "1") == 0;
}

}  // namespace

void DebugOutput(const std::string& text) {
  if (DeliverToDebugSink(text.c_str()) || !DebugToStandardError()) return;
  // One line per text: a trailing "\r\n" or "\n" becomes the line's end.
  size_t cch = text.size();
  if (cch > 0 && text[cch - 1] == '\n') --cch;
  if (cch > 0 && text[cch - 1] == '\r') --cch;
  fprintf(stderr, "%.*s\n", static_cast<int>(cch), text.c_str());
  fflush(stderr);
}

}  // namespace mvfxrt

using namespace mvfxrt;

/*
** OutputDebugStringW: sends a text (UTF-16, converted to UTF-8) to the debug
** sink. Null does nothing. Windows hands it to an attached debugger; here it
** goes to standard error with MVFX_DEBUG=1, or to MvfxRtSetDebugSink's
** receiver, and is dropped otherwise.
*/
void WINAPI OutputDebugStringW(LPCWSTR lpOutputString) {
  if (lpOutputString == nullptr) return;
  try {
    DebugOutput(ToUtf8(WideView(lpOutputString)));
  } catch (const std::bad_alloc&) {
    // Debug output is best effort.
  }
}

/* OutputDebugStringA: the same for a text of 8-bit characters (taken as
** UTF-8). */
void WINAPI OutputDebugStringA(LPCSTR lpOutputString) {
  if (lpOutputString == nullptr) return;
  try {
    DebugOutput(lpOutputString);
  } catch (const std::bad_alloc&) {
  }
}

namespace {

struct CodeQuery {
  uintptr_t address;
  bool bCode;
};

int FindCodeSegment(dl_phdr_info* info, size_t, void* pv) {
  CodeQuery* q = static_cast<CodeQuery*>(pv);
  for (ElfW(Half) i = 0; i < info->dlpi_phnum; ++i) {
    const ElfW(Phdr)& ph = info->dlpi_phdr[i];
    if (ph.p_type != PT_LOAD || (ph.p_flags & PF_X) == 0) continue;
    uintptr_t start = info->dlpi_addr + ph.p_vaddr;
    if (q->address >= start && q->address - start < ph.p_memsz) {
      q->bCode = true;
      return 1;
    }
  }
  return 0;
}

}  // namespace

/*
** IsBadCodePtr: non-zero unless lpfn lies in an executable segment of the
** main program or of a loaded shared object. Null and the all-ones value are
** always bad. Windows only asks whether the address is readable; this test is
** stricter (data and code made at run time outside any object count as bad).
*/
BOOL WINAPI IsBadCodePtr(FARPROC lpfn) {
  uintptr_t address = reinterpret_cast<uintptr_t>(lpfn);
  if (address == 0 || address == UINTPTR_MAX) return TRUE;
  CodeQuery q{address, false};
  dl_iterate_phdr(&FindCodeSegment, &q);
  return q.bCode ? FALSE : TRUE;
}
