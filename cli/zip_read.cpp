// "zel zip list" and "zel zip extract": listing an archive, and testing or
// extracting its items (to files, or to standard output) through the public
// reader API.
//
// Listing works from the central directory alone, so items whose method or
// encryption the reader cannot undo are listed too. Extraction uses the names
// the library lists, which are already cleaned of drive prefixes, leading
// separators and climbing ".." components, so nothing lands outside the
// target folder. Within one run no two items are written to the same path
// unless overwriting was asked for; an existing file is replaced only with -o,
// or when the user says so on a terminal. A password is asked for
// (ZEL_ZIP_PASSWORD, else a prompt) only once an item turns out to need one.
#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <functional>
#include <iostream>
#include <memory>
#include <set>
#include <string>
#include <system_error>
#include <unordered_map>
#include <utility>
#include <vector>

#include <zelUtil/zip/ZipHandle.h>
#include <zelUtil/zip/ZipReader.h>

#include "cliutil.h"
#include "command.h"
#include "tool_policy.h"
#include "zip_commands.h"

namespace fs = std::filesystem;

namespace zelcli {

namespace {

constexpr const char* kPasswordVar = "ZEL_ZIP_PASSWORD";
constexpr unsigned int kAttrDirectory = 0x10;

std::string zipMessage(unsigned long code) {
  unsigned short buf[128];
  FormatZipMessageU(code, buf, 128);
  return toUtf8(buf);
}

std::string methodName(unsigned int method) {
  switch (method) {
    case 0: return "Stored";
    case 1: return "Shrunk";
    case 6: return "Imploded";
    case 8: return "Deflated";
    case 9: return "Deflate64";
    case 12: return "BZip2";
    case 14: return "LZMA";
    case 93: return "Zstd";
    case 95: return "XZ";
    case 98: return "PPMd";
    default: return "method " + std::to_string(method);
  }
}

std::string encryptionName(const ZIPITEMINFO& info) {
  switch (info.encryption) {
    case ZIPENC_NONE: return "-";
    case ZIPENC_TRADITIONAL: return "ZipCrypto";
    case ZIPENC_AES: return info.aesBits != 0 ? "AES-" + std::to_string(info.aesBits) : "AES";
    default: return "strong";
  }
}

// Why the reader cannot extract an item; empty when it can.
std::string unsupportedReason(const ZIPITEMINFO& info) {
  if (info.extractable) return "";
  if (info.encryption == ZIPENC_AES || info.encryption == ZIPENC_STRONG) {
    return "unsupported encryption (" + std::string(info.encryption == ZIPENC_AES ? encryptionName(info)
                                                                                  : "PKWARE strong encryption") + ")";
  }
  return "unsupported compression method " + std::to_string(info.method) + " (" + methodName(info.method) + ")";
}

// What a failed test or extraction of an item means to the user.
std::string itemFailure(unsigned long code, const ZIPITEMINFO& info, bool havePassword) {
  const bool encrypted = info.encryption != ZIPENC_NONE;
  switch (code) {
    case ZIPRES_PASSWORD:
      return havePassword ? "wrong password" : "password required";
    case ZIPRES_CORRUPT:
      return encrypted ? "CRC or data error (wrong password?)" : "CRC or data error";
    case ZIPRES_FLATE:
      return encrypted ? "data error: damaged or truncated data (wrong password?)"
                       : "data error: damaged or truncated data";
    case ZIPRES_READ_FILE:
      return "read error: the archive is damaged or truncated";
    case ZIPRES_WRITE_FILE:
      return "write error (disk full?)";
    case ZIPRES_OPEN_FILE:
      return "cannot create the output file";
    case ZIPRES_BAD_ARGUMENTS:
      for (const unsigned short* c = info.name; *c != 0; ++c) {
        if (*c < 0x20 || *c == 0x7F) return "the name holds control characters; not extracted";
      }
      return zipMessage(code);
    case ZIPRES_UNSAFE_LINK:
      return "symbolic link whose target leads out of the destination; not extracted";
    default:
      return zipMessage(code);
  }
}

// Why an item's name is not given (the library never cuts or guesses one);
// empty when it is.
std::string nameProblem(const ZIPITEMINFO& info) {
  switch (info.nameProblem) {
    case ZIPNAME_OK: return "";
    case ZIPNAME_TOO_LONG:
      return "name too long (" + std::to_string(info.storedNameLength) + " bytes; at most 259 characters)";
    default: return "name is not valid text in its encoding (for GBK names use -O cp936)";
  }
}

// How an item is shown: its name, or its number when it has none to show.
std::string shownName(const ZIPITEMINFO& info) {
  if (info.name[0] == 0) return "item " + std::to_string(info.index + 1);
  return printableName(toUtf8(info.name));
}

// An open reader that closes itself.
struct Reader {
  HZIP hz = nullptr;
  explicit Reader(HZIP h) : hz(h) {}
  ~Reader() {
    if (hz != nullptr) CloseZipU(hz);
  }
  Reader(const Reader&) = delete;
  Reader& operator=(const Reader&) = delete;
};

std::unique_ptr<Reader> openArchive(const std::string& path, const char* password, const char* sub,
                                    unsigned int codePage) {
  const U16 name = pathToUtf16(path);
  HZIP hz = OpenZip(name.c_str(), password);
  if (hz == nullptr) {
    std::string why;
    switch (CheckZipFile(name.c_str())) {
      case ZIPFILE_MISSING: why = "no such file"; break;
      case ZIPFILE_UNREADABLE: why = fs::is_directory(fsPath(path)) ? "is a folder" : "cannot be read (permission?)"; break;
      case ZIPFILE_NOT_ZIP: why = "not a ZIP archive"; break;
      case ZIPFILE_TRUNCATED: why = "truncated ZIP archive (its end is missing)"; break;
      case ZIPFILE_INCONSISTENT:
        why = "damaged ZIP archive: its end record does not agree with its central directory";
        break;
      default: why = zipMessage(ZIPRES_MOST_RECENT); break;
    }
    std::cerr << "zel zip " << sub << ": " << printableName(path) << ": " << why << '\n';
    return nullptr;
  }
  if (codePage != 0) SetUnzipNameCodePage(hz, codePage);
  return std::make_unique<Reader>(hz);
}

// "-O NAME": the code page of names stored without the UTF-8 flag.
bool parseCodePage(std::string name, unsigned int* codePage) {
  for (char& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  if (name == "cp936" || name == "gbk" || name == "936" || name == "gb2312") {
    *codePage = 936;
  } else if (name == "cp437" || name == "437") {
    *codePage = 437;
  } else if (name == "utf-8" || name == "utf8" || name == "65001") {
    *codePage = 65001;
  } else {
    return false;
  }
  return true;
}

int itemCount(HZIP hz) {
  ZIPENTRY64 e;
  GetZipItem64(hz, -1, &e);
  return e.index;
}

std::string ratio(unsigned long long stored, unsigned long long size) {
  if (size == 0) return "0%";
  const long long r = 100 - static_cast<long long>((stored * 100 + size / 2) / size);
  return std::to_string(r) + "%";
}

}  // namespace

void zipListHelp(std::ostream& out) {
  out << "zel zip list [-v] [-O cp936|cp437] ARCHIVE\n"
         "  Lists every item: size, time and name; with -v also the method, the\n"
         "  stored size, the ratio, the CRC-32 and the encryption. Items that\n"
         "  cannot be extracted are listed with the reason.\n"
         "  -O cp936  names stored without the UTF-8 flag are GBK (Chinese Windows)\n"
         "  -O cp437  they are code page 437 even when they read as UTF-8\n"
         "            (by default: UTF-8 when valid, else code page 437)\n";
}

void zipExtractHelp(std::ostream& out) {
  out << "zel zip extract [-d DIR] [-o|-n] [-q] [-O cp936] ARCHIVE [PATTERN...]\n"
         "zel zip extract -p|-t [-q] [-O cp936] ARCHIVE [PATTERN...]\n"
         "zel zip test ARCHIVE [PATTERN...]\n"
         "  Extracts every item, or those whose names match a PATTERN (* ? [set];\n"
         "  a folder's name selects all of it), under DIR (default: the current\n"
         "  folder). Encrypted items need the password: from ZEL_ZIP_PASSWORD,\n"
         "  else asked for on the terminal.\n"
         "  -o        replace existing files without asking\n"
         "  -n        never replace existing files (skip them)\n"
         "            (neither: ask on a terminal, otherwise keep them and fail)\n"
         "  -q        quiet: print no names\n"
         "  -p        write the items' data to standard output\n"
         "  -t        test the items (CRC-32 and data) without writing anything\n"
         "  -O cp936  names stored without the UTF-8 flag are GBK (Chinese Windows)\n"
         "  -O cp437  they are code page 437 even when they read as UTF-8\n"
         "  Two items that would land on the same path are refused unless -o.\n"
         "  A symbolic link is restored as a link when its target stays inside\n"
         "  the destination, and refused otherwise. Testing refuses every item\n"
         "  that extracting would refuse, with the same message.\n";
}

int zipList(const std::vector<std::string>& args) {
  const ZipArgs parsed = scanZipArgs(args, "vO:");
  if (parsed.help) return zipUsage("list", zipListHelp, "");
  if (!parsed.error.empty()) return zipUsage("list", zipListHelp, parsed.error);
  bool verbose = false;
  unsigned int codePage = 0;
  for (const ZipArgs::Option& o : parsed.options) {
    if (o.name == "v") verbose = true;
    if (o.name == "O" && !parseCodePage(o.value, &codePage)) {
      return zipUsage("list", zipListHelp, "unknown name encoding '" + o.value + "'");
    }
  }
  if (parsed.operands.size() != 1) return zipUsage("list", zipListHelp, "list takes exactly one ARCHIVE");
  auto reader = openArchive(parsed.operands[0], nullptr, "list", codePage);
  if (!reader) return kExitFailure;
  const int count = itemCount(reader->hz);
  if (verbose) {
    std::printf("%10s  %-9s %10s %5s  %-16s  %-8s  %-9s  %s\n", "Size", "Method", "Stored", "Ratio", "Modified",
                "CRC-32", "Encrypted", "Name");
  } else {
    std::printf("%10s  %-16s  %s\n", "Size", "Modified", "Name");
  }
  unsigned long long total = 0, totalStored = 0;
  int status = kExitOk;
  for (int i = 0; i < count; ++i) {
    ZIPITEMINFO info;
    const unsigned long r = GetZipItemInfo(reader->hz, i, &info);
    if (r != ZIPRES_SUCCESS) {
      std::cerr << "zel zip list: item " << i << ": the central directory is damaged\n";
      status = kExitFailure;
      break;
    }
    const std::string name = info.nameProblem != ZIPNAME_OK ? "" : printableName(toUtf8(info.name));
    std::string why = unsupportedReason(info);
    if (info.nameProblem != ZIPNAME_OK) why = "item " + std::to_string(i + 1) + ": " + nameProblem(info);
    const std::string note = why.empty() ? "" : (name.empty() ? "[" : "  [") + why + "]";
    if (verbose) {
      const bool folder = (info.attributes & kAttrDirectory) != 0;
      std::printf("%10llu  %-9s %10llu %5s  %-16s  %08x  %-9s  %s%s\n", info.uncompressedSize,
                  folder ? "-" : methodName(info.method).c_str(), info.compressedSize,
                  ratio(info.compressedSize, info.uncompressedSize).c_str(), localTime(info.writeTime).c_str(),
                  info.crc32, encryptionName(info).c_str(), name.c_str(), note.c_str());
    } else {
      std::printf("%10llu  %-16s  %s%s\n", info.uncompressedSize, localTime(info.writeTime).c_str(), name.c_str(),
                  note.c_str());
    }
    total += info.uncompressedSize;
    totalStored += info.compressedSize;
  }
  if (verbose) {
    std::printf("%10llu  %-9s %10llu %5s  %-16s  %-8s  %-9s  %d item%s\n", total, "", totalStored,
                ratio(totalStored, total).c_str(), "", "", "", count, count == 1 ? "" : "s");
  } else {
    std::printf("%10llu  %-16s  %d item%s\n", total, "", count, count == 1 ? "" : "s");
  }
  return status;
}

namespace {

enum class Overwrite { Ask, Always, Never };
enum class Mode { Files, Pipe, Test };

// The answer to "replace NAME?" read from the terminal; updates *policy for
// "all" and "none". False: keep the file.
bool askReplace(const std::string& shown, Overwrite* policy) {
  for (;;) {
    std::cerr << "replace " << shown << "? [y]es, [n]o, [A]ll, [N]one: " << std::flush;
    std::string answer;
    if (!readTypedLine(answer)) {
      *policy = Overwrite::Never;
      return false;
    }
    if (answer == "y" || answer == "Y" || answer == "yes") return true;
    if (answer == "n" || answer == "no") return false;
    if (answer == "A") {
      *policy = Overwrite::Always;
      return true;
    }
    if (answer == "N") {
      *policy = Overwrite::Never;
      return false;
    }
  }
}

// The paths of the files a run has written, each with its item's number, in
// 16 bytes a path: a 64-bit hash of the path stands for it (two paths of one
// archive share a hash with a chance of about n^2 / 2^65). Recent paths sit
// in a small table that is merged into a sorted array from time to time.
class WrittenPaths {
 public:
  // The number of the item written to path, or 0.
  unsigned int find(const std::string& path) const {
    const std::uint64_t h = hashOf(path);
    const auto r = recent_.find(h);
    if (r != recent_.end()) return r->second;
    const auto it = std::lower_bound(sorted_.begin(), sorted_.end(), std::make_pair(h, 0u));
    return it != sorted_.end() && it->first == h ? it->second : 0;
  }
  void add(const std::string& path, unsigned int item) {
    const std::uint64_t h = hashOf(path);
    const auto it = std::lower_bound(sorted_.begin(), sorted_.end(), std::make_pair(h, 0u));
    if (it != sorted_.end() && it->first == h) {
      it->second = item;
      return;
    }
    recent_[h] = item;
    if (recent_.size() < kRecentLimit) return;
    const std::size_t mid = sorted_.size();
    sorted_.insert(sorted_.end(), recent_.begin(), recent_.end());
    recent_.clear();
    std::sort(sorted_.begin() + static_cast<std::ptrdiff_t>(mid), sorted_.end());
    std::inplace_merge(sorted_.begin(), sorted_.begin() + static_cast<std::ptrdiff_t>(mid), sorted_.end());
  }

