// Reading and writing the registry editor's text format: see reg_format.h.
#include "reg_format.h"

#include <cstdio>

#include "common/text/text.h"

namespace mvfx::tool::reg {
namespace {

// Turns .reg text into sections of value lines, and turns keys and values back into such text,
// without touching the registry itself. ParseRegFile decodes the bytes to UTF-16, splits them into
// lines and reads them in one pass: a [key] line opens a section and value lines join the section
// opened last. It stops at the first fault and reports its line and reason. FormatValueLine goes
// the other way and uses the quoted or dword form only where the parser gets the same type and
// bytes back from it, and hex otherwise. The trim and split helpers return views, so the decoded
// text must outlive them.
bool IsSpace(WCHAR c) { return c == u' ' || c == u'\t'; }

std::basic_string_view<WCHAR> TrimLeft(std::basic_string_view<WCHAR> s) {
  while (!s.empty() && IsSpace(s.front())) s.remove_prefix(1);
  return s;
}

std::basic_string_view<WCHAR> TrimRight(std::basic_string_view<WCHAR> s) {
  while (!s.empty() && IsSpace(s.back())) s.remove_suffix(1);
  return s;
}

std::basic_string_view<WCHAR> Trim(std::basic_string_view<WCHAR> s) {
  return TrimRight(TrimLeft(s));
}

bool StartsWithNoCase(std::basic_string_view<WCHAR> s, std::basic_string_view<WCHAR> prefix) {
  return s.size() >= prefix.size() &&
         mvfxrt::CompareNoCase(s.substr(0, prefix.size()), prefix) == 0;
}

// Gives -1 for anything but a hex digit, so the result has to be tested before it is shifted into
// a number.
int HexDigit(WCHAR c) {
  if (c >= u'0' && c <= u'9') return c - u'0';
  if (c >= u'a' && c <= u'f') return c - u'a' + 10;
  if (c >= u'A' && c <= u'F') return c - u'A' + 10;
  return -1;
}

// Parses 1 to nMaxDigits hex digits making up all of s.
bool ParseHex(std::basic_string_view<WCHAR> s, size_t nMaxDigits, DWORD* pdw) {
  // The digit limit keeps the shifts below from losing bits: 8 digits just fill a DWORD and 2 fill
  // a byte. "1f" gives 1, then 1 * 16 + 15 = 31. On failure *pdw keeps its old value.
  if (s.empty() || s.size() > nMaxDigits) return false;
  DWORD dw = 0;
  for (WCHAR c : s) {
    int d = HexDigit(c);
    if (d < 0) return false;
    dw = (dw << 4) | static_cast<DWORD>(d);
  }
  *pdw = dw;
  return true;
}

// A quoted text starting at s[0] == '"', with the escapes \\ and \". On
// success *pRest is what follows the closing quote.
bool ParseQuoted(std::basic_string_view<WCHAR> s, std::basic_string<WCHAR>* pOut,
                 std::basic_string_view<WCHAR>* pRest, std::string* pWhy) {
  pOut->clear();
  // Starts at 1 because the caller has already seen the opening quote at s[0].
  for (size_t i = 1; i < s.size(); ++i) {
    WCHAR c = s[i];
    if (c == u'"') {
      *pRest = s.substr(i + 1);
      return true;
    }
    if (c == u'\\') {
      // A backslash as the last character has nothing to escape; it ends the loop and is reported
      // as an unterminated string.
      if (i + 1 >= s.size()) break;
      WCHAR e = s[++i];
      if (e != u'\\' && e != u'"') {
        *pWhy = "unknown escape \\" + Narrow(std::basic_string_view<WCHAR>(&e, 1)) +
                " (only \\\\ and \\\" are escapes)";
        return false;
      }
      // The index has already moved past the escaped character, so an escaped quote is never taken
      // for the closing one: "a\"b" reads as a"b.
      pOut->push_back(e);
    } else {
      pOut->push_back(c);
    }
  }
  *pWhy = "unterminated string";
  return false;
}

// A key or value name that the registry calls (which stop at U+0000) and the
// line-based text (which ends at a line break) can carry as it stands.
bool NameCharsFit(std::basic_string_view<WCHAR> name, const char* pszWhat, std::string* pWhy) {
  // SplitLines leaves a U+0000 or a carriage return in the middle of a line where it is, so a
  // quoted name can still hold one when it gets here.
  for (WCHAR c : name) {
    const char* pszChar = c == 0       ? "U+0000"
                          : c == u'\r' ? "a carriage return"
                          : c == u'\n' ? "a line feed"
                                       : nullptr;
    if (pszChar) {
      *pWhy = std::string(pszWhat) + " holds " + pszChar + ", which a registry name cannot hold";
      return false;
    }
  }
  return true;
}

// Checks each part between backslashes for length, characters and depth. An empty path passes,
// since it stands for the hive's root, while a leading or doubled backslash as in "A\\B" gives an
// empty part and fails.
bool ValidPath(std::basic_string_view<WCHAR> path, std::string* pWhy) {
  size_t start = 0, depth = 0;
  while (start < path.size()) {
    size_t end = path.find(u'\\', start);
    if (end == std::basic_string_view<WCHAR>::npos) end = path.size();
    size_t len = end - start;
    if (len == 0) {
      *pWhy = "empty key name in the path";
      return false;
    }
    if (len > MVFXRT_REG_MAX_KEY_NAME) {
      *pWhy = "key name longer than 255 characters";
      return false;
    }
    if (!NameCharsFit(path.substr(start, len), "a key name", pWhy)) return false;
    if (++depth > MVFXRT_REG_MAX_KEY_DEPTH) {
      *pWhy = "key path deeper than 512 levels";
      return false;
    }
    start = end + 1;
  }
  return true;
}

// Picks the encoding by the byte order mark and takes text without one as UTF-8. Success is told
// through *pbOk because an empty result is also what an empty file gives.
std::basic_string<WCHAR> Decode(std::string_view bytes, bool* pbOk, std::string* pWhy) {
  *pbOk = true;
  if (bytes.size() >= 2 && static_cast<unsigned char>(bytes[0]) == 0xFF &&
      static_cast<unsigned char>(bytes[1]) == 0xFE) {
    if (bytes.size() % 2 != 0) {
      *pbOk = false;
      *pWhy = "UTF-16 text with an odd number of bytes";
      return {};
    }
    // Two bytes of mark, then two bytes for each unit: a file of 6 bytes holds 2 units, read from
    // offsets 2 and 4.
    std::basic_string<WCHAR> text((bytes.size() - 2) / 2, u'\0');
    for (size_t i = 0; i < text.size(); ++i)
      text[i] = static_cast<WCHAR>(LoadLe(bytes.data() + 2 + 2 * i, 2));
    return text;
  }
  if (bytes.size() >= 2 && static_cast<unsigned char>(bytes[0]) == 0xFE &&
      static_cast<unsigned char>(bytes[1]) == 0xFF) {
    *pbOk = false;
    *pWhy = "UTF-16 big-endian text is not supported (use UTF-16LE or UTF-8)";
    return {};
  }
  // The UTF-8 mark must go, or it would stand in front of the header and make the comparison in
  // ParseRegFile fail.
  if (bytes.size() >= 3 && bytes.substr(0, 3) == "\xEF\xBB\xBF") bytes.remove_prefix(3);
  return mvfxrt::ToUtf16(bytes);
}

// Splits at line feeds and drops one carriage return before each, so both kinds of line end can be
// mixed. "a\r\nb\n" gives "a" and "b"; empty text gives one empty line.
std::vector<std::basic_string_view<WCHAR>> SplitLines(std::basic_string_view<WCHAR> text) {
  std::vector<std::basic_string_view<WCHAR>> lines;
  // A final line end closes the last line; it does not open another.
  if (!text.empty() && text.back() == u'\n') text.remove_suffix(1);
  size_t start = 0;
  while (start <= text.size()) {
    size_t end = text.find(u'\n', start);
    if (end == std::basic_string_view<WCHAR>::npos) end = text.size();
    std::basic_string_view<WCHAR> line = text.substr(start, end - start);
    if (!line.empty() && line.back() == u'\r') line.remove_suffix(1);
    lines.push_back(line);
    if (end == text.size()) break;
    start = end + 1;
  }
  return lines;
}

// Writes what ParseQuoted reads back: C:\a becomes "C:\\a", quotes included.
void AppendEscaped(std::basic_string<WCHAR>* pOut, std::basic_string_view<WCHAR> s) {
  pOut->push_back(u'"');
  for (WCHAR c : s) {
    if (c == u'\\' || c == u'"') pOut->push_back(u'\\');
    pOut->push_back(c);
  }
  pOut->push_back(u'"');
}

// A REG_SZ that the quoted form carries unchanged: whole characters, one
// terminator at the end and nothing that would break the line.
bool IsPlainString(const BYTE* pData, size_t cbData) {
  if (cbData < 2 || cbData % 2 != 0) return false;
  size_t n = cbData / 2;
  for (size_t i = 0; i < n; ++i) {
    WCHAR c = static_cast<WCHAR>(LoadLe(pData + 2 * i, 2));
    // Only the last unit may be zero, and it must be. The bytes 41 00 00 00 pass as "A"; 41 00
    // alone has no terminator and fails, and a second terminator fails on the next line of the
    // loop.
    if (i == n - 1) return c == 0;
    if (c == 0 || c == u'\r' || c == u'\n') return false;
  }
  return false;
}

}  // namespace

std::string Narrow(std::basic_string_view<WCHAR> text) { return mvfxrt::ToUtf8(text); }
std::basic_string<WCHAR> Widen(std::string_view text) { return mvfxrt::ToUtf16(text); }

const WCHAR* HiveName(HKEY hHive) {
  // Every handle but HKEY_CURRENT_USER gets the machine name, so only the two hives that
  // ParseKeyPath yields should be passed.
  return hHive == HKEY_CURRENT_USER ? WTEXT("HKEY_CURRENT_USER") : WTEXT("HKEY_LOCAL_MACHINE");
}

bool ParseKeyPath(std::basic_string_view<WCHAR> text, HKEY* phHive, std::basic_string<WCHAR>* pPath,
                  std::string* pWhy) {
  size_t slash = text.find(u'\\');
  // Without a backslash the position is npos and the whole text is the hive, so "HKLM" alone names
  // the root with an empty path.
  std::basic_string_view<WCHAR> hive = text.substr(0, slash);
  std::basic_string_view<WCHAR> path = slash == std::basic_string_view<WCHAR>::npos
                                           ? std::basic_string_view<WCHAR>()
                                           : text.substr(slash + 1);
  if (mvfxrt::CompareNoCase(hive, WTEXT("HKEY_LOCAL_MACHINE")) == 0 ||
      mvfxrt::CompareNoCase(hive, WTEXT("HKLM")) == 0) {
    *phHive = HKEY_LOCAL_MACHINE;
  } else if (mvfxrt::CompareNoCase(hive, WTEXT("HKEY_CURRENT_USER")) == 0 ||
             mvfxrt::CompareNoCase(hive, WTEXT("HKCU")) == 0) {
    *phHive = HKEY_CURRENT_USER;
  } else {
    *pWhy = "unknown hive \"" + Narrow(hive) +
            "\" (HKEY_LOCAL_MACHINE, HKLM, HKEY_CURRENT_USER or HKCU)";
    return false;
  }
  // One closing backslash is accepted: "HKLM\Software\" gives the path "Software".
  if (!path.empty() && path.back() == u'\\') path.remove_suffix(1);
  if (!ValidPath(path, pWhy)) return false;
  pPath->assign(path);
  return true;
}

// After a failure *pSections still holds the sections read before the fault, so a caller must
// check the result before using them.
bool ParseRegFile(std::string_view bytes, std::vector<RegSection>* pSections, RegFault* pFault) {
  pSections->clear();
  auto fail = [pFault](int nLine, std::string message) {
    pFault->nLine = nLine;
    pFault->message = std::move(message);
    return false;
  };
  bool bOk;
  std::string why;
  std::basic_string<WCHAR> text = Decode(bytes, &bOk, &why);
  if (!bOk) return fail(1, why);
  std::vector<std::basic_string_view<WCHAR>> lines = SplitLines(text);
  if (lines.empty() || Narrow(TrimRight(lines[0])) != kRegHeader)
    return fail(1, std::string("the first line is not \"") + kRegHeader + "\"");

  for (size_t i = 1; i < lines.size(); ++i) {
    // Taken before continuation lines move i on, so it stays the line on which the entry starts.
    const int nLine = static_cast<int>(i + 1);
    std::basic_string_view<WCHAR> line = Trim(lines[i]);
    if (line.empty() || line.front() == u';') continue;

    if (line.front() == u'[') {
      // A line of just "[" fails here too, so the size is at least 2 below and size() - 2 cannot
      // wrap.
      if (line.back() != u']') return fail(nLine, "key line without a closing ]");
      std::basic_string_view<WCHAR> inner = line.substr(1, line.size() - 2);
      RegSection section;
      section.nLine = nLine;
      if (!inner.empty() && inner.front() == u'-') {
        section.bDelete = true;
        inner.remove_prefix(1);
      }
      if (!ParseKeyPath(inner, &section.hHive, &section.path, &why)) return fail(nLine, why);
      // Can be tested only once the path is parsed; "[-HKLM]" and "[-HKLM\]" both end here.
      if (section.bDelete && section.path.empty())
        return fail(nLine, "a hive's root cannot be deleted");
      // A key that appears twice gives two sections, kept in file order.
      pSections->push_back(std::move(section));
      continue;
    }

    if (line.front() != u'"' && line.front() != u'@')
      return fail(nLine, "expected a [key] line, a \"name\"= or @= value line, or a ; comment");
    if (pSections->empty()) return fail(nLine, "value line before any [key] line");
    RegSection& section = pSections->back();
    if (section.bDelete) return fail(nLine, "value line under a key that is being deleted");

    RegValueLine value;
    value.nLine = nLine;
    std::basic_string_view<WCHAR> rest;
    // @ leaves the name empty, which stands for the key's default value; a quoted empty name gives
    // the same.
    if (line.front() == u'@') {
      rest = line.substr(1);
    } else if (!ParseQuoted(line, &value.name, &rest, &why)) {
      return fail(nLine, why + " in the value name");
    }
    if (value.name.size() > MVFXRT_REG_MAX_VALUE_NAME)
      return fail(nLine, "value name longer than 16383 characters");
    if (!NameCharsFit(value.name, "the value name", &why)) return fail(nLine, why);
    rest = TrimLeft(rest);
    if (rest.empty() || rest.front() != u'=') return fail(nLine, "expected = after the value name");
    rest = TrimLeft(rest.substr(1));

    if (rest == WTEXT("-")) {
      value.bDelete = true;
    } else if (!rest.empty() && rest.front() == u'"') {
      std::basic_string<WCHAR> str;
      std::basic_string_view<WCHAR> after;
      if (!ParseQuoted(rest, &str, &after, &why)) return fail(nLine, why);
      // A comment after the closing quote is a fault as well; comments need a line of their own.
      if (!Trim(after).empty()) return fail(nLine, "text after the closing quote");
      value.dwType = REG_SZ;
      // The data is stored as UTF-16LE bytes with a terminator: "A" becomes 41 00 00 00.
      for (WCHAR c : str) AppendLe(&value.data, c, 2);
      AppendLe(&value.data, 0, 2);
    } else if (StartsWithNoCase(rest, WTEXT("dword:"))) {
      DWORD dw;
      if (!ParseHex(Trim(rest.substr(6)), 8, &dw))
        return fail(nLine, "dword: needs 1 to 8 hex digits");
      value.dwType = REG_DWORD;
      // The digits are hexadecimal: dword:10 is 16, stored as 10 00 00 00.
      AppendLe(&value.data, dw, 4);
    } else if (StartsWithNoCase(rest, WTEXT("hex"))) {
      rest.remove_prefix(3);
      value.dwType = REG_BINARY;
      if (!rest.empty() && rest.front() == u'(') {
        // The opening parenthesis is at 0, so a found position is at least 1 and close - 1 cannot
        // wrap. The type is hexadecimal too: hex(b) is type 11, REG_QWORD. An empty "hex()" is
        // refused by ParseHex.
        size_t close = rest.find(u')');
        if (close == std::basic_string_view<WCHAR>::npos ||
            !ParseHex(rest.substr(1, close - 1), 8, &value.dwType))
          return fail(nLine, "hex(N): needs a type of 1 to 8 hex digits");
        rest.remove_prefix(close + 1);
      }
      if (rest.empty() || rest.front() != u':') return fail(nLine, "expected : after hex");
      // The byte list, joined over "\" continuation lines.
      std::basic_string<WCHAR> list(TrimRight(rest.substr(1)));
      while (!list.empty() && list.back() == u'\\') {
        list.pop_back();
        if (i + 1 >= lines.size()) return fail(nLine, "line continuation at the end of the file");
        // Moving i also consumes the line for the outer loop, which would otherwise take the bytes
        // for a value line. Trimming removes the indent and lets the loop see a backslash that has
        // spaces after it.
        list += Trim(lines[++i]);
      }
      std::basic_string_view<WCHAR> bytesText = Trim(list);
      size_t start = 0;
      // An empty list is valid and gives a value with no data. The <= makes a closing comma yield
      // one more, empty token, so "01," is a fault, as is "01,,02".
      while (!bytesText.empty() && start <= bytesText.size()) {
        size_t comma = bytesText.find(u',', start);
        if (comma == std::basic_string_view<WCHAR>::npos) comma = bytesText.size();
        DWORD b;
        std::basic_string_view<WCHAR> token = Trim(bytesText.substr(start, comma - start));
        if (!ParseHex(token, 2, &b))
          return fail(static_cast<int>(i + 1),
                      "bad hex byte \"" + Narrow(token) + "\" (two hex digits between commas)");
        value.data.push_back(static_cast<BYTE>(b));
        if (comma == bytesText.size()) break;
        start = comma + 1;
      }
    } else {
      return fail(nLine, "unknown value data \"" + Narrow(rest.substr(0, 16)) +
                             "\" (expected \"text\", dword:, hex:, hex(N): or -)");
    }
    section.values.push_back(std::move(value));
  }
  return true;
}

// The path is written without escapes, as ParseKeyPath reads it; an empty path gives the hive name
// alone in brackets.
std::basic_string<WCHAR> FormatSectionLine(HKEY hHive, std::basic_string_view<WCHAR> path) {
  std::basic_string<WCHAR> line = WTEXT("[");
  line += HiveName(hHive);
  if (!path.empty()) {
    line += u'\\';
    line += path;
  }
  line += u']';
  return line;
}

// The result has no line end of its own; pszEol is used only inside a wrapped hex list. The name
// must hold no line break, since escaping covers only backslashes and quotes.
std::basic_string<WCHAR> FormatValueLine(std::basic_string_view<WCHAR> name, DWORD dwType,
                                         const BYTE* pData, size_t cbData, const WCHAR* pszEol) {
  std::basic_string<WCHAR> line;
  if (name.empty()) {
    line = WTEXT("@");
  } else {
    AppendEscaped(&line, name);
  }
  line += u'=';
  if (dwType == REG_SZ && IsPlainString(pData, cbData)) {
    std::basic_string<WCHAR> text;
    // Stops before the last two bytes, the terminator, which ParseRegFile adds again.
    for (size_t i = 0; i + 2 < cbData; i += 2)
      text.push_back(static_cast<WCHAR>(LoadLe(pData + i, 2)));
    AppendEscaped(&line, text);
    return line;
  }
  // A REG_DWORD of another size cannot take this form and is written as hex(4): with its bytes as
  // they are.
  if (dwType == REG_DWORD && cbData == 4) {
    char sz[16];
    std::snprintf(sz, sizeof sz, "dword:%08x", static_cast<unsigned>(LoadLe(pData, 4)));
    line += Widen(sz);
    return line;
  }
  char sz[24];
  if (dwType == REG_BINARY) {
    std::snprintf(sz, sizeof sz, "hex:");
  } else {
    std::snprintf(sz, sizeof sz, "hex(%x):", static_cast<unsigned>(dwType));
  }
  line += Widen(sz);
  // Lines of at most 80 characters, continued with "\" and two spaces.
  size_t column = line.size();
  for (size_t i = 0; i < cbData; ++i) {
    std::snprintf(sz, sizeof sz, "%02x", pData[i]);
    bool bLast = i + 1 == cbData;
    size_t width = bLast ? 2 : 3;
    // Stopping at 79 leaves the 80th column for the backslash. "@=hex:" takes 6 columns, so 24
    // bytes at 3 each reach 78 and the 25th moves to the next line, where 25 fit after the indent.
    // The first byte stays beside its prefix, however long the name is.
    if (column + width > 79 && i > 0) {
      line += u'\\';
      line += pszEol;
      line += WTEXT("  ");
      column = 2;
    }
    line += Widen(sz);
    if (!bLast) line += u',';
    column += width;
  }
  return line;
}

// The FF FE mark is what tells Decode that the text is UTF-16; UTF-8 is written without a mark.
// "A" becomes FF FE 41 00 or just 41.
std::string EncodeText(std::basic_string_view<WCHAR> text, bool bUtf16) {
  if (!bUtf16) return Narrow(text);
  std::string out("\xFF\xFE", 2);
  out.reserve(2 + text.size() * 2);
  for (WCHAR c : text) AppendLe(&out, c, 2);
  return out;
}

}  // namespace mvfx::tool::reg
