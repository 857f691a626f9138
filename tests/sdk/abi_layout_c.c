/*
** The C side of the ABI test: includes every SDK header in one C11
** translation unit (compiled with -pedantic), records how C lays out each
** record and gives the SDK's GUIDs their one definition for the test program.
*/
#define MVFX_DEFINE_GUIDS
#include "mvfx/catalogue.h"
#include "mvfx/driver.h"
#include "mvfx/drvmodule.h"
#include "mvfx/host.h"
#include "mvfx/plugin.h"
#include "mvfxrt/ks.h"

#include "abi_layout.h"

#define SDK_RECORD(type, size) {#type, NULL, 0, sizeof(type)},
#define SDK_FIELD(type, field, offset, size) \
  {#type, #field, offsetof(type, field), sizeof(((type*)0)->field)},

const SdkLayoutRow g_aSdkLayoutC[] = {
#include "wire_layout.inc"
};
const size_t g_nSdkLayoutC = sizeof(g_aSdkLayoutC) / sizeof(g_aSdkLayoutC[0]);
