// The exported functions of the ZIP family, in one place: each checks its
// handle, hands the call to the reader or writer behind it and records the
// result as the half's most recent one. Nothing else lives here; what a call
// does is the business of the object it reaches.
#include <zelUtil/zip/ZipHandle.h>
#include <zelUtil/zip/ZipReader.h>
#include <zelUtil/zip/ZipWriter.h>

#include <cstdint>
#include <memory>
#include <string>
#include <utility>

#include "common/text/utf.h"
#include "os/file.h"
#include "zip/ZipHandleImpl.h"
#include "zip/ZipReaderImpl.h"
#include "zip/ZipSource.h"
#include "zip/ZipWriterImpl.h"

using zel::zip::ItemInput;
using zel::zip::ZipReader;
using zel::zip::ZipSource;
using zel::zip::ZipWriter;

namespace {

// Runs call on the reader behind hz and records its result; a null handle
// or a writer's handle is refused first.
template <typename Call>
unsigned long onReader(HZIP hz, Call call) {
  // A null handle or one of the wrong kind gets checkHandle's code, and call is never run.
  const unsigned long r = zel::zip::checkHandle(hz, zel::zip::kReaderKind);
  // The outcome passes through resultU, whether it is the refusal or call's own result. That is
  // what FormatZipMessageU later reads for ZIPRES_MOST_RECENT.
  return zel::zip::resultU(r != ZIPRES_SUCCESS ? r : call(*static_cast<ZipReader*>(hz->object)));
}

// The same for the writer behind hz.
template <typename Call>
unsigned long onWriter(HZIP hz, Call call) {
  const unsigned long r = zel::zip::checkHandle(hz, zel::zip::kWriterKind);
  return zel::zip::resultZ(r != ZIPRES_SUCCESS ? r : call(*static_cast<ZipWriter*>(hz->object)));
}

// Opens a reader on src, records the result and wraps the reader in a handle.
HZIP openReader(std::unique_ptr<ZipSource> src, const char* password) {
  std::unique_ptr<ZipReader> reader;
  // On success the reader leaves its unique_ptr for the new handle. On failure it is destroyed
  // here and only the code is recorded.
  const unsigned long r = ZipReader::open(std::move(src), password, &reader);
  zel::zip::resultU(r);
  if (r != ZIPRES_SUCCESS) return nullptr;
  return new HZIP__{zel::zip::kReaderKind, reader.release()};
}

// Records a writer's create result; hands out a handle on success.
HZIP openWriter(std::unique_ptr<ZipWriter> w, unsigned long r) {
  // When r is a failure, w goes out of scope here and the half-made writer is freed.
  zel::zip::resultZ(r);
  if (r != ZIPRES_SUCCESS) return nullptr;
  return new HZIP__{zel::zip::kWriterKind, w.release()};
}

// Copies min(n, len - 1) characters of text and a terminator into buf; n,
// the text's whole length, is returned.
template <typename Char>
unsigned int copyMessage(const char* text, Char* buf, unsigned int len) {
  // n counts the whole text whatever the buffer, so a caller can pass a null or empty buffer first
  // to learn the size needed.
  unsigned int n = 0;
  while (text[n] != '\0') ++n;
  if (buf == nullptr || len == 0) return n;
  // For text "abc" and len 3: m = 2, buf holds "ab" and a terminator, and 3 is returned, which
  // tells the caller the text was cut.
  const unsigned int m = n < len - 1 ? n : len - 1;
  // Going through unsigned char keeps bytes of 0x80 and above from sign-extending when Char is
  // unsigned short.
  for (unsigned int i = 0; i < m; ++i) buf[i] = static_cast<Char>(static_cast<unsigned char>(text[i]));
  buf[m] = 0;
  return n;
}

// The classic and the 64-bit entry calls differ only in the record they fill:
// it is emptied first, so a failure never leaves an earlier item's values.
template <typename Entry>
unsigned long getItemInto(HZIP hz, int index, Entry* entry, unsigned long (ZipReader::*get)(int, Entry*)) {
  // The record is emptied before the handle is checked, so even a refused handle leaves it blank.
  if (entry != nullptr) {
    entry->index = 0;
    entry->name[0] = 0;
    entry->uncompressedSize = 0;
  }
  // A null entry is refused inside onReader, so a bad handle's code takes precedence over
  // ZIPRES_BAD_ARGUMENTS.
  return onReader(hz, [&](ZipReader& z) { return entry == nullptr ? ZIPRES_BAD_ARGUMENTS : (z.*get)(index, entry); });
}

// Adds an item of the given kind named name; fill sets the fields of its source.
template <typename Fill>
unsigned long addInput(HZIP hz, ItemInput::Kind kind, const unsigned short* name, Fill fill) {
  ItemInput in;
  in.kind = kind;
  in.name = name;
  // fill sets only the fields its kind uses; the rest keep ItemInput's defaults.
  fill(in);
  return onWriter(hz, [&](ZipWriter& w) { return w.addItem(in); });
}

}  // namespace

