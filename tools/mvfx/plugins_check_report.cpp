// The lines of a child's report channel, common to both systems: how the
// child writes one and how the parent reads them back (plugins_check.h).
#include <cstdio>
#include <string>
#include <utility>
#include <vector>

#include "mvfxrt/win32.h"
#include "plugins_check.h"

namespace mvfx::tool::check {
namespace {

// The text of a report line for the output: the child's \xNN escapes read
// back, except for control characters, which stay escaped so that a text
// never breaks an output line.
std::string Readable(const std::string& rest) {
  auto hex = [](char c) {
    return c >= '0' && c <= '9' ? c - '0' : c >= 'a' && c <= 'f' ? c - 'a' + 10 : -1;
  };
  std::string out;
  for (size_t i = 0; i < rest.size(); ++i) {
    if (rest[i] == '\\' && i + 3 < rest.size() && rest[i + 1] == 'x' && hex(rest[i + 2]) >= 0 &&
        hex(rest[i + 3]) >= 0) {
      int c = hex(rest[i + 2]) * 16 + hex(rest[i + 3]);
      if (c >= 0x20 && c != 0x7f) {
        out += static_cast<char>(c);
        i += 3;
        continue;
      }
    }
    out += rest[i];
  }
  return out;
}

}  // namespace

void Report(const char* pszWord, const std::string& rest) {
  std::string line = pszWord;
  line += '\t';
  for (unsigned char c : rest) {
    if (c < 0x20 || c == 0x7f || c == '\\') {
      char sz[8];
      std::snprintf(sz, sizeof sz, "\\x%02x", c);
      line += sz;
    } else {
      line += static_cast<char>(c);
    }
  }
  line += '\n';
  WriteReport(line);
}

std::vector<std::pair<std::string, std::string>> ParseReport(const std::string& text) {
  std::vector<std::pair<std::string, std::string>> lines;
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find('\n', start);
    if (end == std::string::npos) break;  // a line the child did not finish
    std::string line = text.substr(start, end - start);
    start = end + 1;
    size_t tab = line.find('\t');
    std::string word = line.substr(0, tab);
    std::string rest = tab == std::string::npos ? std::string() : Readable(line.substr(tab + 1));
    lines.emplace_back(word, rest);
  }
  return lines;
}

const char* LoadErrorText(unsigned long dwError) {
  switch (dwError) {
    case ERROR_MOD_NOT_FOUND:
      return "the library or one it needs was not found";
    case ERROR_BAD_EXE_FORMAT:
      return "not a library for this machine (another architecture, or no shared object)";
    case ERROR_PROC_NOT_FOUND:
      return "a function it needs is missing";
    default:
      return "the library cannot be loaded";
  }
}

}  // namespace mvfx::tool::check
