// The item stream (see ItemStream.h): decryption, inflate and the checks
// of one item's data, delivered in the caller's pieces.
#include "zip/ItemStream.h"

#include <algorithm>
#include <cstring>

#include "crypto/equal.h"
#include "zip/Crc32.h"

namespace zel {
namespace zip {

ItemStream::~ItemStream() {
  if (zReady_) inflateEnd(&z_);
  if (decompressor_ != nullptr) libdeflate_free_decompressor(decompressor_);
}

bool ItemStream::begin(const ZipSource* src, const Item& item, const char* password) {
  active_ = false;
  if (item.method == kMethodDeflated) {
    if (!zReady_) {
      z_ = z_stream{};
      if (inflateInit2(&z_, -MAX_WBITS) != Z_OK) return false;
      zReady_ = true;
    } else if (inflateReset(&z_) != Z_OK) {
      return false;
    }
  }
  decoder_ = nullptr;
  if (isExtraMethod(item.method)) {
    const std::size_t slot = item.method == kMethodBzip2 ? 0 : item.method == kMethodLzma ? 1
                             : item.method == kMethodZstd ? 2 : 3;
    if (!decoders_[slot]) decoders_[slot] = makeDecoder(item.method);
    if (!decoders_[slot] || !decoders_[slot]->reset(item.uncompressedSize, item.flags)) return false;
    decoder_ = decoders_[slot].get();
  }
  if (!in_) in_.reset(new unsigned char[kPieceSize]);
  src_ = src;
  item_ = item;
  pos_ = item.dataPos;
  remainingIn_ = item.compressedSize;
  remainingOut_ = item.uncompressedSize;
  method_ = item.method;
  expectedCrc_ = item.crc;
  crc_ = 0;
  inPos_ = inLen_ = 0;
  aes_ = item.aes;
  central_ = item.central;
  aesPending_ = aes_.strength != 0;
  password_ = password;
  encrypted_ = (item.flags & kFlagEncrypted) != 0 && !aesPending_;
  headerLeft_ = 0;
  ended_ = false;
  tailChecked_ = false;
  if (encrypted_) {
    keys_.init(password);
    headerLeft_ = static_cast<int>(kEncryptionHeaderSize);
    // With a data descriptor the CRC is not known when the header is made, so
    // the writer checks against the high byte of the DOS time instead.
    checkByte_ = (item.flags & kFlagDescriptor) != 0 ? static_cast<unsigned char>((item.dosDateTime >> 8) & 0xFF)
                                            : static_cast<unsigned char>(item.crc >> 24);
  }
  active_ = true;
  fresh_ = true;
  return true;
}

bool ItemStream::wholeReadable() const {
  return fresh_ && decoder_ == nullptr && !encrypted_ && !aesPending_ && remainingOut_ <= kWholeItemLimit &&
         remainingIn_ <= kWholeItemLimit;
}

bool ItemStream::readWhole(unsigned char* dst, StreamStatus* status) {
  const std::size_t out = remainingOut_;
  if (method_ == 0) {
    // A stored item of another length than its size is left to the
    // piecewise path, which delivers what there is before it fails.
    if (remainingIn_ != remainingOut_ || !src_->readExact(pos_, dst, out)) return false;
    if (aes_.strength != 0 && !aesCipher_.decrypt(dst, out)) return false;
  } else {
    if (decompressor_ == nullptr) decompressor_ = libdeflate_alloc_decompressor();
    if (decompressor_ == nullptr) return false;
    const std::size_t in = remainingIn_;
    unsigned char* const packed = packed_.get(in);
    if (!src_->readExact(pos_, packed, in)) return false;
    if (aes_.strength != 0 && !aesCipher_.decrypt(packed, in)) return false;
    std::size_t made = 0;
    if (libdeflate_deflate_decompress(decompressor_, packed, in, dst, out, &made) !=
            LIBDEFLATE_SUCCESS ||
        made != out) {
      // The piecewise path starts the keystream again from the first byte.
      if (aes_.strength != 0) aesCipher_.restartCounter();
      return false;
    }
  }
  crc_ = crc32Update(0, dst, out);
  pos_ += remainingIn_;
  remainingIn_ = 0;
  remainingOut_ = 0;
  fresh_ = false;
  ended_ = method_ == kMethodDeflated;  // libdeflate delivered a whole stream
  *status = endStatus();
  return true;
}

StreamStatus ItemStream::startAes() {
  const std::size_t saltSize = aesSaltSize(aes_.strength);
  const std::size_t lead = saltSize + kAesVerifierSize;
  if (remainingIn_ < aesOverhead(aes_.strength)) return StreamStatus::Corrupt;
  // Without a password there is nothing to derive: ask for one at once.
  if (password_ == nullptr || *password_ == '\0') return StreamStatus::Password;
  unsigned char head[kAesMaxSaltSize + kAesVerifierSize];
  if (!src_->readExact(pos_, head, lead)) return StreamStatus::Failed;
  // Keys derived ahead on the helper thread when it found this item, else here.
  const std::size_t passwordLength = std::strlen(password_);
  if (!keysAhead_ || !keysAhead_->serves(src_, password_, passwordLength)) {
    keysAhead_.reset(new AesKeyAhead(src_, password_, passwordLength));
  }
  keysAhead_->at(central_);
  AesKeys keys;
  if (!keysAhead_->take(head, aes_.strength, &keys) &&
      !deriveAesKeys(password_, passwordLength, head, aes_.strength, &keys)) {
    return StreamStatus::Failed;
  }
  if (!aesCipher_.begin(keys)) return StreamStatus::Failed;
  if (std::memcmp(keys.verifier, head + saltSize, kAesVerifierSize) != 0) return StreamStatus::Password;

  // The code covers the encrypted data as stored; all of it is read once for
  // the code before anything is decrypted.
  const std::uint64_t dataSize = remainingIn_ - aesOverhead(aes_.strength);
  std::uint64_t at = pos_ + lead;
  for (std::uint64_t left = dataSize; left > 0;) {
    const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(kPieceSize, left));
    if (!src_->readExact(at, in_.get(), n) || !aesCipher_.authenticate(in_.get(), n)) return StreamStatus::Failed;
    at += n;
    left -= n;
  }
  unsigned char stored[kAesMacSize], computed[kAesMacSize];
  if (!src_->readExact(at, stored, sizeof stored)) return StreamStatus::Failed;
  if (!aesCipher_.finish(computed)) return StreamStatus::Failed;
  if (!crypto::equalInConstantTime(stored, computed, kAesMacSize)) return StreamStatus::Corrupt;

