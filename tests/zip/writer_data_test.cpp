// The data phase on its own: method choice, storing and deflating through a
// sink, and the encryption header.
#include <gtest/gtest.h>
#include <zlib.h>

#include <string>

#include "writer_support.h"
#include "zip/ZipData.h"

using namespace zel::zip;
using zipwtest::sampleData;

namespace {

// Collects what it is given; accepts at most limit bytes in all.
class RecordingSink final : public DataSink {
 public:
  // With the default limit of SIZE_MAX the sink never writes short.
  explicit RecordingSink(std::size_t limit = SIZE_MAX) : limit_(limit) {}
  std::size_t write(const void* bytes, std::size_t count) override {
    // largest records the biggest single write, so tests can check that no piece exceeds
    // kDataBufferSize.
    largest = std::max(largest, count);
    // Only the room left under the limit is taken. Returning fewer bytes than count simulates a
    // short write. Example with limit 5000: writes are taken until data holds 5000 bytes, and
    // every write after that returns 0. data.size() never passes limit_, so the subtraction cannot
    // wrap.
    const std::size_t n = std::min(count, limit_ - data.size());
    data.append(static_cast<const char*>(bytes), n);
    return n;
  }
  std::string data;
  std::size_t largest = 0;

 private:
  std::size_t limit_;
};

// A window-bits value of -15 makes zlib inflate a raw deflate stream, with no zlib header or
// trailer, which is the form ZIP method 8 stores.
std::string inflateRaw(const std::string& in) {
  z_stream s{};
  EXPECT_EQ(inflateInit2(&s, -15), Z_OK);
  std::string out;
  char buf[65536];
  s.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(in.data()));
  s.avail_in = static_cast<uInt>(in.size());
  int r;
  do {
    s.next_out = reinterpret_cast<Bytef*>(buf);
    s.avail_out = sizeof buf;
    r = inflate(&s, Z_NO_FLUSH);
    out.append(buf, sizeof buf - s.avail_out);
  } while (r == Z_OK);
  EXPECT_EQ(r, Z_STREAM_END);
  EXPECT_EQ(s.avail_in, 0u);  // the stream ends with its final block, nothing after
  inflateEnd(&s);
  return out;
}

// The extension is compared without regard to case and only after the last dot. In
// "data.zip/readme" that text is "zip/readme", so the item is deflated. "a." has an empty
// extension and is also deflated. A folder is stored whatever its name.
TEST(ZipData, MethodFollowsTheTextFromTheLastDot) {
  const struct {
    const char16_t* name;
    bool folder;
    std::uint16_t method;
  } cases[] = {
      {u"a.ZIP", false, kMethodStored},      {u"a.Gz", false, kMethodStored},
      {u"a.tgz", false, kMethodStored},      {u"a.Z", false, kMethodStored},
      {u"a.z", false, kMethodStored},        {u".zip", false, kMethodStored},
      {u"x/y.lzh", false, kMethodStored},    {u"a.jpg", false, kMethodDeflated},
      {u"a.txt", false, kMethodDeflated},    {u"noext", false, kMethodDeflated},
      {u"a.zipx", false, kMethodDeflated},   {u"data.zip/readme", false, kMethodDeflated},
      {u"a.txt", true, kMethodStored},       {u"a.", false, kMethodDeflated},
  };
  for (const auto& c : cases) {
    const std::u16string n(c.name);
    EXPECT_EQ(chooseMethod(zipwtest::W(c.name), n.size(), c.folder), c.method)
        << std::string(n.begin(), n.end());
  }
}

