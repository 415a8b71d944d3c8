// The BZip2, LZMA, Zstandard and XZ decoders behind MethodDecoder.
//
// Each keeps its library state from item to item where the library allows a
// reset (liblzma re-initialises in place, libzstd resets a session); libbz2
// has no reset and is set up afresh per item.
#include "zip/ZipMethods.h"

#include <algorithm>
#include <climits>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#if defined(ZEL_ZIP_EXTRA_METHODS)
#include <bzlib.h>
#include <lzma.h>
#include <zstd.h>
#endif

namespace zel {
namespace zip {

#if defined(ZEL_ZIP_EXTRA_METHODS)

namespace {

// Library counts are unsigned int (libbz2); pieces are cut to fit.
unsigned int clampUint(std::size_t n) { return static_cast<unsigned int>(std::min<std::size_t>(n, UINT_MAX)); }

// ---- BZip2 ------------------------------------------------------------------

class Bzip2Decoder final : public MethodDecoder {
 public:
  ~Bzip2Decoder() override { drop(); }

  bool reset(std::uint64_t, std::uint16_t) override {
    drop();
    s_ = bz_stream{};
    ready_ = BZ2_bzDecompressInit(&s_, 0, 0) == BZ_OK;
    return ready_;
  }

  DecodeStep decode(const unsigned char* in, std::size_t inLen, std::size_t* used, unsigned char* out,
                    std::size_t outLen, std::size_t* made, bool) override {
    *used = *made = 0;
    if (!ready_) return DecodeStep::Error;
    s_.next_in = const_cast<char*>(reinterpret_cast<const char*>(in));
    s_.avail_in = clampUint(inLen);
    s_.next_out = reinterpret_cast<char*>(out);
    s_.avail_out = clampUint(outLen);
    const unsigned int inGiven = s_.avail_in, outGiven = s_.avail_out;
    const int r = BZ2_bzDecompress(&s_);
    *used = inGiven - s_.avail_in;
    *made = outGiven - s_.avail_out;
    if (r == BZ_STREAM_END) return DecodeStep::End;
    return r == BZ_OK ? DecodeStep::Ok : DecodeStep::Error;
  }

 private:
  void drop() {
    if (ready_) BZ2_bzDecompressEnd(&s_);
    ready_ = false;
  }
  bz_stream s_{};
  bool ready_ = false;
};

// ---- liblzma: LZMA (raw, behind a small header) and XZ ----------------------

DecodeStep lzmaStep(lzma_stream* s, const unsigned char* in, std::size_t inLen, std::size_t* used,
                    unsigned char* out, std::size_t outLen, std::size_t* made) {
  s->next_in = in;
  s->avail_in = inLen;
  s->next_out = out;
  s->avail_out = outLen;
  const lzma_ret r = lzma_code(s, LZMA_RUN);
  *used += inLen - s->avail_in;
  *made += outLen - s->avail_out;
  if (r == LZMA_STREAM_END) return DecodeStep::End;
  // LZMA_BUF_ERROR only says no progress was possible; the item stream sees
  // that from the counts.
  return r == LZMA_OK || r == LZMA_BUF_ERROR ? DecodeStep::Ok : DecodeStep::Error;
}

class XzDecoder final : public MethodDecoder {
 public:
  ~XzDecoder() override { lzma_end(&s_); }

  bool reset(std::uint64_t, std::uint16_t) override {
    // The memory limit admits the largest allowed dictionary and the
    // decoder's own tables; a stream that needs more stops with an error.
    return lzma_stream_decoder(&s_, kMaxWindow + (std::uint64_t(16) << 20), 0) == LZMA_OK;
  }

  DecodeStep decode(const unsigned char* in, std::size_t inLen, std::size_t* used, unsigned char* out,
                    std::size_t outLen, std::size_t* made, bool) override {
    *used = *made = 0;
    return lzmaStep(&s_, in, inLen, used, out, outLen, made);
  }

 private:
  lzma_stream s_ = LZMA_STREAM_INIT;
};

// LZMA as ZIP stores it (APPNOTE 5.8.8): two version bytes, the length of
// the properties (2 bytes, little-endian; 5 for LZMA1), the properties, then
// the raw LZMA1 stream. Flag bit 1 says the stream ends with an end marker;
// without it the stream ends at the item's size.
class LzmaDecoder final : public MethodDecoder {
 public:
  ~LzmaDecoder() override { lzma_end(&s_); }

  bool reset(std::uint64_t size, std::uint16_t flags) override {
    size_ = size;
    endMarker_ = (flags & 0x0002) != 0;
    headerHave_ = 0;
    started_ = false;
    return true;
  }

  DecodeStep decode(const unsigned char* in, std::size_t inLen, std::size_t* used, unsigned char* out,
                    std::size_t outLen, std::size_t* made, bool) override {
    *used = *made = 0;
    if (!started_) {
      // The header may come in over several pieces.
      const std::size_t take = std::min(inLen, kHeaderSize - headerHave_);
      std::memcpy(header_ + headerHave_, in, take);
      headerHave_ += take;
      *used = take;
      in += take;
      inLen -= take;
      if (headerHave_ < kHeaderSize) return DecodeStep::Ok;
      if (!start()) return DecodeStep::Error;
    }
    return lzmaStep(&s_, in, inLen, used, out, outLen, made);
  }

