// The most recent results of the two halves and the result messages.
#include "zip/ZipHandleImpl.h"

#include <cstddef>

namespace zel {
namespace zip {

std::atomic<std::uint32_t> g_lastResultZ{0};
std::atomic<std::uint32_t> g_lastResultU{0};

namespace {

struct Message {
  std::uint32_t code;
  const char* text;
};

// The message table. The narrow table has no entry for ZIPRES_PASSWORD; the
// UTF-16 table does (see FormatZipMessageU).
constexpr Message kMessages[] = {
    {0x00000000, "Success"},
    {0x00000100, "Culdn't duplicate handle"},
    {0x00000200, "Couldn't create/open file"},
    {0x00000300, "Failed to allocate memory"},
    {0x00000400, "Error writing to file"},
    {0x00000500, "File not found in the zipfile"},
    {0x00000600, "Still more data to unzip"},
    {0x00000700, "Zipfile is corrupt or not a zipfile"},
    {0x00000800, "Error reading file"},
    {0x00010000, "Caller: faulty arguments"},
    {0x00020000, "Caller: can only get memory of a memory zipfile"},
    {0x00030000, "Caller: not enough space allocated for memory zipfile"},
    {0x00040000, "Caller: there was a previous error"},
    {0x00050000, "Caller: additions to the zip have already been ended"},
    {0x00060000, "Zip-bug: the anticipated size turned out wrong"},
    {0x00070000, "Caller: the file had already been partially unzipped"},
    {0x00080000, "Caller: mixing creation and opening of zip"},
    {0x00090000, "Caller: the item is too large for ZIPENTRY; use GetZipItem64"},
    {0x000A0000, "A file is already at the output path; it was kept"},
    {0x000B0000, "The item is a link whose target lies outside the destination; it was not made"},
    {0x01000000, "Zip-bug: internal initialisation not completed"},
    {0x02000000, "Zip-bug: trying to seek the unseekable"},
    {0x04000000, "Zip-bug: tried to change mind, but not allowed"},
    {0x05000000, "Zip-bug: an internal error during flation"},
};
constexpr const char* kPasswordMessage = "Correct password required";
constexpr const char* kUnknownMessage = "unknown zip result code";

}  // namespace

// Every message is ASCII, so one text serves both widths.
const char* resultMessage(unsigned long code, bool wide) {
  if (wide && code == ZIPRES_PASSWORD) return kPasswordMessage;
  for (const Message& m : kMessages) {
    if (m.code == code) return m.text;
  }
  return kUnknownMessage;
}

}  // namespace zip
}  // namespace zel
