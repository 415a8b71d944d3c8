// PYSupport: GBK text to pinyin by direct table lookup.
//
// A double-byte character's reading is found with two array reads (the matrix
// entry, then the syllable's 8-byte field) and copied as one 8-byte move. The
// whole-string conversions write through a small stack buffer that is
// appended to the result, so the inner loop makes one bounds check per
// character and the result is never zero-filled before being written.
#include <zelUtil/py/PYSupport.h>

#include <cstring>

#include "py/PYLookup.h"

namespace zel {
namespace py {

namespace {

inline bool isDropped(unsigned char b) {
  return b == ' ' || b == '\t' || b == '\r' || b == '\n' || b == 0;
}

// Largest separator the stack buffer takes; longer ones go straight to the string.
constexpr std::size_t kMaxBufferedSeparator = 1024;
constexpr std::size_t kBufferSize = 16384;

// The walk shared by GetFullPy and GetPyHead, for separators of at most
// kMaxBufferedSeparator bytes. Relies on std::string keeping a terminator
// after its last byte: a lead byte at the very end pairs with it and so has no
// reading.
//
// Output goes to a stack buffer that is appended to the result when fewer than
// kFieldSize + sepLength bytes are left, which is the most one character
// writes (a field is copied whole, 8 bytes, and then only its length counted).
// The write position lives in a local so that stores through it cannot be
// taken as changing it.
template <bool kInitialsOnly>
std::string convertBuffered(const std::string& text, const char* sep, std::size_t sepLength) {
  std::string result;
  result.reserve(text.size() * 6);
  const unsigned char* in = reinterpret_cast<const unsigned char*>(text.c_str());
  const std::size_t n = text.size();
  char buffer[kBufferSize];
  char* const limit = buffer + kBufferSize - kFieldSize - sepLength;
  char* p = buffer;
  for (std::size_t i = 0; i < n; ++i) {
    if (p > limit) {
      result.append(buffer, static_cast<std::size_t>(p - buffer));
      p = buffer;
    }
    const unsigned char b = in[i];
    if (b >= 0x80) {
      const Reading r = lookup(b, in[i + 1]);
      if (kInitialsOnly) {
        *p = r.field[0];
        p += r.length != 0;
      } else {
        std::memcpy(p, r.field, kFieldSize);
        p += r.length;
      }
      ++i;
    } else if (!isDropped(b)) {
      *p++ = static_cast<char>(b);
    } else {
      continue;
    }
    if (sepLength == 1) {
      *p++ = *sep;
    } else if (sepLength != 0) {
      std::memcpy(p, sep, sepLength);
      p += sepLength;
    }
  }
  result.append(buffer, static_cast<std::size_t>(p - buffer));
  return result;
}

// Same walk for separators too long for the buffer: plain appends.
template <bool kInitialsOnly>
std::string convertDirect(const std::string& text, const char* separator, std::size_t sepLength) {
  std::string result;
  result.reserve(text.size() * 6);
  const unsigned char* in = reinterpret_cast<const unsigned char*>(text.c_str());
  const std::size_t n = text.size();
  for (std::size_t i = 0; i < n; ++i) {
    const unsigned char b = in[i];
    if (b >= 0x80) {
      const Reading r = lookup(b, in[i + 1]);
      if (kInitialsOnly) {
        if (r.length > 0) result.push_back(r.field[0]);
      } else {
        result.append(r.field, r.length);
      }
      ++i;
      result.append(separator, sepLength);
    } else if (!isDropped(b)) {
      result.push_back(static_cast<char>(b));
      result.append(separator, sepLength);
    }
  }
  return result;
}

template <bool kInitialsOnly>
std::string convert(const std::string& text, const char* separator) {
  const std::size_t sepLength = separator != nullptr ? std::strlen(separator) : 0;
  if (sepLength > kMaxBufferedSeparator) {
    return convertDirect<kInitialsOnly>(text, separator, sepLength);
  }
  return convertBuffered<kInitialsOnly>(text, separator, sepLength);
}

}  // namespace

PYSupport::PYSupport() {}
PYSupport::~PYSupport() {}
PYSupport& PYSupport::operator=(const PYSupport&) { return *this; }

int PYSupport::GetHzPy(char* out, const char* in) {
  if (in == nullptr) return 0;
  out[1] = 0;
  const unsigned lead = static_cast<unsigned char>(in[0]);
  const unsigned trail = static_cast<unsigned char>(in[1]);
  const Reading r = lookup(lead, trail);
  if (r.length == 0) return 0;
  if (lead == kFullWidthRow) {
    // A one-letter text: the terminator is the byte already cleared.
    out[0] = r.field[0];
    return 1;
  }
  std::memcpy(out, r.field, kFieldSize);
  return static_cast<int>(r.length);
}

std::string PYSupport::GetFullPy(const std::string& text, const char* separator) {
  return convert<false>(text, separator);
}

std::string PYSupport::GetPyHead(const std::string& text, const char* separator) {
  return convert<true>(text, separator);
}

}  // namespace py
}  // namespace zel