 private:
  static constexpr std::size_t kRecentLimit = 1u << 14;
  static std::uint64_t hashOf(const std::string& s) {  // FNV-1a
    std::uint64_t h = 14695981039346656037ull;
    for (const unsigned char c : s) h = (h ^ c) * 1099511628211ull;
    return h;
  }
  std::vector<std::pair<std::uint64_t, unsigned int>> sorted_;
  std::unordered_map<std::uint64_t, unsigned int> recent_;
};

// Items are read from the central directory and worked on this many at a
// time, so that the tool's memory does not grow with the archive.
constexpr std::size_t kItemBatch = 1024;

}  // namespace

int zipExtract(const std::vector<std::string>& args) {
  const ZipArgs parsed = scanZipArgs(args, "d:onqptO:");
  if (parsed.help) return zipUsage("extract", zipExtractHelp, "");
  if (!parsed.error.empty()) return zipUsage("extract", zipExtractHelp, parsed.error);
  std::string dir;
  Overwrite overwrite = Overwrite::Ask;
  bool quiet = false;
  Mode mode = Mode::Files;
  unsigned int codePage = 0;
  int overwriteOptions = 0, modeOptions = 0;
  for (const ZipArgs::Option& o : parsed.options) {
    if (o.name == "d") dir = o.value;
    if (o.name == "o" || o.name == "n") {
      overwrite = o.name == "o" ? Overwrite::Always : Overwrite::Never;
      ++overwriteOptions;
    }
    if (o.name == "q") quiet = true;
    if (o.name == "p" || o.name == "t") {
      mode = o.name == "p" ? Mode::Pipe : Mode::Test;
      ++modeOptions;
    }
    if (o.name == "O" && !parseCodePage(o.value, &codePage)) {
      return zipUsage("extract", zipExtractHelp, "unknown name encoding '" + o.value + "'");
    }
  }
  if (overwriteOptions > 1) return zipUsage("extract", zipExtractHelp, "-o and -n exclude each other");
  if (modeOptions > 1) return zipUsage("extract", zipExtractHelp, "-p and -t exclude each other");
  if (parsed.operands.empty()) return zipUsage("extract", zipExtractHelp, "missing ARCHIVE");
  if (mode == Mode::Pipe && isTerminal(1)) {
    std::cerr << "zel zip extract: standard output is a terminal; redirect it to a file or a pipe\n";
    return kExitFailure;
  }
  const std::string archive = parsed.operands[0];
  const std::vector<std::string> patterns(parsed.operands.begin() + 1, parsed.operands.end());

  std::string password;
  bool havePassword = environmentValue(kPasswordVar, password);
  auto reader = openArchive(archive, havePassword ? password.c_str() : nullptr, "extract", codePage);
  if (!reader) return kExitFailure;
  // What is already at an item's path is found when the item is put in
  // place: the library keeps it and says so, unless -o lets it replace it.
  auto setUp = [&](HZIP hz) {
    if (!dir.empty()) SetUnzipBaseDir(hz, pathToUtf16(dir).c_str());
    SetUnzipUnixModes(hz, true);
    SetUnzipLinks(hz, kRestoreLinks);
    SetUnzipKeepExisting(hz, overwrite != Overwrite::Always);
  };
  setUp(reader->hz);

  // The items to work on, in archive order: a first walk of the central
  // directory finds which items the patterns select and their total size; a
  // second reads them again, a batch at a time, as they are worked on.
  int status = kExitOk;
  const int count = itemCount(reader->hz);
  int readable = count;  // items before the first damaged central entry
  std::vector<bool> patternUsed(patterns.size(), false);
  std::uint64_t total = 0, done = 0;
  std::size_t selectedCount = 0;
  // Whether item i is selected (info filled); -1 at a damaged entry.
  auto select = [&](int i, ZIPITEMINFO* info) {
    if (GetZipItemInfo(reader->hz, i, info) != ZIPRES_SUCCESS) return -1;
    bool selected = patterns.empty();
    const std::string name = toUtf8(info->name);
    for (std::size_t k = 0; k < patterns.size(); ++k) {
      if (matchesPattern(patterns[k], name)) {
        selected = true;
        patternUsed[k] = true;
      }
    }
    return selected ? 1 : 0;
  };
  for (int i = 0; i < count; ++i) {
    ZIPITEMINFO info;
    const int selected = select(i, &info);
    if (selected < 0) {
      std::cerr << "zel zip extract: " << printableName(archive) << ": the central directory is damaged at item "
                << i << '\n';
      status = kExitFailure;
      readable = i;
      break;
    }
    if (selected > 0) {
      total += info.uncompressedSize;
      ++selectedCount;
    }
  }
  std::vector<ZIPITEMINFO> extras;  // items named as stored, after the rest
  for (std::size_t k = 0; k < patterns.size(); ++k) {
    if (patternUsed[k]) continue;
    // A name as stored in the archive, when it differs from the listed one.
    int index = -1;
    ZIPITEMINFO info;
    if (FindZipItem(reader->hz, toUtf16(patterns[k]).c_str(), false, &index, nullptr) == ZIPRES_SUCCESS &&
        GetZipItemInfo(reader->hz, index, &info) == ZIPRES_SUCCESS) {
      extras.push_back(info);
      total += info.uncompressedSize;
      continue;
    }
    std::cerr << "zel zip extract: " << printableName(patterns[k]) << ": no such item in the archive\n";
    status = kExitFailure;
  }

  const auto started = std::chrono::steady_clock::now();
  // Names go to standard output as unzip prints them; when they go to a
  // terminal they show the progress themselves.
  const bool printNames = !quiet && mode != Mode::Pipe;
  const bool showProgress = !(printNames && isTerminal(1));
  Progress progress(mode == Mode::Test ? "testing" : "extracting", total);
  const fs::path base = dir.empty() ? fs::path(".") : fsPath(dir);
  WrittenPaths written;  // the files of this run
  std::vector<char> piece;
  int extracted = 0, skipped = 0, failed = 0;

  auto fail = [&](const std::string& shown, const std::string& why) {
    progress.finish();
    std::cerr << "zel zip extract: " << shown << ": " << why << '\n';
    status = kExitFailure;
    ++failed;
  };

  if (printNames && (selectedCount > 0 || !extras.empty())) {
    std::printf("Archive:  %s\n", printableName(archive).c_str());
  }

  // The path an item's file takes, as a key of written. The library splits
  // names at '\' as well as '/', so "a\b.txt" lands where "a/b.txt" does.
  auto fileKey = [&](const ZIPITEMINFO& info) {
    std::string name = toUtf8(info.name);
    std::replace(name.begin(), name.end(), '\\', '/');
    return fsName((base / fs::u8path(name)).lexically_normal());
  };

  // Whether an item is to be worked on at all; an item that is not has been
  // reported (or quietly left out).
  // Testing refuses what extracting refuses, with the same words: one list
  // of checks serves both (piping to standard output needs no names).
  auto admit = [&](const ZIPITEMINFO& info) {
    const int i = info.index;
    const std::string name = toUtf8(info.name);
    const std::string shown = shownName(info);
    const bool folder = (info.attributes & kAttrDirectory) != 0;
    const std::string why = unsupportedReason(info);
    if (!why.empty()) {
      fail(shown, why);
      return false;
    }
    if (mode == Mode::Pipe) return true;
    if (info.nameProblem != ZIPNAME_OK) {
      fail(shown, nameProblem(info));
      return false;
    }
    if (name.empty()) {
      // Nothing is left of the name once cleaned ("/", "../"): a folder item
      // names the target folder itself; a file has nowhere to go.
      if (!folder) fail(shown, "has no usable name");
      return false;
    }
    const unsigned long checked = CheckUnzipItem(reader->hz, i, info.name);
    if (checked != ZIPRES_SUCCESS) {
      fail(shown, checked == ZIPRES_OPEN_FILE ? "has no usable name" : itemFailure(checked, info, havePassword));
      return false;
    }
    if (!folder) {
      const unsigned int earlier = written.find(fileKey(info));
      if (earlier != 0 && overwrite != Overwrite::Always) {
        fail(shown, "item " + std::to_string(i + 1) + " lands on the same path as item " + std::to_string(earlier) +
                        "; not extracted (use -o to let the later one win)");
        return false;
      }
    }
    return true;
  };

  // The work itself for one item.
  auto attempt = [&](const ZIPITEMINFO& info) -> unsigned long {
    const bool folder = (info.attributes & kAttrDirectory) != 0;
    if (mode == Mode::Test) {
      if (folder) return ZIPRES_SUCCESS;
      piece.resize(65536);
      unsigned long r;
      do {
        r = UnzipItem(reader->hz, info.index, piece.data(), static_cast<unsigned int>(piece.size()));
      } while (r == ZIPRES_MORE_DATA);
      return r;
    }
    if (mode == Mode::Pipe) {
      if (folder) return ZIPRES_SUCCESS;
      std::fflush(stdout);
      return UnzipItemHandle(reader->hz, info.index, standardHandle(1));
    }
    return UnzipItem(reader->hz, info.index, info.name);
  };

  // Whether the outcome r of an item's first attempt needs a question to the
  // user (a password, or whether to replace a file) before it is settled.
  auto needsQuestion = [&](unsigned long r) {
    return (r == ZIPRES_PASSWORD && !havePassword) ||
           (r == ZIPRES_FILE_EXISTS && overwrite == Overwrite::Ask && isTerminal(0));
  };

  // Settles an item after its first attempt gave r: asks for a password or
  // whether to replace a file and tries again where needed, then reports and
  // counts the outcome. False when the run must end (no password to be had).
  auto settle = [&](const ZIPITEMINFO& info, unsigned long r) {
    const int i = info.index;
    const std::string shown = shownName(info);
    const bool folder = (info.attributes & kAttrDirectory) != 0;
    if (r == ZIPRES_PASSWORD && !havePassword) {
      progress.finish();
      if (!readPassword(kPasswordVar, "Password: ", password)) {
        std::cerr << "zel zip extract: " << shown << ": password required (set " << kPasswordVar
                  << " or run on a terminal)\n";
        return false;
      }
      havePassword = true;
      auto keyed = openArchive(archive, password.c_str(), "extract", codePage);
      if (!keyed) return false;
      reader = std::move(keyed);
      setUp(reader->hz);
      r = attempt(info);
    }
    if (r == ZIPRES_FILE_EXISTS) {
      // Something was at the path before this run (a file of this run is
      // only replaced with -o, which lets the library replace it).
      bool replace = false;
      if (overwrite == Overwrite::Ask) {
        if (!isTerminal(0)) {
          fail(shown, "exists; not replaced (use -o to replace or -n to keep existing files)");
          return true;
        }
        progress.finish();
        replace = askReplace(shown, &overwrite);
      }
      if (!replace) {
        ++skipped;
        return true;
      }
      SetUnzipKeepExisting(reader->hz, false);
      r = attempt(info);
      SetUnzipKeepExisting(reader->hz, overwrite != Overwrite::Always);
    }
    if (r != ZIPRES_SUCCESS) {
      fail(shown, itemFailure(r, info, havePassword));
      return true;
    }
    ++extracted;
    // Folders take their recorded modes from the library, which sets them
    // only on folders the run made, through the descriptors it holds.
    if (mode != Mode::Pipe && !folder) written.add(fileKey(info), static_cast<unsigned int>(i + 1));
    if (printNames) {
      if (showProgress) progress.finish();
      if (mode == Mode::Test) {
        std::printf("    testing: %s   OK\n", shown.c_str());
      } else {
        std::printf("%s %s%s\n", folder ? "   creating:" : info.method == 0 ? " extracting:" : "  inflating:",
                    shown.c_str(), folder && shown.back() != '/' ? "/" : "");
      }
    }
    done += info.uncompressedSize;
    if (showProgress) progress.update(done);
    return true;
  };

  // Files are extracted in runs handed to the library at once, so that its
  // workers inflate the next items while this thread makes the files. A run
  // ends before an item that must be turned away or whose path an earlier
  // item of the run takes (whether it may be extracted depends on how that
  // one went), and stops at an item that needs a question; such items go
  // one by one.
  struct Run {
    std::vector<UNZIPITEM> list;
    std::vector<const ZIPITEMINFO*> infos;
    std::size_t settled = 0;
    bool stopped = false;
    std::function<int(const UNZIPITEM*)> onDone;
  };
  // Works on one batch of items; false when the run must end.
  auto work = [&](const std::vector<ZIPITEMINFO>& items) {
    std::size_t k = 0;
    while (k < items.size()) {
      if (mode == Mode::Files) {
        Run run;
        std::set<std::string> paths;
        for (std::size_t e = k; e < items.size(); ++e) {
          const ZIPITEMINFO& info = items[e];
          if (!unsupportedReason(info).empty() || info.name[0] == 0) break;
          if ((info.attributes & kAttrDirectory) == 0 && overwrite != Overwrite::Always) {
            const std::string key = fileKey(info);
            if (written.find(key) != 0 || !paths.insert(key).second) break;
          }
          run.list.push_back(UNZIPITEM{info.index, info.name, ZIPRES_SUCCESS});
          run.infos.push_back(&info);
        }
        if (!run.list.empty()) {
          run.onDone = [&](const UNZIPITEM* item) {
            if (needsQuestion(item->result)) {
              run.stopped = true;
              return 1;
            }
            settle(*run.infos[run.settled++], item->result);
            return 0;
          };
          UnzipItems(reader->hz, run.list.data(), static_cast<unsigned int>(run.list.size()), 0,
                     [](void* context, const UNZIPITEM* item) { return static_cast<Run*>(context)->onDone(item); },
                     &run);
          k += run.settled;
          if (!run.stopped) continue;
        }
      }
      // One item alone: the first of a run that stopped for a question, or one
      // that cannot join a run.
      const ZIPITEMINFO& info = items[k++];
      if (admit(info) && !settle(info, attempt(info))) return false;
    }
    return true;
  };
  std::vector<ZIPITEMINFO> batch;
  batch.reserve(kItemBatch);
  for (int i = 0; i < readable; ++i) {
    ZIPITEMINFO info;
    if (select(i, &info) > 0) batch.push_back(info);
    if (batch.size() == kItemBatch || (i + 1 == readable && !batch.empty())) {
      if (!work(batch)) return kExitFailure;
      batch.clear();
    }
  }
  if (!work(extras)) return kExitFailure;
  progress.finish();
  // Folder modes held back until the end are set as the reader closes.
  reader.reset();
  std::fflush(stdout);
  if (mode == Mode::Test && status == kExitOk && !quiet) {
    std::printf("No errors detected in compressed data of %s.\n", printableName(archive).c_str());
  }
  if (isTerminal(2) && mode != Mode::Pipe && !quiet) {
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    std::fprintf(stderr, "zel zip %s: %d item%s %s, %.1f MB in %.1f s", mode == Mode::Test ? "test" : "extract",
                 extracted, extracted == 1 ? "" : "s", mode == Mode::Test ? "tested" : "extracted",
                 static_cast<double>(done) / 1e6, seconds);
    if (skipped > 0) std::fprintf(stderr, ", %d skipped", skipped);
    if (failed > 0) std::fprintf(stderr, ", %d failed", failed);
    std::fprintf(stderr, "\n");
  }
  return status;
}

}  // namespace zelcli
