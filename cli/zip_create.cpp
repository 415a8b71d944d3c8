// "zel zip create": builds or changes a ZIP archive from files, folders and
// standard input, into a file or onto standard output, through the public
// writer API.
//
// As zip does, an existing archive is changed rather than replaced: its items
// are copied as they stand (never decoded) into a new archive written beside
// it, items of the same name are replaced where they stand (-u and -f: only by
// newer files), -d leaves items out, and new items follow.
//
// Item names are the paths as given, normalised and made relative: a leading
// '/' and any ".." component are dropped, so that the archive never names a
// place outside the folder it is extracted into (-j keeps only the file's own
// name). Paths are bytes: a name that is not UTF-8 reaches the library through
// its lossless UTF-16 form and is stored as those bytes. Links are followed as
// zip follows them: a link to a file adds the file, a link to a folder adds
// the folder's content (a link back into its own ancestry is reported, not
// followed), and a dangling link is reported and makes the run fail while the
// rest is still archived; with -y every link is stored as a link instead.
// Items record their Unix modes, so that the execute bit survives a round
// trip, and folders their own times, so that the same tree gives the same
// archive.

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <iostream>
#include <limits>
#include <string>
#include <system_error>
#include <unordered_map>
#include <vector>

#include <zelUtil/zip/ZipHandle.h>
#include <zelUtil/zip/ZipReader.h>
#include <zelUtil/zip/ZipWriter.h>

#include "cliutil.h"
#include "command.h"
#include "output.h"
#include "tool_policy.h"
#include "zip_commands.h"

namespace fs = std::filesystem;

namespace zelcli {

namespace {

void* handleOf(int fd) { return reinterpret_cast<void*>(static_cast<std::intptr_t>(fd)); }

std::string zipMessage(unsigned long code) {
  char buf[128];
  FormatZipMessageZ(code, buf, sizeof buf);
  return buf;
}

std::string megabytes(std::uint64_t bytes) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%.1f MB", static_cast<double>(bytes) / 1e6);
  return buf;
}

}  // namespace

void zipCreateHelp(std::ostream& out) {
  out << "zel zip create [-r] [-j] [-y] [-x PATTERN]... [-0..-9] [-u|-f] [-m] [--new]\n"
         "               [-e [--zipcrypto]] [--threads N] ARCHIVE PATH...\n"
         "zel zip create -d ARCHIVE NAME...\n"
         "zel zip create -o - [OPTIONS] PATH...\n"
         "  Adds the files and folders given to ARCHIVE, as zip does: an item of the\n"
         "  same name is replaced where it stands, new items follow the old ones, and\n"
         "  the other items are copied as they are (never compressed again). The new\n"
         "  archive is written beside the old one and takes its place only once it\n"
         "  is complete. A missing ARCHIVE is created.\n"
         "  -r          include the contents of folders, recursively; links are\n"
         "              followed, a dangling one is reported and the run fails\n"
         "  -j          junk the paths: store each file under its own name, without\n"
         "              its folders (no folder entries are made)\n"
         "  -y          store symbolic links as links (the target's text, with the\n"
         "              link's mode), never following them\n"
         "  -x PATTERN  leave out items whose names match (* ? [set]; a plain\n"
         "              name also leaves out the folder it names); repeatable\n"
         "  -u          update: add new files, replace items only where the file is\n"
         "              newer than the item (by more than the 2 s ZIP times can miss)\n"
         "  -f          freshen: replace items whose file is newer; add nothing new.\n"
         "              Without PATH, -u and -f look at every item's own path\n"
         "  -d          delete the items whose names match the NAME patterns\n"
         "  -m          move: once the new archive is in place, remove the files and\n"
         "              (emptied) folders written into it\n"
         "  --new       start a new archive: what ARCHIVE held is dropped\n"
         "  -0 .. -9    compression: -0 stores; -1 (fastest) to -5 trade size for\n"
         "              speed; -6, -7 and -8 (the default) deflate alike, tight and\n"
         "              fast; -9 searches hardest for the smallest archive, several\n"
         "              times slower than -8 for a percent or so\n"
         "  --threads N compress with N threads (default: one per processor core);\n"
         "              the archive is the same whatever N is\n"
         "  -e          encrypt with AES-256, as 7-Zip and WinZip do; the password\n"
         "              comes from ZEL_ZIP_PASSWORD or a prompt (items copied from\n"
         "              the old archive keep their own encryption)\n"
         "  --zipcrypto encrypt with the traditional ZIP scheme instead, which old\n"
         "              archivers read but known content breaks\n"
         "  -o -        write the archive to standard output\n"
         "  PATH -      reads standard input as the item \"stdin\"\n"
         "  Items keep their Unix permissions and, beyond ASCII, their names are\n"
         "  marked as UTF-8. File names that are not UTF-8 are stored as their bytes.\n";
}