 private:
  // LZMA1 properties: lc/lp/pb in one byte, then the dictionary size.
  static constexpr std::size_t kPropsSize = 5;
  static constexpr std::size_t kHeaderSize = 4 + kPropsSize;

  bool start() {
    if (header_[2] != kPropsSize || header_[3] != 0) return false;
    lzma_filter filters[2] = {{LZMA_FILTER_LZMA1, nullptr}, {LZMA_VLI_UNKNOWN, nullptr}};
    if (lzma_properties_decode(&filters[0], nullptr, header_ + 4, kPropsSize) != LZMA_OK) return false;
    auto* options = static_cast<lzma_options_lzma*>(filters[0].options);
    bool ok = options->dict_size <= kMaxWindow;
    if (ok) {
      // Without flag bit 1 the extended filter is told the size, so a stream
      // without an end marker ends there (a marker is still accepted). With
      // the bit the stream ends at its marker; the size stays unknown to the
      // decoder, which liblzma needs to read a marker fed in small pieces.
      // Either way the item stream stops at the directory's size.
      filters[0].id = LZMA_FILTER_LZMA1EXT;
      options->ext_flags = LZMA_LZMA1EXT_ALLOW_EOPM;
      const std::uint64_t size = endMarker_ ? UINT64_MAX : size_;
      options->ext_size_low = static_cast<std::uint32_t>(size);
      options->ext_size_high = static_cast<std::uint32_t>(size >> 32);
      ok = lzma_raw_decoder(&s_, filters) == LZMA_OK;
    }
    std::free(options);
    started_ = ok;
    return ok;
  }

  lzma_stream s_ = LZMA_STREAM_INIT;
  std::uint64_t size_ = 0;
  bool endMarker_ = false;
  unsigned char header_[kHeaderSize] = {};
  std::size_t headerHave_ = 0;
  bool started_ = false;
};

// ---- Zstandard ----------------------------------------------------------------

class ZstdDecoder final : public MethodDecoder {
 public:
  ~ZstdDecoder() override { ZSTD_freeDCtx(ctx_); }

  bool reset(std::uint64_t, std::uint16_t) override {
    if (ctx_ == nullptr) {
      ctx_ = ZSTD_createDCtx();
      if (ctx_ == nullptr) return false;
      int log = 0;
      while ((std::uint64_t(1) << (log + 1)) <= kMaxWindow) ++log;
      if (ZSTD_isError(ZSTD_DCtx_setParameter(ctx_, ZSTD_d_windowLogMax, log))) return false;
    }
    frameDone_ = false;
    return !ZSTD_isError(ZSTD_DCtx_reset(ctx_, ZSTD_reset_session_only));
  }

  DecodeStep decode(const unsigned char* in, std::size_t inLen, std::size_t* used, unsigned char* out,
                    std::size_t outLen, std::size_t* made, bool last) override {
    *used = *made = 0;
    // An item may hold several frames one after another; it is complete
    // when a frame ends with the item's last byte.
    if (inLen == 0 && frameDone_) return last ? DecodeStep::End : DecodeStep::Ok;
    ZSTD_inBuffer src{in, inLen, 0};
    ZSTD_outBuffer dst{out, outLen, 0};
    const std::size_t r = ZSTD_decompressStream(ctx_, &dst, &src);
    *used = src.pos;
    *made = dst.pos;
    if (ZSTD_isError(r)) return DecodeStep::Error;
    frameDone_ = r == 0;
    return frameDone_ && last && src.pos == inLen ? DecodeStep::End : DecodeStep::Ok;
  }

 private:
  ZSTD_DCtx* ctx_ = nullptr;
  bool frameDone_ = false;
};

}  // namespace

#else  // built without the libraries: no decoder

bool isExtraMethod(unsigned) { return false; }
std::unique_ptr<MethodDecoder> makeDecoder(unsigned) { return nullptr; }

#endif

#if defined(ZEL_ZIP_EXTRA_METHODS)
bool isExtraMethod(unsigned method) {
  return method == kMethodBzip2 || method == kMethodLzma || method == kMethodZstd || method == kMethodXz;
}

std::unique_ptr<MethodDecoder> makeDecoder(unsigned method) {
  switch (method) {
    case kMethodBzip2: return std::unique_ptr<MethodDecoder>(new Bzip2Decoder());
    case kMethodLzma: return std::unique_ptr<MethodDecoder>(new LzmaDecoder());
    case kMethodZstd: return std::unique_ptr<MethodDecoder>(new ZstdDecoder());
    case kMethodXz: return std::unique_ptr<MethodDecoder>(new XzDecoder());
    default: return nullptr;
  }
}
#endif

}  // namespace zip
}  // namespace zel
