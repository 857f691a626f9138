/* The COM header compiled as C: its functions, BSTR and VARIANT have to be
** valid C. Returns 0 when a string makes the round trip through a variant. */
#include "mvfxrt/com.h"

int ComHeaderFromC(void) {
  VARIANT v;
  VariantInit(&v);
  v.vt = VT_BSTR;
  v.u.bstrVal = SysAllocString(WTEXT("C"));
  if (v.u.bstrVal == NULL || SysStringLen(v.u.bstrVal) != 1) return 1;
  if (VariantClear(&v) != S_OK || v.vt != VT_EMPTY) return 2;
  return 0;
}