  aesCipher_.restartCounter();
  pos_ += lead;
  remainingIn_ = dataSize;
  aesPending_ = false;
  return StreamStatus::More;
}

bool ItemStream::refill() {
  const std::size_t n = std::min<std::size_t>(kPieceSize, remainingIn_);
  if (!src_->readExact(pos_, in_.get(), n)) return false;
  if (aes_.strength != 0) {
    if (!aesCipher_.decrypt(in_.get(), n)) return false;
  } else if (encrypted_) {
    unsigned char* p = in_.get();
    for (std::size_t i = 0; i < n; ++i) p[i] = keys_.decrypt(p[i]);
  }
  pos_ += n;
  remainingIn_ -= n;
  inPos_ = 0;
  inLen_ = n;
  return true;
}

StreamStatus ItemStream::consumeHeader() {
  while (headerLeft_ > 0) {
    if (inPos_ == inLen_ && (remainingIn_ == 0 || !refill())) return StreamStatus::Failed;
    const unsigned char b = in_[inPos_++];
    if (--headerLeft_ == 0 && b != checkByte_) return StreamStatus::Password;
  }
  return StreamStatus::More;
}

StreamStatus ItemStream::endStatus() {
  if (!tailChecked_) {
    tailChecked_ = true;
    tailStatus_ = checkTail();
  }
  return tailStatus_;
}

StreamStatus ItemStream::checkTail() {
  // An empty item still has its encryption header to check.
  const StreamStatus header = consumeHeader();
  if (header != StreamStatus::More) return header;
  if (method_ == kMethodDeflated) {
    // The directory's size is reached: the stream must end here. One byte
    // more means the item holds more than the directory says.
    unsigned char probe;
    while (!ended_) {
      if (inPos_ == inLen_) {
        if (remainingIn_ == 0) break;
        if (!refill()) return StreamStatus::Failed;
      }
      const std::size_t inAvail = inLen_ - inPos_;
      z_.next_in = in_.get() + inPos_;
      z_.avail_in = static_cast<uInt>(inAvail);
      z_.next_out = &probe;
      z_.avail_out = 1;
      const int r = inflate(&z_, Z_SYNC_FLUSH);
      const std::size_t used = inAvail - z_.avail_in;
      inPos_ += used;
      if (z_.avail_out == 0) return StreamStatus::Corrupt;
      if (r == Z_STREAM_END) ended_ = true;
      else if (r != Z_OK && r != Z_BUF_ERROR) return StreamStatus::Corrupt;
      else if (used == 0) break;
    }
  } else if (decoder_ != nullptr) {
    // As for deflate: one byte more than the directory's size is too much.
    unsigned char probe;
    while (!ended_) {
      if (inPos_ == inLen_ && remainingIn_ > 0 && !refill()) return StreamStatus::Failed;
      std::size_t used = 0, made = 0;
      const DecodeStep r =
          decoder_->decode(in_.get() + inPos_, inLen_ - inPos_, &used, &probe, 1, &made, remainingIn_ == 0);
      inPos_ += used;
      if (made != 0 || r == DecodeStep::Error) return StreamStatus::Corrupt;
      if (r == DecodeStep::End) ended_ = true;
      else if (used == 0) break;
    }
  } else if (remainingIn_ > 0 || inPos_ < inLen_) {
    return StreamStatus::Corrupt;  // stored data longer than the item
  }
  return finalStatus();
}

std::size_t ItemStream::read(void* dst, std::size_t len, StreamStatus* status) {
  if (aesPending_) {
    // Checked even for an empty item: its code still proves the password.
    const StreamStatus st = startAes();
    if (st != StreamStatus::More) {
      *status = st;
      return 0;
    }
  }
  if (remainingOut_ == 0) {
    *status = endStatus();
    return 0;
  }
  auto* out = static_cast<unsigned char*>(dst);
  if (len >= remainingOut_ && wholeReadable()) {
    const std::size_t whole = remainingOut_;
    if (readWhole(out, status)) return whole;
  }
  fresh_ = false;
  // Never more than the directory promises: a stream that holds more is cut,
  // and reported once the promised bytes are delivered.
  const std::size_t want = std::min<std::size_t>(len, remainingOut_);
  std::size_t done = 0;
  while (done < want) {
    if (headerLeft_ > 0) {
      const StreamStatus h = consumeHeader();
      if (h != StreamStatus::More) {
        *status = h;
        return done;
      }
    }
    if (inPos_ == inLen_ && remainingIn_ > 0 && !refill()) {
      *status = StreamStatus::Failed;
      return done;
    }
    if (method_ == kMethodDeflated) {
      const std::size_t inAvail = inLen_ - inPos_;
      const std::size_t space = want - done;
      z_.next_in = in_.get() + inPos_;
      z_.avail_in = static_cast<uInt>(inAvail);
      z_.next_out = out + done;
      z_.avail_out = static_cast<uInt>(space);
      const int r = inflate(&z_, Z_SYNC_FLUSH);
      const std::size_t used = inAvail - z_.avail_in;
      const std::size_t made = space - z_.avail_out;
      inPos_ += used;
      crc_ = crc32Update(crc_, out + done, made);
      done += made;
      remainingOut_ -= made;
      if (r == Z_STREAM_END) {
        ended_ = true;
        // A stream that ends short of the directory's size is as wrong as a
        // bad CRC: the caller would otherwise miss the tail unawares.
        *status = remainingOut_ == 0 ? endStatus() : StreamStatus::Corrupt;
        return done;
      }
      if (remainingOut_ == 0) {
        *status = endStatus();
        return done;
      }
      if (r != Z_OK && r != Z_BUF_ERROR) {
        *status = StreamStatus::Failed;
        return done;
      }
      if (used == 0 && made == 0 && (inPos_ < inLen_ || remainingIn_ == 0)) {
        // No progress with input at hand, or no input left: truncated data.
        *status = StreamStatus::Failed;
        return done;
      }
    } else if (decoder_ != nullptr) {
      const std::size_t space = want - done;
      std::size_t used = 0, made = 0;
      const DecodeStep r = decoder_->decode(in_.get() + inPos_, inLen_ - inPos_, &used, out + done, space, &made,
                                            remainingIn_ == 0);
      inPos_ += used;
      crc_ = crc32Update(crc_, out + done, made);
      done += made;
      remainingOut_ -= made;
      if (r == DecodeStep::End) {
        ended_ = true;
        *status = remainingOut_ == 0 ? endStatus() : StreamStatus::Corrupt;
        return done;
      }
      if (remainingOut_ == 0) {
        *status = endStatus();
        return done;
      }
      if (r == DecodeStep::Error) {
        *status = StreamStatus::Failed;
        return done;
      }
      if (used == 0 && made == 0 && (inPos_ < inLen_ || remainingIn_ == 0)) {
        *status = StreamStatus::Failed;  // no progress: truncated data
        return done;
      }
    } else {
      if (inPos_ == inLen_) {
        *status = StreamStatus::Failed;  // stored data shorter than its size
        return done;
      }
      const std::size_t n = std::min(want - done, inLen_ - inPos_);
      std::memcpy(out + done, in_.get() + inPos_, n);
      crc_ = crc32Update(crc_, out + done, n);
      inPos_ += n;
      done += n;
      remainingOut_ -= n;
      if (remainingOut_ == 0) {
        *status = endStatus();
        return done;
      }
    }
  }
  *status = StreamStatus::More;
  return done;
}

}  // namespace zip
}  // namespace zel
