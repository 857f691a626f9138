// A fresh folder for one test's files, under the system's folder for
// temporary files, removed with everything in it at the end. Its name holds
// a random number and a count, and a name that exists already is passed
// over, so test programs that run at once never share one.
#ifndef MVFX_TESTS_SUPPORT_TEMP_FOLDER_H
#define MVFX_TESTS_SUPPORT_TEMP_FOLDER_H

#include <atomic>
#include <filesystem>
#include <random>
#include <string>
#include <system_error>

namespace mvfx::testing {

class TempFolder {
 public:
  explicit TempFolder(const std::string& prefix = "mvfx-test") {
    static std::atomic<unsigned> s_nFolders{0};
    std::error_code ec;
    const std::filesystem::path base = std::filesystem::temp_directory_path(ec);
    const unsigned nRandom = std::random_device{}();
    for (int attempt = 0; attempt < 1000 && dir_.empty(); ++attempt) {
      std::filesystem::path dir =
          base / (prefix + "-" + std::to_string(nRandom) + "-" + std::to_string(++s_nFolders));
      if (std::filesystem::create_directory(dir, ec)) dir_ = dir.string();
    }
  }
  ~TempFolder() {
    std::error_code ec;
    if (!dir_.empty()) std::filesystem::remove_all(dir_, ec);
  }
  TempFolder(const TempFolder&) = delete;
  TempFolder& operator=(const TempFolder&) = delete;

  // The path of a file in the folder; empty when no folder could be made.
  std::string operator/(const std::string& name) const { return dir_ + "/" + name; }
  const std::string& dir() const { return dir_; }

 private:
  std::string dir_;
};

}  // namespace mvfx::testing

#endif  // MVFX_TESTS_SUPPORT_TEMP_FOLDER_H
