// The statement journal's throw-away cipher: any range reads back exactly as
// written, pieces continue one stream, and bytes written again never reuse a
// keystream.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <vector>

#include "crypto/ephemeral_cipher.h"

namespace {

using zel::crypto::EphemeralCipher;

TEST(EphemeralCipher, AnyRangeMatchesTheWholeStreamAndReadsBack) {
  std::vector<unsigned char> plain(1000);
  for (size_t i = 0; i < plain.size(); ++i) plain[i] = static_cast<unsigned char>(i * 7 + 3);
  auto cipher = EphemeralCipher::create();
  ASSERT_TRUE(cipher);
  const int64_t base = 65536 + 5;  // an offset that is not block-aligned
  std::vector<unsigned char> whole = plain;
  ASSERT_TRUE(cipher->apply(whole.data(), int(whole.size()), base, 0));
  EXPECT_NE(whole, plain);

  // Ranges of every alignment and length, partial blocks included, as a
  // journal's 4-byte page numbers and odd-sized images fall.
  const std::pair<int, int> ranges[] = {{0, 4}, {4, 1}, {5, 11}, {16, 1}, {17, 300}, {317, 682}, {999, 1}};
  std::vector<unsigned char> pieces(plain.size());
  for (auto [at, n] : ranges) {
    std::memcpy(pieces.data() + at, plain.data() + at, size_t(n));
    ASSERT_TRUE(cipher->encryptForWrite(pieces.data() + at, n, base + at));
  }
  EXPECT_EQ(pieces, whole);  // appended pieces continue one stream
  ASSERT_TRUE(cipher->decryptAfterRead(pieces.data(), int(pieces.size()), base));
  EXPECT_EQ(pieces, plain);

  // Each cipher draws its own key.
  std::vector<unsigned char> other = plain;
  ASSERT_TRUE(EphemeralCipher::create()->apply(other.data(), int(other.size()), base, 0));
  EXPECT_NE(other, whole);
}

// A file model: what the cipher stores at each offset, as a journal would.
struct CipheredFile {
  std::unique_ptr<EphemeralCipher> cipher = EphemeralCipher::create();
  std::vector<unsigned char> disk = std::vector<unsigned char>(400, 0);
  void write(const std::vector<unsigned char>& text, int at) {
    std::vector<unsigned char> stored = text;
    ASSERT_TRUE(cipher->encryptForWrite(stored.data(), int(stored.size()), at));
    std::copy(stored.begin(), stored.end(), disk.begin() + at);
  }
  std::vector<unsigned char> read(int at, int n) {
    std::vector<unsigned char> out(disk.begin() + at, disk.begin() + at + n);
    EXPECT_TRUE(cipher->decryptAfterRead(out.data(), n, at));
    return out;
  }
};

TEST(EphemeralCipher, RewrittenBytesNeverReuseAKeystream) {
  const std::vector<unsigned char> a(100, 'a'), b(100, 'b'), c(50, 'c');
  CipheredFile f;
  f.write(a, 0);
  const std::vector<unsigned char> first(f.disk.begin(), f.disk.begin() + 100);
  f.write(a, 0);  // the same text over the same bytes: a new keystream
  EXPECT_NE(std::vector<unsigned char>(f.disk.begin(), f.disk.begin() + 100), first);
  f.write(b, 100);
  f.write(c, 75);  // over the end of one write and the start of the next
  std::vector<unsigned char> want(a.begin(), a.begin() + 75);
  want.insert(want.end(), c.begin(), c.end());
  want.insert(want.end(), b.begin() + 25, b.end());
  EXPECT_EQ(f.read(0, 200), want);

  // After a cut, bytes written again past it read back too.
  f.cipher->truncate(90);
  f.write(c, 90);
  EXPECT_EQ(f.read(85, 55), std::vector<unsigned char>(55, 'c'));
}

}  // namespace
