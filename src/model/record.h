// Request records cross the library boundary at any address the host
// chooses, aligned or not, so their fields are read and written through
// memcpy and never through a pointer of the record's type.
#ifndef MVFX_MGR_RECORD_H
#define MVFX_MGR_RECORD_H

#include <cstddef>
#include <cstring>

#include "mvfxrt/types.h"

// The field of type T at byte offset `offset` of the record.
template <typename T>
T LoadField(const void* pRecord, size_t offset) {
  T value;
  std::memcpy(&value, static_cast<const unsigned char*>(pRecord) + offset, sizeof value);
  return value;
}

// Writes the field of type T at byte offset `offset` of the record.
template <typename T>
void StoreField(void* pRecord, size_t offset, const T& value) {
  std::memcpy(static_cast<unsigned char*>(pRecord) + offset, &value, sizeof value);
}

// A copy of the record's first sizeof(T) bytes, aligned, for a handler that
// reads many fields; the caller has checked the record's dwSize first.
template <typename T>
void LoadRecord(const void* pRecord, T* pCopy) {
  std::memcpy(pCopy, pRecord, sizeof *pCopy);
}

#endif  // MVFX_MGR_RECORD_H