// ---- handles and messages ----------------------------------------------------

bool IsZipHandleZ(HZIP h) { return h != nullptr && h->kind == zel::zip::kWriterKind; }

bool IsZipHandleU(HZIP h) { return h != nullptr && h->kind == zel::zip::kReaderKind; }

unsigned int FormatZipMessageZ(unsigned long code, char* buf, unsigned int len) {
  // A relaxed load gives the last result any thread recorded for the writer half, with no ordering
  // against other data.
  if (code == ZIPRES_MOST_RECENT) code = zel::zip::g_lastResultZ.load(std::memory_order_relaxed);
  return copyMessage(zel::zip::resultMessage(code, false), buf, len);
}

unsigned int FormatZipMessageU(unsigned long code, unsigned short* buf, unsigned int len) {
  if (code == ZIPRES_MOST_RECENT) code = zel::zip::g_lastResultU.load(std::memory_order_relaxed);
  return copyMessage(zel::zip::resultMessage(code, true), buf, len);
}

// ---- the reader ------------------------------------------------------------

HZIP OpenZip(const unsigned short* fileName, const char* password) {
  // A null name is recorded as a failure to open the file, not as a bad argument.
  if (fileName == nullptr) {
    zel::zip::resultU(ZIPRES_OPEN_FILE);
    return nullptr;
  }
  const int fd = zel::os::openForRead(zel::text::pathBytes(fileName));
  if (fd == zel::os::kInvalidFd) {
    zel::zip::resultU(ZIPRES_OPEN_FILE);
    return nullptr;
  }
  const std::int64_t size = zel::os::fileSize(fd);
  // No source owns the descriptor yet, so it is closed here before giving up.
  if (size < 0) {
    zel::os::closeFile(fd);
    zel::zip::resultU(ZIPRES_OPEN_FILE);
    return nullptr;
  }
  // The descriptor opened here is passed with true, unlike the caller's descriptor in
  // OpenZipHandle, which is passed with false.
  return openReader(ZipSource::fromFd(fd, true, 0, static_cast<std::uint64_t>(size)), password);
}

HZIP OpenZip(void* data, unsigned int length, const char* password) {
  if (data == nullptr) {
    zel::zip::resultU(ZIPRES_BAD_ARGUMENTS);
    return nullptr;
  }
  return openReader(ZipSource::fromMemory(data, length), password);
}

HZIP OpenZipHandle(void* handle, const char* password) {
  const int fd = zel::os::fdFromHandle(handle);
  // The archive is taken to begin at the handle's current position. A handle with no descriptor,
  // or one whose position cannot be told, is recorded as unseekable.
  const std::int64_t start = fd == zel::os::kInvalidFd ? -1 : zel::os::tellFile(fd);
  if (start < 0) {
    zel::zip::resultU(ZIPRES_UNSEEKABLE);
    return nullptr;
  }
  const std::int64_t end = zel::os::fileSize(fd);
  const std::uint64_t s = static_cast<std::uint64_t>(start);
  // An end before the start gives an empty range: a start of 100 and a size of 40 make both bounds
  // 100.
  const std::uint64_t e = end < start ? s : static_cast<std::uint64_t>(end);
  return openReader(ZipSource::fromFd(fd, false, s, e), password);
}

int CheckZipFile(const unsigned short* fileName) {
  // A null name is reported as missing without touching the file system.
  if (fileName == nullptr) return ZIPFILE_MISSING;
  return ZipReader::checkFile(zel::text::pathBytes(fileName));
}

