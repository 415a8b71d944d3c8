// The data stream of one archive item: traditional or AES decryption, raw
// inflate or a stored copy, and the CRC-32 check, delivering the item's bytes
// in pieces of the caller's choosing.
//
// An AES item is checked before any of it is delivered: the password verifier
// first, then the authentication code over all of the encrypted data. Only
// when both hold does a second pass decrypt the data, so a wrong password or a
// changed byte never yields a single byte of output.
#ifndef ZELUTIL_ZIP_ITEMSTREAM_H
#define ZELUTIL_ZIP_ITEMSTREAM_H

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include <libdeflate.h>
#include <zlib.h>

#include "zip/AesKeyAhead.h"
#include "zip/ZipAes.h"
#include "zip/ZipCrypt.h"
#include "zip/ZipFormat.h"
#include "zip/ZipSource.h"
#include "zip/ZipMethods.h"

namespace zel {
namespace zip {

// How a read from an item stream went.
enum class StreamStatus {
  More,      // the pieces delivered so far fill the request; data follows
  End,       // the item is complete and its CRC-32 matches
  Corrupt,   // the data is longer or shorter than the directory's size, its CRC-32
             // differs, or an AES item's authentication code does not match its data
  Password,  // the encryption header's check byte or the AES verifier does not match
  Failed,    // data error, short read of the archive, or truncated data
};

// Input buffer size and output piece size of extraction.
constexpr std::size_t kPieceSize = 16384;

// Items of at most this many bytes, stored and uncompressed, are read and
// inflated in one call when the caller's buffer holds them whole; larger
// ones stream in kPieceSize pieces through a 32 KB window.
constexpr std::size_t kWholeItemLimit = 8u << 20;

// A byte buffer that grows to the largest size asked of it. Growing neither
// keeps nor initialises its content: it only ever holds one item at a time,
// and filling memory that is about to be overwritten costs as much as the
// copy into it.
class ScratchBuffer {
 public:
  // Sizes go up in powers of two from 64 KiB, so that a buffer serves many
  // items of similar sizes and grows only a few times.
  static std::size_t roundUp(std::size_t n) {
    std::size_t c = 64u << 10;
    while (c < n) c *= 2;
    return c;
  }
  unsigned char* get(std::size_t n) {
    if (n > size_) {
      size_ = roundUp(n);
      data_.reset();
      data_.reset(new unsigned char[size_]);
    }
    return data_.get();
  }

 private:
  std::unique_ptr<unsigned char[]> data_;
  std::size_t size_ = 0;
};

// An item's data decoded whole, ahead of its turn to be written: what one
// read of all of it from an ItemStream delivered, and how that went.
struct DecodedItem {
  std::unique_ptr<unsigned char[]> data;
  std::size_t size = 0;
  StreamStatus status = StreamStatus::Failed;
};

// One item's data, from its first stored byte to its end. A single stream
// serves one item at a time and is reused for the next: its input buffer and
// inflate state are allocated once and reset per item.
class ItemStream {
 public:
  struct Item {
    std::uint64_t dataPos;  // absolute position of the first stored byte
    std::uint16_t flags;
    std::uint16_t method;   // 0, 8 or a method of ZipMethods.h: for an AES item, the real method
    std::uint32_t dosDateTime;
    std::uint32_t crc;
    std::uint64_t compressedSize;
    std::uint64_t uncompressedSize;
    AesParams aes;  // strength 0: not an AES item
    CentralSpan central;  // its central entry, for AES keys derived ahead
  };

  ItemStream() = default;
  ~ItemStream();
  ItemStream(const ItemStream&) = delete;
  ItemStream& operator=(const ItemStream&) = delete;

  // Starts reading item from src with password (null: none). False only when
  // the inflate state cannot be set up. src must outlive the stream's use.
  bool begin(const ZipSource* src, const Item& item, const char* password);
  // Ends the current item (buffers are kept for the next).
  void end() { active_ = false; }
  // The item begin() started.
  const Item& item() const { return item_; }
  bool active() const { return active_; }
  std::uint64_t remaining() const { return remainingOut_; }
  // True when a read of the rest of the item into one buffer takes the
  // whole-item path: nothing read yet and small enough.
  bool wholeReadable() const;

  // Delivers up to len bytes into dst, at most what remains of the item, and
  // returns the count. With nothing left the count is 0 and the status End or
  // Corrupt; len 0 with data left gives 0 and More. A status other than More
  // and End means the stream cannot go on.
  std::size_t read(void* dst, std::size_t len, StreamStatus* status);
  // Runs the checks that read() makes before an AES item's first byte, so a
  // caller can learn the outcome before it creates anything: More when the
  // item may be read (always, for other items).
  StreamStatus prepare() { return aesPending_ ? startAes() : StreamStatus::More; }

 private:
  bool refill();
  // The item in one piece into dst (room for all of it), unencrypted or AES items
  // only. False, with the stream untouched, when the data does not decode
  // cleanly to the size the directory gives: the piecewise path then reports
  // exactly what is wrong.
  bool readWhole(unsigned char* dst, StreamStatus* status);
  // Checks an AES item's verifier and authentication code and readies the
  // cipher for the data; More when the data may be read.
  StreamStatus startAes();
  StreamStatus finalStatus() const {
    // AE-2 items carry no CRC-32: their authentication code stands for it.
    if (aes_.strength != 0 && aes_.version == AesParams::kVersion2) return StreamStatus::End;
    return crc_ == expectedCrc_ ? StreamStatus::End : StreamStatus::Corrupt;
  }
  // Consumes what is left of the encryption header: More once it is done.
  StreamStatus consumeHeader();
  // The status once every byte the directory promises is delivered: End when
  // the data ends there too and the CRC-32 matches. Worked out once per item.
  StreamStatus endStatus();
  StreamStatus checkTail();

  const ZipSource* src_ = nullptr;
  Item item_{};
  bool active_ = false;
  std::uint64_t pos_ = 0;           // next stored byte to read
  std::uint64_t remainingIn_ = 0;   // stored bytes not read yet
  std::uint64_t remainingOut_ = 0;  // item bytes not delivered yet
  std::uint16_t method_ = 0;
  std::uint32_t expectedCrc_ = 0;
  std::uint32_t crc_ = 0;
  bool encrypted_ = false;
  ZipKeys keys_;
  int headerLeft_ = 0;  // encryption header bytes still to consume
  unsigned char checkByte_ = 0;
  const char* password_ = nullptr;
  AesParams aes_;
  bool aesPending_ = false;  // verifier and code not checked yet
  AesItemCipher aesCipher_;
  CentralSpan central_;
  std::unique_ptr<AesKeyAhead> keysAhead_;  // made at the first AES item
  bool ended_ = false;  // inflate has seen the end of the stream
  bool tailChecked_ = false;
  StreamStatus tailStatus_ = StreamStatus::End;

  std::unique_ptr<unsigned char[]> in_;
  std::size_t inPos_ = 0;
  std::size_t inLen_ = 0;
  z_stream z_{};
  bool zReady_ = false;
  bool fresh_ = false;  // nothing read since begin()
  ScratchBuffer packed_;  // compressed item read whole
  libdeflate_decompressor* decompressor_ = nullptr;
  // The decoders of the other methods, made when an item first needs one;
  // decoder_ is the current item's, null for stored and deflated items.
  std::unique_ptr<MethodDecoder> decoders_[4];
  MethodDecoder* decoder_ = nullptr;
};

}  // namespace zip
}  // namespace zel

#endif  // ZELUTIL_ZIP_ITEMSTREAM_H
