/*
** What the C side of the ABI test measured: every record size and field
** offset of the SDK headers as a C11 compiler lays them out, in the order of
** wire_layout.inc, and the property set GUIDs defined in C.
*/
#ifndef MVFX_TESTS_SDK_ABI_LAYOUT_H
#define MVFX_TESTS_SDK_ABI_LAYOUT_H

#include <stddef.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct SdkLayoutRow {
  const char* pszRecord; /* record type */
  const char* pszField;  /* field, or null for the record itself */
  size_t cbOffset;       /* offset of the field; 0 for the record */
  size_t cbSize;         /* size of the field or the record */
} SdkLayoutRow;

extern const SdkLayoutRow g_aSdkLayoutC[];
extern const size_t g_nSdkLayoutC;

#ifdef __cplusplus
}
#endif

#endif /* MVFX_TESTS_SDK_ABI_LAYOUT_H */
