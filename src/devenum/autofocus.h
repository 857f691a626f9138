// The autofocus probe: whether a camera confirms autofocus through its vendor
// extension unit, and the configuration values that the decision uses.
//
// The configuration values belong to the camera firmware and hardware that
// the manager serves. Their built-in values live here and nowhere else; the
// machine hive may override them for other camera models (docs/autofocus.md):
//   HKLM\SOFTWARE\Morvanta Tech\AutoFocus
//     "Signature1"  REG_DWORD 0 to 255: the answer to the first signature command
//     "Signature2"  REG_DWORD 0 to 255: the answer to the second signature command
//     "HardwareId"  REG_SZ "VID_hhhh&PID_hhhh": the model whose device path alone
//                   decides; an empty text turns that fallback off
// A value that is missing, of another type or out of its range leaves the
// built-in value.
#ifndef MVFX_DEVENUM_AUTOFOCUS_H
#define MVFX_DEVENUM_AUTOFOCUS_H

#include "mvfxrt/win32.h"

// The built-in configuration values.
constexpr BYTE kAutoFocusSignature1 = 0x4D;  // answer to command 0 ('M')
constexpr BYTE kAutoFocusSignature2 = 0x56;  // answer to command 1 ('V')
constexpr WCHAR kAutoFocusHardwareId[] = WTEXT("VID_4D56&PID_0AF1");

// The machine hive's key of the overrides, below HKEY_LOCAL_MACHINE.
constexpr WCHAR kAutoFocusConfigKey[] = WTEXT("SOFTWARE\\Morvanta Tech\\AutoFocus");

// Characters of a hardware identifier "VID_hhhh&PID_hhhh", and of its field.
constexpr DWORD kHardwareIdLength = 17;

// Largest control length the probe accepts: a UVC control's length is a
// 16-bit field.
constexpr DWORD kMaxControlLength = 0xFFFF;

struct AutoFocusConfig {
  BYTE bSignature1;
  BYTE bSignature2;
  WCHAR szHardwareId[kHardwareIdLength + 1];  // empty: no hardware-identifier fallback
};

// The built-in values with the machine hive's overrides, read now.
void LoadAutoFocusConfig(AutoFocusConfig* pConfig);

// Whether pszText has the form "VID_hhhh&PID_hhhh" (letter case ignored).
bool IsHardwareId(const WCHAR* pszText);

// Asks the camera whether it has autofocus: finds the extension unit's node,
// reads the length of control 4 (0 twice, 100 ms apart, means 4; 1 to 3 bytes
// or more than kMaxControlLength means no), then makes three exchanges, each a
// write of {command, 0, 0x81, byte 3} followed by a read: command 0 must be
// answered with the first signature byte, command 1 (byte 3 the first
// signature) with the second, and command 4 with capability bit 1 set.
// Returns 1 and *pNodeId when the camera confirms autofocus; 0 otherwise,
// every failure included. A null pConfig reads the configuration first.
// Bytes after the fourth are 0 in every write, and the whole buffer is
// cleared before every read.
BOOL ProbeAutoFocus(IBaseFilter* pFilter, DWORD* pNodeId, const AutoFocusConfig* pConfig = nullptr);

#endif  // MVFX_DEVENUM_AUTOFOCUS_H
