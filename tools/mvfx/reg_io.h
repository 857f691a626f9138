// Moving .reg text in and out of the hives, for `mvfx reg import` and
// `mvfx reg export`: an import applies every change of a file or none, and an
// export writes its text as it walks the keys, so that no tree is held in
// memory whole. Neither lets an exception out: a failed allocation is a
// failure with its message like any other.
#ifndef MVFX_TOOLS_REG_IO_H
#define MVFX_TOOLS_REG_IO_H

#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

#include "reg_format.h"

namespace mvfx::tool::reg {

// Parses the bytes of a .reg file (named file in messages) and writes every
// change it describes in one transaction per hive, machine hive first. False
// with the message ("FILE:LINE: reason; nothing was written", one line each
// for the value and its key where a write fails) when anything fails; the
// hives are then unchanged.
bool ImportRegBytes(std::string_view bytes, const std::string& file, std::string* pMessage);

// Where an export's text goes, piece by piece as it is made.
class RegTextSink {
 public:
  virtual ~RegTextSink() = default;
  // False when the text cannot be written; the export then stops.
  virtual bool Write(std::basic_string_view<WCHAR> text) = 0;
};

// A sink that writes to an open stream, UTF-16LE with a byte order mark
// before the first text, or UTF-8 without one.
class StreamSink : public RegTextSink {
 public:
  StreamSink(std::FILE* pStream, bool bUtf16) : pStream_(pStream), bUtf16_(bUtf16) {}
  bool Write(std::basic_string_view<WCHAR> text) override;

 private:
  std::FILE* pStream_;
  bool bUtf16_;
  bool bStarted_ = false;
};

// Writes the header and the key hKey (path: its stored path below hHive) with
// every value and subkey, lines ended by pszEol. Every name is checked first,
// in a walk that writes nothing, so that a tree that .reg text cannot carry
// (a name with a line break, a key deeper than 512 levels) fails before any
// text is written. False with the message when a name does not fit, a
// registry call fails, memory runs out or the sink refuses its text.
bool ExportRegKey(HKEY hKey, HKEY hHive, const std::basic_string<WCHAR>& path, const WCHAR* pszEol,
                  RegTextSink& sink, std::string* pMessage);

// "HKEY_LOCAL_MACHINE\path" for messages.
std::string KeyText(HKEY hHive, const std::basic_string<WCHAR>& path);

struct ValueData {
  std::basic_string<WCHAR> name;
  DWORD dwType = 0;
  std::vector<BYTE> data;
};

// Every value of a key in enumeration order, and every subkey's name in
// enumeration order: ERROR_SUCCESS or the registry's error
// (ERROR_NOT_ENOUGH_MEMORY when memory runs out).
LONG ReadKeyValues(HKEY hKey, std::vector<ValueData>* pValues);
LONG ReadSubkeyNames(HKEY hKey, std::vector<std::basic_string<WCHAR>>* pNames);

}  // namespace mvfx::tool::reg

#endif  // MVFX_TOOLS_REG_IO_H
