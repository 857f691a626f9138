// NtQueryObject with ObjectNameInformation: the object manager's name of a
// handle. Registry keys are named by the registry area
// (MvfxRtRegQueryKeyName); the kernel objects of the handle table have no
// names in the object manager's form here and answer an empty one.
//
// Key handles and kernel handles never share a value (key handles carry a
// mark bit far above every kernel handle), so one value names one object.
#include <cstring>
#include <string>

#include "common/kernel/handles.h"
#include "mvfxrt/nt.h"
#include "mvfxrt/registry.h"

namespace {

// The name of hObject: true with *pName for a key or a kernel object
// (empty), false for a value that names nothing.
bool ObjectName(HANDLE hObject, std::u16string* pName) {
  const uintptr_t v = reinterpret_cast<uintptr_t>(hObject);
  // The predefined hive values are pseudo-handles, no objects.
  if (v == 0 || (v & 0x80000000u) != 0) return false;
  DWORD cch = 0;
  if (MvfxRtRegQueryKeyName(reinterpret_cast<HKEY>(hObject), nullptr, &cch) == ERROR_MORE_DATA) {
    pName->resize(cch);
    if (MvfxRtRegQueryKeyName(reinterpret_cast<HKEY>(hObject), pName->data(), &cch) !=
        ERROR_SUCCESS)
      return false;  // closed in between
    pName->resize(cch);
    return true;
  }
  pName->clear();
  return static_cast<bool>(mvfxrt::LookupHandle(hObject));
}

}  // namespace

NTSTATUS NTAPI NtQueryObject(HANDLE Handle, OBJECT_INFORMATION_CLASS ObjectInformationClass,
                             PVOID ObjectInformation, ULONG ObjectInformationLength,
                             PULONG ReturnLength) {
  if (ObjectInformationClass != ObjectNameInformation) return STATUS_INVALID_INFO_CLASS;
  if (ObjectInformation == nullptr && ObjectInformationLength != 0) return STATUS_ACCESS_VIOLATION;
  std::u16string name;
  try {
    if (!ObjectName(Handle, &name)) return STATUS_INVALID_HANDLE;
  } catch (const std::bad_alloc&) {
    return STATUS_NO_MEMORY;
  }
  const size_t cbName = name.size() * sizeof(WCHAR);
  if (cbName + sizeof(WCHAR) > 0xFFFF)
    return STATUS_INVALID_PARAMETER;  // no counted string holds it
  const ULONG cbNeeded = static_cast<ULONG>(sizeof(OBJECT_NAME_INFORMATION) +
                                            (name.empty() ? 0 : cbName + sizeof(WCHAR)));
  if (ReturnLength != nullptr) *ReturnLength = cbNeeded;
  if (ObjectInformationLength < sizeof(OBJECT_NAME_INFORMATION)) return STATUS_INFO_LENGTH_MISMATCH;
  if (ObjectInformationLength < cbNeeded) return STATUS_BUFFER_OVERFLOW;

  auto* pInfo = static_cast<OBJECT_NAME_INFORMATION*>(ObjectInformation);
  if (name.empty()) {
    pInfo->Name.Length = 0;
    pInfo->Name.MaximumLength = 0;
    pInfo->Name.Buffer = nullptr;
    return STATUS_SUCCESS;
  }
  auto* pText = reinterpret_cast<WCHAR*>(pInfo + 1);
  std::memcpy(pText, name.data(), cbName);
  pText[name.size()] = 0;
  pInfo->Name.Length = static_cast<USHORT>(cbName);
  pInfo->Name.MaximumLength = static_cast<USHORT>(cbName + sizeof(WCHAR));
  pInfo->Name.Buffer = pText;
  return STATUS_SUCCESS;
}