unsigned long GetZipItem(HZIP hz, int index, ZIPENTRY* entry) {
  // The classic and 64-bit entries differ only in the ZipReader member passed.
  return getItemInto(hz, index, entry, &ZipReader::getItem);
}

unsigned long GetZipItem64(HZIP hz, int index, ZIPENTRY64* entry) {
  return getItemInto(hz, index, entry, &ZipReader::getItem64);
}

unsigned long FindZipItem(HZIP hz, const unsigned short* name, bool ignoreCase, int* index, ZIPENTRY* entry) {
  return onReader(hz, [&](ZipReader& z) {
    return name == nullptr ? ZIPRES_BAD_ARGUMENTS : z.findItem(name, ignoreCase, index, entry);
  });
}

unsigned long GetZipItemMethod(HZIP hz, int index, int* method, bool* encrypted) {
  return onReader(hz, [&](ZipReader& z) { return z.itemMethod(index, method, encrypted); });
}

unsigned long GetZipItemInfo(HZIP hz, int index, ZIPITEMINFO* info) {
  return onReader(hz, [&](ZipReader& z) { return info == nullptr ? ZIPRES_BAD_ARGUMENTS : z.itemInfo(index, info); });
}

unsigned long SetUnzipNameCodePage(HZIP hz, unsigned int codePage) {
  return onReader(hz, [&](ZipReader& z) { return z.setNameCodePage(codePage); });
}

unsigned long SetUnzipBaseDir(HZIP hz, const unsigned short* dir) {
  return onReader(hz, [&](ZipReader& z) -> unsigned long {
    // A null dir is refused; otherwise setting the base directory always succeeds.
    if (dir == nullptr) return ZIPRES_BAD_ARGUMENTS;
    z.setBaseDir(dir);
    return ZIPRES_SUCCESS;
  });
}

unsigned long SetUnzipKeepExisting(HZIP hz, bool on) {
  return onReader(hz, [&](ZipReader& z) -> unsigned long {
    z.setKeepExisting(on);
    return ZIPRES_SUCCESS;
  });
}

unsigned long SetUnzipUnixModes(HZIP hz, bool on) {
  return onReader(hz, [&](ZipReader& z) -> unsigned long {
    z.setUnixModes(on);
    return ZIPRES_SUCCESS;
  });
}

unsigned long SetUnzipLinks(HZIP hz, bool on) {
  return onReader(hz, [&](ZipReader& z) -> unsigned long {
    z.setLinks(on);
    return ZIPRES_SUCCESS;
  });
}

unsigned long CheckUnzipItem(HZIP hz, int index, const unsigned short* path) {
  return onReader(hz, [&](ZipReader& z) { return path == nullptr ? ZIPRES_BAD_ARGUMENTS : z.checkItem(index, path); });
}

unsigned long UnzipItem(HZIP hz, int index, const unsigned short* path) {
  return onReader(hz, [&](ZipReader& z) { return path == nullptr ? ZIPRES_BAD_ARGUMENTS : z.unzipToFile(index, path); });
}

// Only a null buffer is refused here; the length, zero included, goes to the reader as given.
unsigned long UnzipItem(HZIP hz, int index, void* buffer, unsigned int length) {
  return onReader(hz, [&](ZipReader& z) {
    return buffer == nullptr ? ZIPRES_BAD_ARGUMENTS : z.unzipToMemory(index, buffer, length);
  });
}

unsigned long UnzipItemHandle(HZIP hz, int index, void* handle) {
  return onReader(hz, [&](ZipReader& z) { return z.unzipToHandle(index, handle); });
}

unsigned long UnzipItems(HZIP hz, UNZIPITEM* items, unsigned int count, unsigned int workers, UNZIPPED done,
                         void* context) {
  // The callback and its context are handed to the reader unchanged.
  return onReader(hz, [&](ZipReader& z) { return z.unzipItems(items, count, workers, done, context); });
}

unsigned long CloseZipU(HZIP hz) {
  return onReader(hz, [&](ZipReader& z) -> unsigned long {
    // The reader and then the handle are freed, so hz must not be used after this call returns.
    delete &z;
    delete hz;
    return ZIPRES_SUCCESS;
  });
}

// ---- the writer ------------------------------------------------------------

