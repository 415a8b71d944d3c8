// Internal side of the archive handle: the record behind an HZIP, the entry
// rules every archive operation applies to it, and the two most-recent-result
// variables.
#ifndef ZELUTIL_ZIP_ZIPHANDLE_INTERNAL_H
#define ZELUTIL_ZIP_ZIPHANDLE_INTERNAL_H

#include <zelUtil/zip/ZipHandle.h>

#include <atomic>
#include <cstdint>

// The handle record. kind tells the half; object is the ZipReader or ZipWriter.
struct HZIP__ {
  std::int32_t kind;
  void* object;
};

namespace zel {
namespace zip {

constexpr std::int32_t kReaderKind = 1;
constexpr std::int32_t kWriterKind = 2;

// Most recent results of the two halves. Atomic so that threads working on
// different handles cannot tear them; the value returned by a call is the
// authoritative one.
extern std::atomic<std::uint32_t> g_lastResultZ;
extern std::atomic<std::uint32_t> g_lastResultU;

// Records r as the writer's (Z) or reader's (U) most recent result and returns it.
inline unsigned long resultZ(unsigned long r) {
  g_lastResultZ.store(static_cast<std::uint32_t>(r), std::memory_order_relaxed);
  return r;
}
inline unsigned long resultU(unsigned long r) {
  g_lastResultU.store(static_cast<std::uint32_t>(r), std::memory_order_relaxed);
  return r;
}

// The message text of a result code; wide selects the UTF-16 table, which
// alone knows ZIPRES_PASSWORD.
const char* resultMessage(unsigned long code, bool wide);

// Entry rules for an operation of the given half: ZIPRES_BAD_ARGUMENTS for a
// null handle, ZIPRES_MIXED_MODE for a handle of the other half, otherwise
// ZIPRES_SUCCESS. The caller records the result itself.
inline unsigned long checkHandle(HZIP h, std::int32_t kind) {
  if (h == nullptr) return ZIPRES_BAD_ARGUMENTS;
  if (h->kind != kind) return ZIPRES_MIXED_MODE;
  return ZIPRES_SUCCESS;
}

}  // namespace zip
}  // namespace zel

#endif  // ZELUTIL_ZIP_ZIPHANDLE_INTERNAL_H
