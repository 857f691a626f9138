// Helpers of the output tests: frames that differ from one another, PNG
// files written for a test, and files cut into frames.
#ifndef MVFX_TESTS_OUTPUTS_TEST_FRAMES_H
#define MVFX_TESTS_OUTPUTS_TEST_FRAMES_H

#include <png.h>

#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "output.h"
#include "picture.h"

namespace mvfx::outtest {

// Frame n of the format: bytes that no other n of a test's length repeats.
inline std::vector<BYTE> FrameOf(const output::OutputFormat& f, unsigned n) {
  std::vector<BYTE> frame(output::FrameSizeOf(f));
  for (size_t i = 0; i < frame.size(); ++i) frame[i] = BYTE(40 + (i * 7 + n * 13) % 160);
  std::memcpy(frame.data(), &n, sizeof n);
  return frame;
}

// Writes a PNG of the given RGB rows (top first).
inline bool WritePng(const std::string& file, uint32_t w, uint32_t h,
                     const std::vector<uint8_t>& rgb) {
  png_image image;
  std::memset(&image, 0, sizeof image);
  image.version = PNG_IMAGE_VERSION;
  image.width = w;
  image.height = h;
  image.format = PNG_FORMAT_RGB;
  return png_image_write_to_file(&image, file.c_str(), 0, rgb.data(), 0, nullptr) != 0;
}

// A 2x1 picture: a red pixel and a blue one.
inline std::vector<uint8_t> RedBlue() { return {255, 0, 0, 0, 0, 255}; }

inline std::string Slurp(const std::string& file) {
  std::ifstream f(file, std::ios::binary);
  std::stringstream s;
  s << f.rdbuf();
  return s.str();
}

// The file cut into frames of cb bytes (a cut last one left out).
inline std::vector<std::string> FramesOf(const std::string& bytes, size_t cb) {
  std::vector<std::string> frames;
  for (size_t at = 0; cb && at + cb <= bytes.size(); at += cb)
    frames.push_back(bytes.substr(at, cb));
  return frames;
}

inline std::string Text(const std::vector<BYTE>& v) { return std::string(v.begin(), v.end()); }

}  // namespace mvfx::outtest

#endif  // MVFX_TESTS_OUTPUTS_TEST_FRAMES_H
