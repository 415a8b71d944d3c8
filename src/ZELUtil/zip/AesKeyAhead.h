// Key derivation for the AES items that come next in an archive, on a thread
// of its own, while the current item is extracted.
//
// Each AES item has a salt of its own, so each costs a full PBKDF2 run before
// its first byte can be checked: in an archive of small items that, not the
// cipher, sets the pace of extraction. Items are usually read in the order of
// the central directory, so while one is read, a helper thread walks the
// central entries after it, reads the salts of the AES items it finds and
// derives their keys. When the reader reaches one of those items it takes the
// keys if they are ready, waits if the helper is on them (deriving a later
// item meanwhile), and derives them itself if the helper has not started on
// them yet; so while derivation is what holds the reader up, both threads
// derive.
//
// Keys are looked up by salt and strength alone, and depend on nothing else
// but the password (fixed per object), so a lookup never gives wrong keys:
// the walk is only a guess at what comes next, and a wrong guess (items read
// out of order, a damaged or hostile directory) costs derivations, never
// correctness. The walk reads the archive only through ZipSource's
// positional reads, which may run beside the reader's own.
#ifndef ZELUTIL_ZIP_AESKEYAHEAD_H
#define ZELUTIL_ZIP_AESKEYAHEAD_H

#include <cstddef>
#include <cstdint>
#include <list>
#include <string>

#include "zip/WorkerPool.h"
#include "zip/ZipAes.h"

namespace zel {
namespace zip {

class ZipSource;

// Where an item's central entry lies, for the walk: absolute positions.
struct CentralSpan {
  std::uint64_t entry = 0;  // the item's central entry
  std::uint64_t end = 0;    // the end of the central directory
  std::uint64_t bias = 0;   // absolute position = bias + an archive offset
};

class AesKeyAhead {
 public:
  // Derives with password (n bytes) for the archive in src, which must
  // outlive the object. The thread starts with the first at().
  AesKeyAhead(const ZipSource* src, const char* password, std::size_t n);
  // Stops the thread (after the derivation under way, if any).
  ~AesKeyAhead();
  AesKeyAhead(const AesKeyAhead&) = delete;
  AesKeyAhead& operator=(const AesKeyAhead&) = delete;

  // Whether this object derives for src with this password.
  bool serves(const ZipSource* src, const char* password, std::size_t n) const;

  // The reader is at the AES item whose central entry is central.entry:
  // keys of the items before it are dropped, and those of the items after it
  // are derived ahead.
  void at(const CentralSpan& central);

  // The keys for salt (aesSaltSize(strength) bytes) when they were found
  // ahead: ready, under way (waited for), or queued (then derived here).
  // False when they were not, or their derivation failed: the caller derives.
  bool take(const unsigned char* salt, int strength, AesKeys* out);

 private:
  enum class State { Queued, Deriving, Done, Failed };
  struct Entry {
    std::uint64_t central;  // its central entry
    int strength;
    unsigned char salt[kAesMaxSaltSize];
    State state;
    AesKeys keys;
  };

  void run();
  // Reads the central entry at *pos, which must end by end (bias: as in
  // CentralSpan). True when there is one; then *pos is the next entry's
  // position and, for an AES item, *strength and salt are set (*strength 0
  // for other items and AES items whose salt cannot be read). Runs without
  // the lock.
  bool readEntry(std::uint64_t* pos, std::uint64_t end, std::uint64_t bias, int* strength,
                 unsigned char* salt) const;
  bool derive(const unsigned char* salt, int strength, AesKeys* out) const;
  // REQUIRES: the lock held. The earliest entry not started, or the end.
  std::list<Entry>::iterator firstQueued();
  // REQUIRES: lock holds the mutex, it Queued. Derives it without the lock;
  // it leaves Deriving under the lock.
  void deriveEntry(std::unique_lock<std::mutex>& lock, std::list<Entry>::iterator it);

  // Items found ahead and not yet taken, at most this many.
  static constexpr std::size_t kWindow = 8;

  const ZipSource* const src_;
  std::string password_;  // wiped when the object goes

  // pool_.wake: the helper (work, room, a new place, or stop); pool_.done:
  // the reader (an entry left Deriving). The rest is under pool_.mutex.
  WorkerPool pool_;
  bool started_ = false;
  std::list<Entry> entries_;      // in walk order
  CentralSpan walk_;               // walk_.entry: the next entry the helper reads
  bool walking_ = false;           // false: the walk found its end
  std::uint64_t walkFrom_ = 0;     // where the current walk began
  std::uint64_t walkGeneration_ = 0;
  std::uint64_t readerAt_ = 0;     // the reader's central entry: only later ones are queued
};

}  // namespace zip
}  // namespace zel

#endif  // ZELUTIL_ZIP_AESKEYAHEAD_H