TEST(ZipData, StoreAndDeflateRoundTripInBoundedPieces) {
  // One Deflater serves every size in turn, so state left over from one item would break the next.
  Deflater deflater;
  unsigned char in[kDataBufferSize], out[kDataBufferSize];
  // The same compressor serves item after item; the empty item in between
  // still gives a complete stream.
  for (const std::size_t size : {std::size_t{200000}, std::size_t{0}, std::size_t{1}, std::size_t{70001}}) {
    SCOPED_TRACE(size);
    const std::string data = sampleData(size, static_cast<std::uint32_t>(size));
    const std::uint32_t crc =
        static_cast<std::uint32_t>(crc32(0, reinterpret_cast<const Bytef*>(data.data()), static_cast<uInt>(size)));

    ItemSource source;
    source.setMemory(data.data(), data.size());
    RecordingSink sink;
    // The caller passes in the descriptor bit 0x0008. run adds bit 0x0002 and keeps the caller's
    // bits, which gives 0x000A.
    std::uint16_t flags = 0x0008;
    std::uint64_t written = 0;
    ASSERT_TRUE(deflater.run(source, sink, in, out, &flags, &written));
    EXPECT_EQ(flags, 0x000A);
    EXPECT_EQ(written, sink.data.size());
    EXPECT_LE(sink.largest, kDataBufferSize);
    EXPECT_EQ(inflateRaw(sink.data), data);
    EXPECT_EQ(source.bytesRead(), size);
    EXPECT_EQ(source.crc(), crc);
    // An empty input still produces a complete stream with its final block: more than 0 bytes but
    // fewer than 8.
    if (size == 0) {
      EXPECT_EQ(source.crc(), 0u);
      EXPECT_GT(written, 0u);
      EXPECT_LT(written, 8u);
    }

    // setMemory rewinds the source, so the store pass reads the same bytes and computes the same
    // CRC again.
    source.setMemory(data.data(), data.size());
    RecordingSink copy;
    ASSERT_TRUE(storeData(source, copy, out, &written));
    EXPECT_EQ(copy.data, data);
    EXPECT_EQ(written, size);
    EXPECT_LE(copy.largest, kDataBufferSize);
    EXPECT_EQ(source.crc(), crc);
  }
}

TEST(ZipData, ShortWritesFailTheDataPhase) {
  const std::string data = sampleData(100000, 9);
  unsigned char in[kDataBufferSize], out[kDataBufferSize];
  ItemSource source;
  source.setMemory(data.data(), data.size());
  RecordingSink sink(5000);
  std::uint64_t written = 0;
  // The sink takes only 5000 of the 100000 bytes, so storeData fails. written counts exactly the
  // accepted bytes.
  EXPECT_FALSE(storeData(source, sink, out, &written));
  EXPECT_EQ(written, 5000u);

  Deflater deflater;
  source.setMemory(data.data(), data.size());
  RecordingSink small(100);
  std::uint16_t flags = 0;
  // A 100-byte sink also makes the deflate path fail.
  EXPECT_FALSE(deflater.run(source, small, in, out, &flags, &written));
  // The compressor is usable again after a failed item.
  source.setMemory(data.data(), data.size());
  RecordingSink full;
  EXPECT_TRUE(deflater.run(source, full, in, out, &flags, &written));
  EXPECT_EQ(inflateRaw(full.data), data);
}

TEST(ZipData, EncryptionHeaderEndsWithTheTimeByteAndVaries) {
  // DOS time keeps seconds halved, so 29 stands for 58. The value is 0x73DD, and its high byte
  // 0x73 is what the header's last plain byte must equal.
  const std::uint16_t dosTime = (14 << 11) | (30 << 5) | 29;  // 14:30:58
  unsigned char a[kEncryptionHeaderSize], b[kEncryptionHeaderSize];
  ZipKeys keysA, keysB;
  ASSERT_TRUE(makeEncryptionHeader("pw", dosTime, keysA, a));
  ASSERT_TRUE(makeEncryptionHeader("pw", dosTime, keysB, b));
  // The header's leading bytes are random, so two headers with the same password and time differ.
  EXPECT_NE(std::string(reinterpret_cast<char*>(a), 12), std::string(reinterpret_cast<char*>(b), 12));
  for (unsigned char* header : {a, b}) {
    ZipKeys keys;
    keys.init("pw");
    unsigned char plain[kEncryptionHeaderSize];
    // Fresh keys from the password decrypt either header, whatever random bytes it starts with.
    for (std::size_t i = 0; i < kEncryptionHeaderSize; ++i) plain[i] = keys.decrypt(header[i]);
    EXPECT_EQ(plain[11], 0x73);
  }
  // The keys handed back continue from the header: they decrypt the data.
  ZipKeys reader;
  reader.init("pw");
  // Decrypting all 12 header bytes brings the reader's keys to the state keysA had after the
  // header. A byte that keysA encrypts next therefore decrypts correctly.
  for (unsigned char c : a) reader.decrypt(c);
  EXPECT_EQ(reader.decrypt(keysA.encrypt('Q')), 'Q');
}

}  // namespace
