// A watch on the files of one folder whose names begin with a prefix (a
// hive's database file, its write-ahead log and its journal): the system
// reports every change to them, so that a reader learns of a change without
// reading the files. One file per system (platform/linux/file_watch.cpp);
// CMake picks it. Internal to the runtime (not exported).
#ifndef MVFXRT_POSIX_FILE_WATCH_H
#define MVFXRT_POSIX_FILE_WATCH_H

#include <cstdint>
#include <string>

namespace mvfxrt {

class FileWatch {
 public:
  FileWatch() = default;
  ~FileWatch();
  FileWatch(const FileWatch&) = delete;
  FileWatch& operator=(const FileWatch&) = delete;

  // Watches the folder's files whose names begin with prefix (those ending in
  // "-shm", which hold no data, excepted), in place of any earlier folder.
  // False when the system cannot watch it (a missing folder, no watches
  // left); the watch is then off.
  bool Watch(const std::string& folder, const std::string& prefix);
  // Whether the folder is watched: false before Watch, after a failed one and
  // once the folder itself was removed or moved.
  bool Watching() const { return wd_ >= 0; }
  // Takes every report that has arrived, without waiting. True when one of
  // them was a change of a watched file (or reports were lost, which counts
  // as one), or the folder went away.
  bool Collect();
  // Waits until a report arrives or timeoutMs passes (-1: no bound).
  void Wait(int timeoutMs) const;
  // After fork, in the child: the descriptor is the parent's queue, which
  // the child must not drain. Drops the child's copy; the watch is off.
  void Forget();

 private:
  int fd_ = -1;
  int wd_ = -1;
  std::string prefix_;
};

}  // namespace mvfxrt

#endif  // MVFXRT_POSIX_FILE_WATCH_H
