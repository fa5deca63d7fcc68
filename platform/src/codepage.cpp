// Code pages: UTF-8, GBK (code page 936) and US-ASCII to UTF-16, and UTF-16 to UTF-8.
#include <iconv.h>

#include <atomic>
#include <cstring>
#include <mutex>
#include <optional>

#include "src/platform_internal.h"
#include "platform/testing.h"

namespace plat {
namespace {

// U+FFFD, the Unicode replacement character. Each decoder appends it once for every byte, or run
// of bytes, that it cannot map, and then reports the input as invalid.
constexpr char16_t kReplacement = 0xFFFD;
// The code page that CP_ACP resolves to in DecoderFor. SetAnsiCodePage may store it while other
// threads decode, so it is atomic. The default of 936 selects DecodeGbk.
std::atomic<UINT> g_ansiCodePage{936};

// Decoders append UTF-16 units and return false when they met an invalid sequence (which they replaced).
using Decoder = bool (*)(std::string_view, std::u16string&);

// A code point of 0x10000 or more becomes a surrogate pair. For U+1F600, c - 0x10000 = 0xF600, so
// the high unit is 0xD800 + 0x3D = 0xD83D and the low unit is 0xDC00 + 0x200 = 0xDE00. The caller
// must keep c at or below 0x10FFFF, which DecodeUtf8 checks before calling.
void AppendCodePoint(char32_t c, std::u16string& out) {
  if (c < 0x10000) {
    out.push_back(static_cast<char16_t>(c));
  } else {
    c -= 0x10000;
    out.push_back(static_cast<char16_t>(0xD800 + (c >> 10)));
    out.push_back(static_cast<char16_t>(0xDC00 + (c & 0x3FF)));
  }
}

// Decodes strictly. A lead byte of 0x80..0xC1 or 0xF5..0xFF gets one replacement character and
// consumes only itself. Those values are stray continuation bytes, leads that could only begin
// overlong forms, or leads for sequences above U+10FFFF.
bool DecodeUtf8(std::string_view in, std::u16string& out) {
  bool valid = true;
  std::size_t i = 0;
  while (i < in.size()) {
    const auto b0 = static_cast<unsigned char>(in[i]);
    if (b0 < 0x80) {
      out.push_back(b0);
      ++i;
      continue;
    }
    int extra;
    char32_t c, min;
    // The lead byte fixes the number of continuation bytes and the payload bits. The value min is
    // the smallest code point that may use that length, so an overlong form is rejected: E0 80 80
    // decodes to 0, which is below 0x800.
    if (b0 >= 0xC2 && b0 <= 0xDF) {
      extra = 1, c = b0 & 0x1F, min = 0x80;
    } else if (b0 >= 0xE0 && b0 <= 0xEF) {
      extra = 2, c = b0 & 0x0F, min = 0x800;
    } else if (b0 >= 0xF0 && b0 <= 0xF4) {
      extra = 3, c = b0 & 0x07, min = 0x10000;
    } else {
      out.push_back(kReplacement);
      valid = false;
      ++i;
      continue;
    }
    std::size_t j = 1;
    // Stops at the first byte that is not 10xxxxxx or at the end of input. Afterwards j counts the
    // lead byte plus the continuation bytes taken, which equals extra + 1 only for a complete
    // sequence.
    for (; j <= static_cast<std::size_t>(extra) && i + j < in.size(); ++j) {
      const auto b = static_cast<unsigned char>(in[i + j]);
      if ((b & 0xC0) != 0x80) break;
      c = (c << 6) | (b & 0x3F);
    }
    // Rejects truncated, overlong, out-of-range and surrogate sequences. For example, F4 90 80 80
    // gives 0x110000 and ED A0 80 gives 0xD800, and each is replaced by a single U+FFFD.
    if (j != static_cast<std::size_t>(extra) + 1 || c < min || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) {
      out.push_back(kReplacement);
      valid = false;
      i += j;  // skip the lead byte and the continuation bytes that belonged to it
      continue;
    }
    AppendCodePoint(c, out);
    i += j;
  }
  return valid;
}

// Each byte of 0x80 or more becomes its own replacement character.
bool DecodeAscii(std::string_view in, std::u16string& out) {
  bool valid = true;
  for (char ch : in) {
    const auto b = static_cast<unsigned char>(ch);
    if (b < 0x80) {
      out.push_back(b);
    } else {
      out.push_back(kReplacement);
      valid = false;
    }
  }
  return valid;
}

// GBK double-byte table: lead 0x81..0xFE, trail 0x40..0xFE except 0x7F; 0 = unmapped. Built once from the
// system's iconv tables.
constexpr int kLeads = 0xFE - 0x81 + 1;
constexpr int kTrails = 0xFE - 0x40 + 1;

// Builds the table on the first call through a function-local static and reuses it on later calls.
// Entries are indexed by (lead - 0x81) * 191 + (trail - 0x40). For example, lead 0x82 with trail
// 0x41 lands at 192. The unused 0x7F column keeps its zero.
const std::vector<char16_t>& GbkTable() {
  static const std::vector<char16_t> table = [] {
    std::vector<char16_t> t(kLeads * kTrails, 0);
    iconv_t cd = ::iconv_open("UTF-16LE", "GBK");
    // When iconv cannot open GBK, the table stays all zero. Every double-byte pair then decodes as
    // a replacement character.
    if (cd == reinterpret_cast<iconv_t>(-1)) return t;
    for (int lead = 0x81; lead <= 0xFE; ++lead) {
      for (int trail = 0x40; trail <= 0xFE; ++trail) {
        if (trail == 0x7F) continue;
        char in[2] = {static_cast<char>(lead), static_cast<char>(trail)};
        unsigned char out[8];
        char* pin = in;
        char* pout = reinterpret_cast<char*>(out);
        std::size_t inLeft = 2, outLeft = sizeof out;
        ::iconv(cd, nullptr, nullptr, nullptr, nullptr);
        // Keeps a pair only when both bytes were consumed and exactly one UTF-16LE unit came out.
        // A pair that maps to a surrogate pair, or to nothing, stays 0 and therefore counts as
        // unmapped.
        if (::iconv(cd, &pin, &inLeft, &pout, &outLeft) != static_cast<std::size_t>(-1) && inLeft == 0 &&
            sizeof out - outLeft == 2) {
          // Joins the two little-endian output bytes into one UTF-16 unit.
          t[(lead - 0x81) * kTrails + (trail - 0x40)] = static_cast<char16_t>(out[0] | (out[1] << 8));
        }
      }
    }
    ::iconv_close(cd);
    return t;
  }();
  return table;
}

bool DecodeGbk(std::string_view in, std::u16string& out) {
  const auto& table = GbkTable();
  bool valid = true;
  std::size_t i = 0;
  while (i < in.size()) {
    const auto b0 = static_cast<unsigned char>(in[i]);
    if (b0 < 0x80) {
      out.push_back(b0);
      ++i;
    } else if (b0 == 0x80) {
      out.push_back(0x20AC);  // the euro sign of code page 936
      ++i;
    } else if (b0 <= 0xFE && i + 1 < in.size()) {
      const auto b1 = static_cast<unsigned char>(in[i + 1]);
      const char16_t u = (b1 >= 0x40 && b1 <= 0xFE && b1 != 0x7F) ? table[(b0 - 0x81) * kTrails + (b1 - 0x40)] : 0;
      if (u != 0) {
        out.push_back(u);
        i += 2;
      } else {
        out.push_back(kReplacement);  // the second byte is read again on its own (it may be ASCII)
        valid = false;
        ++i;
      }
    } else {
      out.push_back(kReplacement);
      valid = false;
      ++i;
    }
  }
  return valid;
}

// CP_ACP is swapped for the page SetAnsiCodePage last stored before the switch runs. Any page not
// listed yields nullopt, which the public entry points turn into an error.
std::optional<Decoder> DecoderFor(UINT codePage) {
  if (codePage == CP_ACP) codePage = g_ansiCodePage.load();
  switch (codePage) {
    case CP_UTF8: return DecodeUtf8;
    case 936: return DecodeGbk;
    case 20127: return DecodeAscii;
    default: return std::nullopt;
  }
}

}  // namespace

void SetAnsiCodePage(UINT codePage) { g_ansiCodePage.store(codePage); }
UINT GetAnsiCodePage() { return g_ansiCodePage.load(); }

// A well-formed surrogate pair is joined before encoding: D83D DE00 becomes 0x1F600, which is
// written as F0 9F 98 80. An unpaired surrogate is written as U+FFFD, that is, EF BF BD.
std::string ToUtf8(std::u16string_view text) {
  std::string out;
  // One byte per unit is only a lower bound. Characters from U+0080 upward take two or three
  // bytes, and a surrogate pair takes four.
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    char32_t c = text[i];
    if (c >= 0xD800 && c <= 0xDBFF && i + 1 < text.size() && text[i + 1] >= 0xDC00 && text[i + 1] <= 0xDFFF) {
      c = 0x10000 + ((c - 0xD800) << 10) + (text[i + 1] - 0xDC00);
      ++i;
    } else if (c >= 0xD800 && c <= 0xDFFF) {
      c = kReplacement;
    }
    if (c < 0x80) {
      out.push_back(static_cast<char>(c));
    } else if (c < 0x800) {
      out.push_back(static_cast<char>(0xC0 | (c >> 6)));
      out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else if (c < 0x10000) {
      out.push_back(static_cast<char>(0xE0 | (c >> 12)));
      out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else {
      out.push_back(static_cast<char>(0xF0 | (c >> 18)));
      out.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    }
  }
  return out;
}

namespace detail {

std::u16string Utf8ToUtf16(std::string_view text) {
  std::u16string out;
  DecodeUtf8(text, out);
  return out;
}

// When the current ANSI page has no decoder, the name is still decoded as US-ASCII, so each byte
// of 0x80 or more turns into U+FFFD.
std::u16string AnsiToUtf16(const char* text) {
  std::u16string out;
  auto decoder = DecoderFor(CP_ACP);
  if (decoder) {
    (*decoder)(text, out);
  } else {
    DecodeAscii(text, out);
  }
  return out;
}

}  // namespace detail
}  // namespace plat

// Passing destinationLength 0 asks for the number of UTF-16 units needed. No output is written in
// that case.
int MultiByteToWideChar(UINT codePage, DWORD flags, LPCSTR source, int sourceLength, LPWSTR destination,
                        int destinationLength) {
  if (!source || sourceLength == 0 || sourceLength < -1 || destinationLength < 0 ||
      (destinationLength > 0 && !destination)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  if ((flags & ~(MB_PRECOMPOSED | MB_ERR_INVALID_CHARS)) != 0) {
    SetLastError(ERROR_INVALID_FLAGS);
    return 0;
  }
  auto decoder = plat::DecoderFor(codePage);
  if (!decoder) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  // With -1, the terminating NUL counts toward the length and is converted too. For example, "ab"
  // with -1 yields 3 units.
  const std::size_t length = sourceLength == -1 ? std::strlen(source) + 1 : static_cast<std::size_t>(sourceLength);
  std::u16string units;
  units.reserve(length);
  // Without MB_ERR_INVALID_CHARS, invalid bytes still convert, as U+FFFD, and the call succeeds.
  // MB_PRECOMPOSED passes the flag check but changes nothing in the conversion.
  if (!(*decoder)(std::string_view(source, length), units) && (flags & MB_ERR_INVALID_CHARS)) {
    SetLastError(ERROR_NO_UNICODE_TRANSLATION);
    return 0;
  }
  const int needed = static_cast<int>(units.size());
  if (destinationLength == 0) return needed;
  if (needed > destinationLength) {
    SetLastError(ERROR_INSUFFICIENT_BUFFER);
    return 0;
  }
  // Copies only the converted units. A terminator appears in the output only if the counted input
  // contained one.
  std::memcpy(destination, units.data(), units.size() * sizeof(char16_t));
  return needed;
}
