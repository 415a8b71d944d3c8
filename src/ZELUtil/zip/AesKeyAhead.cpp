// Deriving the next AES items' keys on a helper thread (see AesKeyAhead.h).
//
// Invariants, under pool_.mutex: an entry in state Deriving belongs to the thread
// deriving it, which writes its keys without the lock; nobody else erases it
// or reads its keys until it leaves that state. Every other entry may be
// dropped at any time. The walk is identified by walkGeneration_, so a walk
// step that ran without the lock while at() started a new walk is discarded.
// Entries lie in walk order, which is central directory order.
#include "zip/AesKeyAhead.h"

#include <cstring>
#include <vector>

#include "crypto/wipe.h"
#include "zip/ZipFormat.h"
#include "zip/ZipSource.h"

namespace zel {
namespace zip {

namespace {

void copyKeys(const AesKeys& from, AesKeys* to) {
  to->strength = from.strength;
  std::memcpy(to->cipherKey, from.cipherKey, sizeof to->cipherKey);
  std::memcpy(to->macKey, from.macKey, sizeof to->macKey);
  std::memcpy(to->verifier, from.verifier, sizeof to->verifier);
}

}  // namespace

AesKeyAhead::AesKeyAhead(const ZipSource* src, const char* password, std::size_t n)
    : src_(src), password_(password, n) {}

AesKeyAhead::~AesKeyAhead() {
  pool_.stop();
  if (!password_.empty()) crypto::wipe(&password_[0], password_.size());
}

bool AesKeyAhead::serves(const ZipSource* src, const char* password, std::size_t n) const {
  return src == src_ && n == password_.size() && std::memcmp(password, password_.data(), n) == 0;
}

bool AesKeyAhead::derive(const unsigned char* salt, int strength, AesKeys* out) const {
  return deriveAesKeys(password_.data(), password_.size(), salt, strength, out);
}

void AesKeyAhead::at(const CentralSpan& central) {
  {
    std::lock_guard<std::mutex> lock(pool_.mutex);
    // The walk goes on from where it is when the item lies on the stretch it
    // has covered or, while it goes on, after its start; otherwise the reader
    // jumped back or past the walk's end, and a new walk starts at the item.
    const bool onWalk = walkFrom_ <= central.entry && (central.entry < walk_.entry || walking_);
    readerAt_ = central.entry;
    for (auto it = entries_.begin(); it != entries_.end();) {
      const bool stale = !onWalk || it->central < central.entry;
      it = stale && it->state != State::Deriving ? entries_.erase(it) : std::next(it);
    }
    if (!onWalk) {
      walk_ = central;
      walkFrom_ = central.entry;
      walking_ = true;
      ++walkGeneration_;
    }
    // Without the helper (the system refused it) nothing is found ahead and
    // the reader derives every key itself.
    if (!started_) {
      started_ = true;
      pool_.start(1, [this] { run(); });
    }
  }
  pool_.wake.notify_all();
}

bool AesKeyAhead::take(const unsigned char* salt, int strength, AesKeys* out) {
  const std::size_t saltSize = aesSaltSize(strength);
  std::unique_lock<std::mutex> lock(pool_.mutex);
  auto matches = [&](const Entry& e) {
    return e.strength == strength && std::memcmp(e.salt, salt, saltSize) == 0;
  };
  auto it = entries_.begin();
  while (it != entries_.end() && !matches(*it)) ++it;
  if (it == entries_.end()) return false;
  if (it->state == State::Queued) {
    // Not started: derive it here rather than wait for the helper.
    entries_.erase(it);
    lock.unlock();
    pool_.wake.notify_all();  // room in the window
    return derive(salt, strength, out);
  }
  while (it->state == State::Deriving) {
    // The helper is on it: meanwhile take on a later item, so that both
    // threads derive while derivation is what holds the reader up.
    const auto other = firstQueued();
    if (other == entries_.end()) {
      pool_.done.wait(lock);
      continue;
    }
    deriveEntry(lock, other);
  }
  const bool ok = it->state == State::Done;
  if (ok) copyKeys(it->keys, out);
  entries_.erase(it);
  lock.unlock();
  pool_.wake.notify_all();
  return ok;
}

void AesKeyAhead::run() {
  std::unique_lock<std::mutex> lock(pool_.mutex);
  while (!pool_.stopping()) {
    // Find the next items first (a header read costs little beside a
    // derivation), then derive the earliest one not started.
    if (walking_ && entries_.size() < kWindow) {
      const std::uint64_t generation = walkGeneration_;
      const CentralSpan walk = walk_;
      std::uint64_t next = walk.entry;
      int strength = 0;
      unsigned char salt[kAesMaxSaltSize];
      lock.unlock();
      const bool found = readEntry(&next, walk.end, walk.bias, &strength, salt);
      lock.lock();
      if (generation != walkGeneration_) continue;
      if (found && strength != 0 && walk.entry > readerAt_) {
        entries_.emplace_back();
        Entry& e = entries_.back();
        e.central = walk.entry;
        e.strength = strength;
        std::memcpy(e.salt, salt, sizeof salt);
        e.state = State::Queued;
      }
      walking_ = found && next < walk.end;
      walk_.entry = next;
      continue;
    }
    const auto it = firstQueued();
    if (it == entries_.end()) {
      pool_.wake.wait(lock);
      continue;
    }
    deriveEntry(lock, it);
    pool_.done.notify_all();
  }
}

std::list<AesKeyAhead::Entry>::iterator AesKeyAhead::firstQueued() {
  auto it = entries_.begin();
  while (it != entries_.end() && it->state != State::Queued) ++it;
  return it;
}

void AesKeyAhead::deriveEntry(std::unique_lock<std::mutex>& lock, std::list<Entry>::iterator it) {
  it->state = State::Deriving;
  lock.unlock();
  const bool ok = derive(it->salt, it->strength, &it->keys);
  lock.lock();
  it->state = ok ? State::Done : State::Failed;
}

bool AesKeyAhead::readEntry(std::uint64_t* pos, std::uint64_t end, std::uint64_t bias, int* strength,
                            unsigned char* salt) const {
  *strength = 0;
  unsigned char h[CentralHeader::kSize];
  CentralHeader ch;
  if (*pos > end || end - *pos < sizeof h || !src_->readExact(*pos, h, sizeof h) || !ch.decode(h) ||
      ch.totalSize() > end - *pos) {
    return false;
  }
  const std::uint64_t at = *pos;
  *pos += ch.totalSize();
  if (ch.method != kMethodAes) return true;
  std::vector<unsigned char> extra(ch.extraLength);
  const unsigned char* block = nullptr;
  std::size_t blockSize = 0;
  AesParams aes;
  if (!src_->readExact(at + CentralHeader::kSize + ch.nameLength, extra.data(), extra.size()) ||
      !findExtraBlock(extra.data(), extra.size(), kExtraAes, &block, &blockSize) ||
      !decodeAesBlock(block, blockSize, &aes)) {
    return true;
  }
  ItemSizes sizes = sizesFromFields(ch.uncompressedSize, ch.compressedSize, ch.localHeaderOffset);
  if (sizes.wide()) applyZip64Block(extra.data(), extra.size(), &sizes);
  // The salt opens the data, after the local header's name and extra field.
  unsigned char l[LocalHeader::kSize];
  LocalHeader lh;
  if (sizes.offset > ~std::uint64_t{0} - bias - sizeof l) return true;
  const std::uint64_t local = bias + sizes.offset;
  if (!src_->readExact(local, l, sizeof l) || !lh.decode(l)) return true;
  const std::uint64_t dataPos = local + LocalHeader::kSize + lh.nameLength + lh.extraLength;
  if (src_->readExact(dataPos, salt, aesSaltSize(aes.strength))) *strength = aes.strength;
  return true;
}

}  // namespace zip
}  // namespace zel