namespace {

// An archive being read that closes itself.
struct OldArchive {
  HZIP hz = nullptr;
  ~OldArchive() {
    if (hz != nullptr) CloseZipU(hz);
  }
};

// An item of the old archive, as the merge sees it.
struct OldItem {
  std::string key;  // its name; a folder's ends in '/'
  std::int64_t mtime = 0;
};

std::int64_t unixSecondsOf(const FILETIME& ft) {
  const std::uint64_t t = (static_cast<std::uint64_t>(ft.dwHighDateTime) << 32) | ft.dwLowDateTime;
  return static_cast<std::int64_t>(t / 10000000u) - 11644473600LL;
}

// Reads the items of the archive open on hz; false (reported) when its
// directory cannot be read through.
bool readOldItems(HZIP hz, const std::string& archive, std::vector<OldItem>* items) {
  ZIPENTRY count;
  if (GetZipItem(hz, -1, &count) != ZIPRES_SUCCESS) count.index = 0;
  items->reserve(static_cast<std::size_t>(std::max(count.index, 0)));
  for (int i = 0; i < count.index; ++i) {
    ZIPITEMINFO info;
    if (GetZipItemInfo(hz, i, &info) != ZIPRES_SUCCESS) {
      std::cerr << "zel zip create: " << printableName(archive) << ": item " << (i + 1)
                << " cannot be read; the archive is left as it was (--new starts over)\n";
      return false;
    }
    OldItem item;
    if (!pathFromUtf16(info.name, &item.key)) item.key = toUtf8(info.name);
    while (!item.key.empty() && item.key.back() == '/') item.key.pop_back();
    if ((info.attributes & 0x10) != 0) item.key += '/';
    item.mtime = unixSecondsOf(info.writeTime);
    items->push_back(std::move(item));
  }
  return true;
}

// One item of the archive to be written: a new entry or an old item copied.
struct Slot {
  int entry = -1;  // index into the entries
  int old = -1;    // index into the old archive
};

}  // namespace

