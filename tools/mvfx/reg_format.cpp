// Reading and writing the registry editor's text format: see reg_format.h.
#include "reg_format.h"

#include <cstdio>

#include "common/text.h"

namespace mvfx::tool::reg {
namespace {

bool IsSpace(char16_t c) { return c == u' ' || c == u'\t'; }

std::u16string_view TrimLeft(std::u16string_view s) {
  while (!s.empty() && IsSpace(s.front())) s.remove_prefix(1);
  return s;
}

std::u16string_view TrimRight(std::u16string_view s) {
  while (!s.empty() && IsSpace(s.back())) s.remove_suffix(1);
  return s;
}

std::u16string_view Trim(std::u16string_view s) { return TrimRight(TrimLeft(s)); }

bool StartsWithNoCase(std::u16string_view s, std::u16string_view prefix) {
  return s.size() >= prefix.size() &&
         mvfxrt::CompareNoCase(s.substr(0, prefix.size()), prefix) == 0;
}

int HexDigit(char16_t c) {
  if (c >= u'0' && c <= u'9') return c - u'0';
  if (c >= u'a' && c <= u'f') return c - u'a' + 10;
  if (c >= u'A' && c <= u'F') return c - u'A' + 10;
  return -1;
}

// Parses 1 to nMaxDigits hex digits making up all of s.
bool ParseHex(std::u16string_view s, size_t nMaxDigits, DWORD* pdw) {
  if (s.empty() || s.size() > nMaxDigits) return false;
  DWORD dw = 0;
  for (char16_t c : s) {
    int d = HexDigit(c);
    if (d < 0) return false;
    dw = (dw << 4) | static_cast<DWORD>(d);
  }
  *pdw = dw;
  return true;
}

// A quoted text starting at s[0] == '"', with the escapes \\ and \". On
// success *pRest is what follows the closing quote.
bool ParseQuoted(std::u16string_view s, std::u16string* pOut, std::u16string_view* pRest,
                 std::string* pWhy) {
  pOut->clear();
  for (size_t i = 1; i < s.size(); ++i) {
    char16_t c = s[i];
    if (c == u'"') {
      *pRest = s.substr(i + 1);
      return true;
    }
    if (c == u'\\') {
      if (i + 1 >= s.size()) break;
      char16_t e = s[++i];
      if (e != u'\\' && e != u'"') {
        *pWhy = "unknown escape \\" + Narrow(std::u16string_view(&e, 1)) +
                " (only \\\\ and \\\" are escapes)";
        return false;
      }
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
bool NameCharsFit(std::u16string_view name, const char* pszWhat, std::string* pWhy) {
  for (char16_t c : name) {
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

bool ValidPath(std::u16string_view path, std::string* pWhy) {
  size_t start = 0, depth = 0;
  while (start < path.size()) {
    size_t end = path.find(u'\\', start);
    if (end == std::u16string_view::npos) end = path.size();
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

std::u16string Decode(std::string_view bytes, bool* pbOk, std::string* pWhy) {
  *pbOk = true;
  if (bytes.size() >= 2 && static_cast<unsigned char>(bytes[0]) == 0xFF &&
      static_cast<unsigned char>(bytes[1]) == 0xFE) {
    if (bytes.size() % 2 != 0) {
      *pbOk = false;
      *pWhy = "UTF-16 text with an odd number of bytes";
      return {};
    }
    std::u16string text((bytes.size() - 2) / 2, u'\0');
    for (size_t i = 0; i < text.size(); ++i)
      text[i] = static_cast<char16_t>(LoadLe(bytes.data() + 2 + 2 * i, 2));
    return text;
  }
  if (bytes.size() >= 2 && static_cast<unsigned char>(bytes[0]) == 0xFE &&
      static_cast<unsigned char>(bytes[1]) == 0xFF) {
    *pbOk = false;
    *pWhy = "UTF-16 big-endian text is not supported (use UTF-16LE or UTF-8)";
    return {};
  }
  if (bytes.size() >= 3 && bytes.substr(0, 3) == "\xEF\xBB\xBF") bytes.remove_prefix(3);
  return mvfxrt::ToUtf16(bytes);
}

std::vector<std::u16string_view> SplitLines(std::u16string_view text) {
  std::vector<std::u16string_view> lines;
  // A final line end closes the last line; it does not open another.
  if (!text.empty() && text.back() == u'\n') text.remove_suffix(1);
  size_t start = 0;
  while (start <= text.size()) {
    size_t end = text.find(u'\n', start);
    if (end == std::u16string_view::npos) end = text.size();
    std::u16string_view line = text.substr(start, end - start);
    if (!line.empty() && line.back() == u'\r') line.remove_suffix(1);
    lines.push_back(line);
    if (end == text.size()) break;
    start = end + 1;
  }
  return lines;
}

void AppendEscaped(std::u16string* pOut, std::u16string_view s) {
  pOut->push_back(u'"');
  for (char16_t c : s) {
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
    char16_t c = static_cast<char16_t>(LoadLe(pData + 2 * i, 2));
    if (i == n - 1) return c == 0;
    if (c == 0 || c == u'\r' || c == u'\n') return false;
  }
  return false;
}

}  // namespace

std::string Narrow(std::u16string_view text) { return mvfxrt::ToUtf8(text); }
std::u16string Widen(std::string_view text) { return mvfxrt::ToUtf16(text); }

const char16_t* HiveName(HKEY hHive) {
  return hHive == HKEY_CURRENT_USER ? u"HKEY_CURRENT_USER" : u"HKEY_LOCAL_MACHINE";
}

bool ParseKeyPath(std::u16string_view text, HKEY* phHive, std::u16string* pPath,
                  std::string* pWhy) {
  size_t slash = text.find(u'\\');
  std::u16string_view hive = text.substr(0, slash);
  std::u16string_view path =
      slash == std::u16string_view::npos ? std::u16string_view() : text.substr(slash + 1);
  if (mvfxrt::CompareNoCase(hive, u"HKEY_LOCAL_MACHINE") == 0 ||
      mvfxrt::CompareNoCase(hive, u"HKLM") == 0) {
    *phHive = HKEY_LOCAL_MACHINE;
  } else if (mvfxrt::CompareNoCase(hive, u"HKEY_CURRENT_USER") == 0 ||
             mvfxrt::CompareNoCase(hive, u"HKCU") == 0) {
    *phHive = HKEY_CURRENT_USER;
  } else {
    *pWhy = "unknown hive \"" + Narrow(hive) +
            "\" (HKEY_LOCAL_MACHINE, HKLM, HKEY_CURRENT_USER or HKCU)";
    return false;
  }
  if (!path.empty() && path.back() == u'\\') path.remove_suffix(1);
  if (!ValidPath(path, pWhy)) return false;
  pPath->assign(path);
  return true;
}

bool ParseRegFile(std::string_view bytes, std::vector<RegSection>* pSections, RegFault* pFault) {
  pSections->clear();
  auto fail = [pFault](int nLine, std::string message) {
    pFault->nLine = nLine;
    pFault->message = std::move(message);
    return false;
  };
  bool bOk;
  std::string why;
  std::u16string text = Decode(bytes, &bOk, &why);
  if (!bOk) return fail(1, why);
  std::vector<std::u16string_view> lines = SplitLines(text);
  if (lines.empty() || Narrow(TrimRight(lines[0])) != kRegHeader)
    return fail(1, std::string("the first line is not \"") + kRegHeader + "\"");

  for (size_t i = 1; i < lines.size(); ++i) {
    const int nLine = static_cast<int>(i + 1);
    std::u16string_view line = Trim(lines[i]);
    if (line.empty() || line.front() == u';') continue;

    if (line.front() == u'[') {
      if (line.back() != u']') return fail(nLine, "key line without a closing ]");
      std::u16string_view inner = line.substr(1, line.size() - 2);
      RegSection section;
      section.nLine = nLine;
      if (!inner.empty() && inner.front() == u'-') {
        section.bDelete = true;
        inner.remove_prefix(1);
      }
      if (!ParseKeyPath(inner, &section.hHive, &section.path, &why)) return fail(nLine, why);
      if (section.bDelete && section.path.empty())
        return fail(nLine, "a hive's root cannot be deleted");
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
    std::u16string_view rest;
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

    if (rest == u"-") {
      value.bDelete = true;
    } else if (!rest.empty() && rest.front() == u'"') {
      std::u16string str;
      std::u16string_view after;
      if (!ParseQuoted(rest, &str, &after, &why)) return fail(nLine, why);
      if (!Trim(after).empty()) return fail(nLine, "text after the closing quote");
      value.dwType = REG_SZ;
      for (char16_t c : str) AppendLe(&value.data, c, 2);
      AppendLe(&value.data, 0, 2);
    } else if (StartsWithNoCase(rest, u"dword:")) {
      DWORD dw;
      if (!ParseHex(Trim(rest.substr(6)), 8, &dw))
        return fail(nLine, "dword: needs 1 to 8 hex digits");
      value.dwType = REG_DWORD;
      AppendLe(&value.data, dw, 4);
    } else if (StartsWithNoCase(rest, u"hex")) {
      rest.remove_prefix(3);
      value.dwType = REG_BINARY;
      if (!rest.empty() && rest.front() == u'(') {
        size_t close = rest.find(u')');
        if (close == std::u16string_view::npos ||
            !ParseHex(rest.substr(1, close - 1), 8, &value.dwType))
          return fail(nLine, "hex(N): needs a type of 1 to 8 hex digits");
        rest.remove_prefix(close + 1);
      }
      if (rest.empty() || rest.front() != u':') return fail(nLine, "expected : after hex");
      // The byte list, joined over "\" continuation lines.
      std::u16string list(TrimRight(rest.substr(1)));
      while (!list.empty() && list.back() == u'\\') {
        list.pop_back();
        if (i + 1 >= lines.size()) return fail(nLine, "line continuation at the end of the file");
        list += Trim(lines[++i]);
      }
      std::u16string_view bytesText = Trim(list);
      size_t start = 0;
      while (!bytesText.empty() && start <= bytesText.size()) {
        size_t comma = bytesText.find(u',', start);
        if (comma == std::u16string_view::npos) comma = bytesText.size();
        DWORD b;
        std::u16string_view token = Trim(bytesText.substr(start, comma - start));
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

std::u16string FormatSectionLine(HKEY hHive, std::u16string_view path) {
  std::u16string line = u"[";
  line += HiveName(hHive);
  if (!path.empty()) {
    line += u'\\';
    line += path;
  }
  line += u']';
  return line;
}

std::u16string FormatValueLine(std::u16string_view name, DWORD dwType, const BYTE* pData,
                               size_t cbData, const char16_t* pszEol) {
  std::u16string line;
  if (name.empty()) {
    line = u"@";
  } else {
    AppendEscaped(&line, name);
  }
  line += u'=';
  if (dwType == REG_SZ && IsPlainString(pData, cbData)) {
    std::u16string text;
    for (size_t i = 0; i + 2 < cbData; i += 2)
      text.push_back(static_cast<char16_t>(LoadLe(pData + i, 2)));
    AppendEscaped(&line, text);
    return line;
  }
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
    if (column + width > 79 && i > 0) {
      line += u'\\';
      line += pszEol;
      line += u"  ";
      column = 2;
    }
    line += Widen(sz);
    if (!bLast) line += u',';
    column += width;
  }
  return line;
}

std::string EncodeText(std::u16string_view text, bool bUtf16) {
  if (!bUtf16) return Narrow(text);
  std::string out("\xFF\xFE", 2);
  out.reserve(2 + text.size() * 2);
  for (char16_t c : text) AppendLe(&out, c, 2);
  return out;
}

}  // namespace mvfx::tool::reg
