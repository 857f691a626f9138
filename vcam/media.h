// The virtual camera's frame source (pattern, Y4M file, raw file) and its
// sink (record files and PNG snapshots).
#ifndef MVFX_VCAM_MEDIA_H
#define MVFX_VCAM_MEDIA_H

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "params.h"

namespace mvfx::vcam {

class File;

// The format a frame is served or taken back in.
struct Format {
  DWORD dwMediaType = PIN_MEDIA_TYPE_YUY2;
  DWORD dwWidth = 0;
  DWORD dwHeight = 0;
  DWORD dwFps = 0;
  bool operator==(const Format&) const = default;
};

// Frames of one source, in file order, looping at the end.
class FrameSource {
 public:
  // Opens the source that the parameters name (for a Y4M file: indexes its
  // frames). False with a message when the file cannot be read or holds no
  // frame.
  bool Open(const CameraParams& params, std::string* pError);

  // Writes frame number nFrame (counted from 0, looping over the file) in the
  // format into pOut, which has room for cbRoom bytes. The size of a frame is
  // known before anything is written: *pcbFrame gets it, and nothing is
  // written when it exceeds cbRoom (the result is then false). False also
  // when the file cannot be read. dwBlur blurs the pattern (a file's frames
  // are served as they are). Not reentrant: the camera serialises pulls.
  bool Produce(uint64_t nFrame, const Format& format, DWORD dwBlur, BYTE* pOut, DWORD cbRoom,
               DWORD* pcbFrame);

 private:
  bool ReadAt(uint64_t offset, BYTE* p, size_t cb);
  SourceKind kind_ = SourceKind::Pattern;
  std::string file_;
  Chroma chroma_ = Chroma::C420;
  DWORD dwFileType_ = 0;  // raw: the media type of its frames
  DWORD cbFileFrame_ = 0;
  std::vector<uint64_t> offsets_;  // file offset of every frame's samples
  std::vector<BYTE> scratch_;
  std::vector<BYTE> jpeg_;
  std::shared_ptr<File> input_;
};

// Every frame handed back, appended to the record file of its format; a
// format change starts a new file. Y4M for YUY2 (as C422) and I420 (as C420);
// RGB24 top-down and MJPG in files of their own (docs/vcam.md names them).
class Recorder {
 public:
  explicit Recorder(std::string recordFile);
  ~Recorder();
  // Appends one frame; false when it cannot be written.
  bool Append(const Format& format, const BYTE* pFrame, size_t cbFrame);
  // Writes everything out to the file system.
  void Flush();
  // The file of the segment in use, empty before the first frame.
  std::string CurrentFile() const;

 private:
  std::string NameOf(unsigned nSegment, DWORD dwMediaType) const;
  bool Start(const Format& format);
  mutable std::mutex mutex_;
  std::string base_;
  unsigned nSegments_ = 0;
  Format format_;
  std::string current_;
  std::unique_ptr<File> out_;
  std::vector<BYTE> planar_;
};

// Writes a PNG (8-bit RGB) of a frame; false when it cannot. One
// implementation per build: snapshot_png.cpp (libpng), snapshot_zlib.cpp
// (zlib alone, the Windows build), snapshot_none.cpp (neither: always false).
bool WriteSnapshot(const std::string& file, const Format& format, const BYTE* pFrame,
                   size_t cbFrame);

}  // namespace mvfx::vcam

#endif  // MVFX_VCAM_MEDIA_H