int zipCreate(const std::vector<std::string>& args) {
  const ZipArgs parsed = scanZipArgs(args, "reo:x:jyufdm0123456789", {"zipcrypto", "threads=", "new"});
  if (parsed.help) return zipUsage("create", zipCreateHelp, "");
  if (!parsed.error.empty()) return zipUsage("create", zipCreateHelp, parsed.error);
  Collector::Options walk;
  bool encrypt = false;
  bool zipCrypto = false;
  bool toStdout = false;
  bool update = false, freshen = false, remove = false, move = false, fresh = false;
  int level = -1;
  unsigned int workers = 0;  // one per core
  for (const ZipArgs::Option& o : parsed.options) {
    if (o.name == "r") {
      walk.recursive = true;
    } else if (o.name == "j") {
      walk.junkPaths = true;
    } else if (o.name == "y") {
      walk.storeLinks = true;
    } else if (o.name == "u") {
      update = true;
    } else if (o.name == "f") {
      freshen = true;
    } else if (o.name == "d") {
      remove = true;
    } else if (o.name == "m") {
      move = true;
    } else if (o.name == "new") {
      fresh = true;
    } else if (o.name == "e") {
      encrypt = true;
    } else if (o.name == "zipcrypto") {
      encrypt = zipCrypto = true;
    } else if (o.name == "o") {
      if (o.value != "-") return zipUsage("create", zipCreateHelp, "-o takes '-' (standard output)");
      toStdout = true;
    } else if (o.name == "x") {
      walk.exclusions.push_back(o.value);
    } else if (o.name == "threads") {
      const std::string& n = o.value;
      if (n.empty() || n.size() > 4 || n.find_first_not_of("0123456789") != std::string::npos || std::stoi(n) < 1) {
        return zipUsage("create", zipCreateHelp, "--threads takes a number of threads from 1 to 9999");
      }
      workers = static_cast<unsigned int>(std::stoi(n));
    } else if (o.name.size() == 1 && o.name[0] >= '0' && o.name[0] <= '9') {
      level = o.name[0] - '0';
    }
  }
  if (update && freshen) return zipUsage("create", zipCreateHelp, "-u and -f exclude each other");
  if (remove && (update || freshen || move || fresh || toStdout)) {
    return zipUsage("create", zipCreateHelp, "-d takes no -u, -f, -m, --new or -o");
  }
  if (toStdout && (update || freshen)) return zipUsage("create", zipCreateHelp, "-u and -f need an archive file");
  std::vector<std::string> positional = parsed.operands;
  std::string archive;
  if (!toStdout) {
    if (positional.empty()) return zipUsage("create", zipCreateHelp, "missing ARCHIVE");
    archive = positional.front();
    positional.erase(positional.begin());
  }
  if (positional.empty() && !update && !freshen) {
    return zipUsage("create", zipCreateHelp, remove ? "no NAME to delete" : "nothing to add");
  }
  if (toStdout && isTerminal(1)) {
    std::cerr << "zel zip create: standard output is a terminal; redirect it to a file or a pipe\n";
    return kExitFailure;
  }

  // The archive as it is: its items are kept unless replaced or deleted.
  OldArchive old;
  std::vector<OldItem> oldItems;
  std::error_code ec;
  // Only a regular file (a link followed) holds an old archive: a device or a
  // FIFO named as the archive is written through, as any named output is.
  const bool archiveThere = !toStdout && fs::is_regular_file(fsPath(archive), ec);
  if ((remove || update || freshen) && !archiveThere && (remove || positional.empty())) {
    std::cerr << "zel zip create: " << printableName(archive) << ": no such archive\n";
    return kExitFailure;
  }
  if (archiveThere && !fresh && fs::file_size(fsPath(archive), ec) != 0) {
    const U16 name = pathToUtf16(archive);
    old.hz = OpenZip(name.c_str(), nullptr);
    if (old.hz == nullptr) {
      std::string why = "cannot be read";
      switch (CheckZipFile(name.c_str())) {
        case ZIPFILE_UNREADABLE: why = fs::is_directory(fsPath(archive), ec) ? "is a folder" : "cannot be read (permission?)"; break;
        case ZIPFILE_NOT_ZIP: why = "is not a ZIP archive"; break;
        case ZIPFILE_TRUNCATED: why = "is a truncated ZIP archive"; break;
        default: break;
      }
      std::cerr << "zel zip create: " << printableName(archive) << ": " << why
                << "; it is left as it was (--new replaces it)\n";
      return kExitFailure;
    }
    if (!readOldItems(old.hz, archive, &oldItems)) return kExitFailure;
  }

  std::string password;
  if (encrypt) {
    if (!readPassword("ZEL_ZIP_PASSWORD", "Password: ", password)) {
      std::cerr << "zel zip create: no password (set ZEL_ZIP_PASSWORD or run on a terminal)\n";
      return kExitFailure;
    }
    if (password.empty()) {
      std::cerr << "zel zip create: an empty password cannot encrypt\n";
      return kExitFailure;
    }
    if (zipCrypto) {
      std::cerr << "zel zip create: warning: traditional ZIP encryption is weak; known content reveals "
                   "the keys. Without --zipcrypto, -e encrypts with AES-256.\n";
    }
  }

  const auto started = std::chrono::steady_clock::now();
  Collector collector(walk, archive);
  bool complete = true;
  std::vector<bool> patternUsed(remove ? positional.size() : 0, false);
  if (!remove) {
    if (positional.empty()) {
      // -u or -f alone: every file item of the archive from its own path.
      for (const OldItem& item : oldItems) {
        if (!item.key.empty() && item.key.back() != '/' && fs::is_regular_file(fsPath(item.key), ec)) {
          collector.add(item.key);
        }
      }
    }
    for (const std::string& p : positional) {
      if (!collector.add(p)) return kExitFailure;
    }
    complete = collector.complete();
  }
  std::vector<Entry>& entries = collector.entries();

  // Every name must be one the archive can hold, and no two files may become
  // one item: checked before anything is written.
  std::unordered_map<std::string, int> entryByKey;
  {
    std::vector<Entry> unique;
    unique.reserve(entries.size());
    for (Entry& e : entries) {
      if (e.name.size() + 1 >= 260 || pathToUtf16(e.name).size() + 1 >= 260) {
        std::cerr << "zel zip create: " << printableName(e.path)
                  << ": its name is too long for an item (259 bytes at most); nothing was written\n";
        return kExitFailure;
      }
      const auto found = entryByKey.find(e.key());
      if (found != entryByKey.end()) {
        const Entry& first = unique[static_cast<std::size_t>(found->second)];
        std::error_code e1;
        if (first.path == e.path || fs::equivalent(fsPath(first.path), fsPath(e.path), e1)) continue;  // named twice
        std::cerr << "zel zip create: " << printableName(first.path) << " and " << printableName(e.path)
                  << " would both be the item " << printableName(e.key()) << "; nothing was written\n";
        return kExitFailure;
      }
      entryByKey.emplace(e.key(), static_cast<int>(unique.size()));
      unique.push_back(std::move(e));
    }
    entries.swap(unique);
  }

  // The new archive: old items in their order, replaced where a new entry has
  // their name (under -u and -f only by a newer file), deleted under -d; then
  // the entries that are new (none under -f).
  std::vector<Slot> slots;
  slots.reserve(oldItems.size() + entries.size());
  std::vector<bool> entryPlaced(entries.size(), false);
  bool changed = fresh || !archiveThere || toStdout;
  for (std::size_t i = 0; i < oldItems.size(); ++i) {
    const OldItem& item = oldItems[i];
    if (remove) {
      bool matched = false;
      for (std::size_t k = 0; k < positional.size(); ++k) {
        if (matchesPattern(positional[k], item.key) ||
            (item.key.back() == '/' && matchesPattern(positional[k], item.key.substr(0, item.key.size() - 1)))) {
          matched = patternUsed[k] = true;
        }
      }
      if (matched) {
        changed = true;
        continue;
      }
    }
    const auto found = entryByKey.find(item.key);
    if (found == entryByKey.end()) {
      slots.push_back({-1, static_cast<int>(i)});
      continue;
    }
    entryPlaced[static_cast<std::size_t>(found->second)] = true;
    const Entry& e = entries[static_cast<std::size_t>(found->second)];
    const bool newer = e.mtime > item.mtime + 1;
    if ((update || freshen) && !newer) {
      slots.push_back({-1, static_cast<int>(i)});
    } else {
      slots.push_back({found->second, -1});
      changed = true;
    }
  }
  if (!freshen) {
    for (std::size_t j = 0; j < entries.size(); ++j) {
      if (entryPlaced[j]) continue;
      slots.push_back({static_cast<int>(j), -1});
      changed = true;
    }
  }
  for (std::size_t k = 0; k < patternUsed.size(); ++k) {
    if (patternUsed[k]) continue;
    std::cerr << "zel zip create: " << printableName(positional[k]) << ": no such item in the archive\n";
    complete = false;
  }
  if (!changed) return complete ? kExitOk : kExitFailure;  // the archive stays as it is

  const char* pw = password.empty() ? nullptr : password.c_str();
  // The archive is written as every named output is (output.h): under a
  // temporary name beside it, taking its name only once complete, so an old
  // archive stays whole through any failure; a device or FIFO is written
  // through, a link's target is replaced.
  OutputFile file;
  HZIP hz;
  if (toStdout) {
    hz = CreateZipHandle(standardHandle(1), pw);
  } else if (!file.open(archive)) {
    std::cerr << "zel zip create: " << file.error() << '\n';
    return kExitFailure;
  } else {
    hz = CreateZipHandle(handleOf(file.fd()), pw);
  }
  if (hz == nullptr) {
    std::cerr << "zel zip create: " << (toStdout ? "standard output" : printableName(archive)) << ": "
              << zipMessage(ZIPRES_MOST_RECENT) << '\n';
    return kExitFailure;
  }
  ZipSetUnixModes(hz, true);
  ZipSetUtf8Flag(hz, true);
  if (level >= 0) ZipSetLevel(hz, level);
  if (encrypt && !zipCrypto) {
    const unsigned long r = ZipSetEncryption(hz, ZIP_ENCRYPTION_AES256);
    if (r != ZIPRES_SUCCESS) {
      std::cerr << "zel zip create: AES encryption: " << zipMessage(r) << '\n';
      CloseZipZ(hz);
      return kExitFailure;
    }
  }

  // Progress counts the bytes read for new items; copies take little time.
  std::uint64_t total = 0;
  for (const Slot& slot : slots) {
    if (slot.entry >= 0) total += entries[static_cast<std::size_t>(slot.entry)].size;
  }
  Progress progress("zip", total);

  // The list the library adds from; the UTF-16 texts it points to live in texts.
  std::vector<U16> texts;
  texts.reserve(2 * slots.size());
  std::vector<ZIPITEM> items(slots.size());
  int stdinFd = -1;
  for (std::size_t i = 0; i < slots.size(); ++i) {
    ZIPITEM& it = items[i];
    it = ZIPITEM();
    if (slots[i].old >= 0) {
      it.kind = ZIPITEM_COPY;
      it.handle = old.hz;
      it.length = static_cast<unsigned int>(slots[i].old);
      continue;
    }
    const Entry& e = entries[static_cast<std::size_t>(slots[i].entry)];
    texts.push_back(pathToUtf16(e.name));
    it.name = texts.back().c_str();
    switch (e.kind) {
      case Entry::Kind::Stdin:
        // A descriptor of its own: handle 0 would read as a null handle.
        if (stdinFd < 0) stdinFd = duplicateStream(0);
        it.kind = ZIPITEM_HANDLE;
        it.handle = stdinFd < 0 ? reinterpret_cast<void*>(static_cast<std::intptr_t>(-1)) : handleOf(stdinFd);
        break;
      case Entry::Kind::Folder:
      case Entry::Kind::Link:
      case Entry::Kind::File:
        texts.push_back(pathToUtf16(e.path));
        it.kind = e.kind == Entry::Kind::Folder ? ZIPITEM_FOLDER : e.kind == Entry::Kind::Link ? ZIPITEM_LINK
                                                                                                : ZIPITEM_FILE;
        it.path = texts.back().c_str();
        break;
    }
  }

  // Told after each item, in order, on this thread.
  struct Run {
    const std::vector<Entry>* entries;
    const std::vector<Slot>* slots;
    const std::string* archive;
    const ZIPITEM* first;
    Progress* progress;
    std::uint64_t done;
    int status;
    bool finished;  // false once the archive itself cannot be trusted
  } run{&entries, &slots, &archive, items.data(), &progress, 0, complete ? kExitOk : kExitFailure, true};
  auto added = [](void* context, const ZIPITEM* item) -> int {
    Run& r = *static_cast<Run*>(context);
    const Slot& slot = (*r.slots)[static_cast<std::size_t>(item - r.first)];
    if (slot.old >= 0) {
      // An old item that cannot be copied would be lost: the old archive stays.
      if (item->result != ZIPRES_SUCCESS) {
        r.progress->finish();
        std::cerr << "zel zip create: " << printableName(*r.archive) << ": item " << (slot.old + 1)
                  << " cannot be copied: " << zipMessage(item->result) << '\n';
        r.status = kExitFailure;
        r.finished = false;
        return 1;
      }
      return 0;
    }
    const Entry& e = (*r.entries)[static_cast<std::size_t>(slot.entry)];
    if (item->result != ZIPRES_SUCCESS) {
      r.progress->finish();
      std::cerr << "zel zip create: " << printableName(e.path) << ": " << zipMessage(item->result) << '\n';
      r.status = kExitFailure;
      if (item->result == ZIPRES_PREVIOUS_ERROR || item->result == ZIPRES_WRITE_FILE) {
        r.finished = false;
        return 1;
      }
    }
    r.done += e.size;
    r.progress->update(r.done);
    return 0;
  };
  ZipAddItems(hz, items.data(), static_cast<unsigned int>(items.size()), workers, added, &run);
  closeDescriptor(stdinFd);
  const std::uint64_t done = run.done;
  int status = run.status;
  progress.finish();
  const unsigned long r = CloseZipZ(hz);
  // The old archive has given all it had; it is closed before the new one
  // takes its name, as Windows will not replace a file that is open.
  if (old.hz != nullptr) {
    CloseZipU(old.hz);
    old.hz = nullptr;
  }
  if (r != ZIPRES_SUCCESS) {
    std::cerr << "zel zip create: " << (toStdout ? "standard output" : printableName(archive)) << ": "
              << zipMessage(r) << '\n';
    status = kExitFailure;
    run.finished = false;
  }
  bool inPlace = toStdout && run.finished;
  if (!toStdout) {
    if (!run.finished) {
      file.discard();
      if (!file.through()) std::cerr << "zel zip create: " << printableName(archive) << ": left as it was\n";
    } else if (!file.commit()) {
      std::cerr << "zel zip create: " << file.error() << '\n';
      status = kExitFailure;
    } else {
      inPlace = true;
    }
  }
  if (move && inPlace) {
    // Only what this archive now holds goes: files first, then the folders
    // they emptied, deepest first (a folder that is not empty stays).
    for (int pass = 0; pass < 2; ++pass) {
      for (std::size_t i = slots.size(); i-- > 0;) {
        if (slots[i].entry < 0 || items[i].result != ZIPRES_SUCCESS) continue;
        const Entry& e = entries[static_cast<std::size_t>(slots[i].entry)];
        if (e.kind == Entry::Kind::Stdin || e.folder() != (pass == 1)) continue;
        std::error_code rm;
        fs::remove(fsPath(e.path), rm);
        if (rm && pass == 0) {
          std::cerr << "zel zip create: " << printableName(e.path) << ": not removed: " << rm.message() << '\n';
          status = kExitFailure;
        }
      }
    }
  }
  if (isTerminal(2)) {
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    const std::uintmax_t size = toStdout ? 0 : fs::file_size(fsPath(archive), ec);
    std::fprintf(stderr, "zel zip create: %zu item%s, %s", slots.size(), slots.size() == 1 ? "" : "s",
                 megabytes(done).c_str());
    if (!toStdout && !ec) std::fprintf(stderr, " -> %s", megabytes(size).c_str());
    std::fprintf(stderr, " in %.1f s%s\n", seconds, status == kExitOk ? "" : " (with errors)");
  }
  return status;
}

}  // namespace zelcli