HZIP CreateZip(const unsigned short* fn, const char* password) {
  // The writer exists before the create call, and openWriter either wraps it in a handle or drops
  // it.
  std::unique_ptr<ZipWriter> w(new ZipWriter);
  const unsigned long r = w->createFile(fn, password);
  return openWriter(std::move(w), r);
}

HZIP CreateZip(void* z, unsigned int len, const char* password) {
  std::unique_ptr<ZipWriter> w(new ZipWriter);
  const unsigned long r = w->createMemory(z, len, password);
  return openWriter(std::move(w), r);
}

HZIP CreateZipHandle(void* h, const char* password) {
  std::unique_ptr<ZipWriter> w(new ZipWriter);
  const unsigned long r = w->createHandle(h, password);
  return openWriter(std::move(w), r);
}

unsigned long ZipAdd(HZIP hz, const unsigned short* dstzn, const unsigned short* fn) {
  return addInput(hz, ItemInput::Kind::File, dstzn, [&](ItemInput& in) { in.path = fn; });
}

unsigned long ZipAdd(HZIP hz, const unsigned short* dstzn, void* src, unsigned int len) {
  return addInput(hz, ItemInput::Kind::Memory, dstzn, [&](ItemInput& in) {
    in.block = src;
    in.length = len;
  });
}

// The three-argument form passes a length of 0.
unsigned long ZipAddHandle(HZIP hz, const unsigned short* dstzn, void* h) { return ZipAddHandle(hz, dstzn, h, 0); }

unsigned long ZipAddHandle(HZIP hz, const unsigned short* dstzn, void* h, unsigned int len) {
  return addInput(hz, ItemInput::Kind::Handle, dstzn, [&](ItemInput& in) {
    in.handle = h;
    in.length = len;
  });
}

unsigned long ZipAddFolder(HZIP hz, const unsigned short* dstzn) {
  // A folder has no source fields to set.
  return addInput(hz, ItemInput::Kind::Folder, dstzn, [](ItemInput&) {});
}

unsigned long ZipAddItems(HZIP hz, ZIPITEM* items, unsigned int count, unsigned int workers, ZIPADDED added,
                          void* context) {
  return onWriter(hz, [&](ZipWriter& w) { return w.addItems(items, count, workers, added, context); });
}

unsigned long ZipSetEncryption(HZIP hz, int scheme) {
  return onWriter(hz, [&](ZipWriter& w) { return w.setEncryption(scheme); });
}

unsigned long ZipSetLevel(HZIP hz, int level) {
  return onWriter(hz, [&](ZipWriter& w) { return w.setLevel(level); });
}

unsigned long ZipSetUnixModes(HZIP hz, bool on) {
  return onWriter(hz, [&](ZipWriter& w) -> unsigned long {
    w.setUnixModes(on);
    return ZIPRES_SUCCESS;
  });
}

unsigned long ZipSetUtf8Flag(HZIP hz, bool on) {
  return onWriter(hz, [&](ZipWriter& w) -> unsigned long {
    w.setUtf8Flag(on);
    return ZIPRES_SUCCESS;
  });
}

unsigned long ZipCopyItem(HZIP hz, HZIP from, int index) {
  return onWriter(hz, [&](ZipWriter& w) -> unsigned long {
    // A bad source handle is reported as this writer's result, since the call is made through the
    // writer's handle.
    const unsigned long r = zel::zip::checkHandle(from, zel::zip::kReaderKind);
    return r != ZIPRES_SUCCESS ? r : w.copyItem(*static_cast<ZipReader*>(from->object), index);
  });
}

unsigned long ZipGetMemory(HZIP hz, void** buf, unsigned long* len) {
  // With a null handle both outputs are cleared before onWriter refuses the call.
  if (hz == nullptr) {
    if (buf != nullptr) *buf = nullptr;
    if (len != nullptr) *len = 0;
  }
  return onWriter(hz, [&](ZipWriter& w) { return w.getMemory(buf, len); });
}

unsigned long CloseZipZ(HZIP hz) {
  return onWriter(hz, [&](ZipWriter& w) {
    // The writer and handle are freed whatever close returns, and its result is what gets recorded
    // and returned.
    const unsigned long r = w.close();
    delete &w;
    delete hz;
    return r;
  });
}
