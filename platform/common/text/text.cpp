// UTF-16 helpers of the runtime: see text.h.
#include "common/text/text.h"

namespace mvfxrt {

size_t WideLength(const WCHAR* s) {
  size_t n = 0;
  if (s)
    while (s[n]) ++n;
  return n;
}

std::basic_string_view<WCHAR> WideView(const WCHAR* s) {
  return s ? std::basic_string_view<WCHAR>(s, WideLength(s)) : std::basic_string_view<WCHAR>();
}

std::string ToUtf8(std::basic_string_view<WCHAR> s) {
  std::string out;
  out.reserve(s.size());
  for (size_t i = 0; i < s.size(); ++i) {
    char32_t c = s[i];
    if (c >= 0xD800 && c <= 0xDBFF && i + 1 < s.size() && s[i + 1] >= 0xDC00 &&
        s[i + 1] <= 0xDFFF) {
      c = 0x10000 + ((c - 0xD800) << 10) + (s[i + 1] - 0xDC00);
      ++i;
    } else if (c >= 0xD800 && c <= 0xDFFF) {
      c = 0xFFFD;
    }
    if (c < 0x80) {
      out += static_cast<char>(c);
    } else if (c < 0x800) {
      out += static_cast<char>(0xC0 | (c >> 6));
      out += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
      out += static_cast<char>(0xE0 | (c >> 12));
      out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
      out += static_cast<char>(0xF0 | (c >> 18));
      out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
      out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (c & 0x3F));
    }
  }
  return out;
}

std::basic_string<WCHAR> ToUtf16(std::string_view s) {
  std::basic_string<WCHAR> out;
  out.reserve(s.size());
  size_t i = 0;
  while (i < s.size()) {
    unsigned char b = static_cast<unsigned char>(s[i]);
    if (b < 0x80) {
      out += static_cast<WCHAR>(b);
      ++i;
      continue;
    }
    // The lead byte gives the length and the range of the second byte, which
    // excludes overlong forms, surrogates and values beyond U+10FFFF.
    char32_t c;
    size_t extra;
    unsigned char lo = 0x80, hi = 0xBF;
    if (b >= 0xC2 && b <= 0xDF) {
      c = b & 0x1F, extra = 1;
    } else if (b >= 0xE0 && b <= 0xEF) {
      c = b & 0x0F, extra = 2;
      if (b == 0xE0) lo = 0xA0;
      if (b == 0xED) hi = 0x9F;
    } else if (b >= 0xF0 && b <= 0xF4) {
      c = b & 0x07, extra = 3;
      if (b == 0xF0) lo = 0x90;
      if (b == 0xF4) hi = 0x8F;
    } else {
      out += u'\uFFFD';
      ++i;
      continue;
    }
    // A malformed sequence becomes one U+FFFD for its longest valid start
    // (the lead byte and the continuation bytes that fit), as Unicode
    // recommends and Windows does; the next byte starts afresh.
    size_t k = 1;
    for (; k <= extra && i + k < s.size(); ++k) {
      unsigned char t = static_cast<unsigned char>(s[i + k]);
      if (k == 1 ? (t < lo || t > hi) : (t & 0xC0) != 0x80) break;
      c = (c << 6) | (t & 0x3F);
    }
    if (k <= extra) {
      out += u'\uFFFD';
      i += k;
      continue;
    }
    if (c >= 0x10000) {
      c -= 0x10000;
      out += static_cast<WCHAR>(0xD800 + (c >> 10));
      out += static_cast<WCHAR>(0xDC00 + (c & 0x3FF));
    } else {
      out += static_cast<WCHAR>(c);
    }
    i += extra + 1;
  }
  return out;
}

WCHAR UpperChar(WCHAR c) {
  if (c >= u'a' && c <= u'z') return static_cast<WCHAR>(c - 32);
  // Latin-1 supplement: à..þ except ÷ map to À..Þ; ÿ maps to Ÿ.
  if (c >= 0xE0 && c <= 0xFE && c != 0xF7) return static_cast<WCHAR>(c - 32);
  if (c == 0xFF) return 0x178;
  return c;
}

std::basic_string<WCHAR> ToUpper(std::basic_string_view<WCHAR> s) {
  std::basic_string<WCHAR> out(s);
  for (auto& c : out) c = UpperChar(c);
  return out;
}

int CompareNoCase(std::basic_string_view<WCHAR> a, std::basic_string_view<WCHAR> b) {
  size_t n = a.size() < b.size() ? a.size() : b.size();
  for (size_t i = 0; i < n; ++i) {
    WCHAR x = UpperChar(a[i]), y = UpperChar(b[i]);
    if (x != y) return x < y ? -1 : 1;
  }
  return a.size() == b.size() ? 0 : (a.size() < b.size() ? -1 : 1);
}

}  // namespace mvfxrt
