// The virtual camera's files, named in UTF-8: a source read at offsets and a
// record written in order. One implementation per system, chosen by the
// build: files_posix.cpp (descriptors) and files_win32.cpp (the system's file
// handles, wide names).
#ifndef MVFX_VCAM_FILES_H
#define MVFX_VCAM_FILES_H

#include <cstddef>
#include <cstdint>
#include <string>

namespace mvfx::vcam {

class File {
 public:
  File() = default;
  ~File() { Close(); }
  File(const File&) = delete;
  File& operator=(const File&) = delete;

  // Opens an existing file for reading; false when it cannot.
  bool OpenRead(const std::string& utf8Name);
  // Creates a file for writing, or empties the one there; false when it
  // cannot.
  bool Create(const std::string& utf8Name);
  bool IsOpen() const { return handle_ != kNone; }
  void Close();

  // The size of an open file, or -1 when it cannot be told.
  int64_t Size() const;
  // Reads up to cb bytes at the offset without moving any file position (safe
  // from several threads): *pcbRead gets the count, short only at the end of
  // the file. False on a read error.
  bool ReadAt(uint64_t offset, void* p, size_t cb, size_t* pcbRead) const;
  // Appends all cb bytes; false when they cannot all be written.
  bool Write(const void* p, size_t cb);
  // Hands what was written to the storage device.
  void Sync();

 private:
  static constexpr intptr_t kNone = -1;  // no descriptor; INVALID_HANDLE_VALUE
  intptr_t handle_ = kNone;
};

}  // namespace mvfx::vcam

#endif  // MVFX_VCAM_FILES_H
