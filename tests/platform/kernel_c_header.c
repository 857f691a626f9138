/* The kernel header compiled as C: its declarations, constants and the
** thread routine type have to be valid C as well as C++. */
#include "mvfxrt/kernel.h"

static unsigned WINAPI ReturnSeven(void* pArgument) {
  (void)pArgument;
  return 7;
}

/* Starts a thread from C and returns its exit code (or a failing value). */
DWORD KernelHeaderFromC(void) {
  DWORD dwCode = 0;
  HANDLE hThread = (HANDLE)_beginthreadex(NULL, 0, ReturnSeven, NULL, 0, NULL);
  if (hThread == NULL) return 1000;
  if (WaitForSingleObject(hThread, INFINITE) != WAIT_OBJECT_0) return 1001;
  if (!GetExitCodeThread(hThread, &dwCode)) return 1002;
  CloseHandle(hThread);
  return dwCode;
}
