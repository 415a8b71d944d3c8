// "zel zip create": builds a ZIP archive from files, folders and standard
// input, into a file or onto standard output, through the public writer API.
//
// Item names are the paths as given, normalised and made relative: a leading
// '/' and any ".." component are dropped, so that the archive never names a
// place outside the folder it is extracted into. Links are followed as zip
// follows them: a link to a file adds the file, a link to a folder adds the
// folder's content (a link back into its own ancestry is reported, not
// followed), and a dangling link is reported and makes the run fail while the
// rest is still archived. Items record their Unix modes, so that the execute
// bit survives a round trip.

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <iostream>
#include <string>
#include <system_error>
#include <vector>

#include <zelUtil/zip/ZipHandle.h>
#include <zelUtil/zip/ZipWriter.h>

#include "cliutil.h"
#include "command.h"
#include "output.h"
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

// The item name of a path: normalised, then made relative by dropping a
// leading '/' and the ".." components that would climb out.
std::string itemName(const std::string& given) {
  const std::string path = fs::path(given).lexically_normal().generic_string();
  std::string out;
  std::size_t i = 0;
  while (i <= path.size()) {
    std::size_t j = path.find('/', i);
    if (j == std::string::npos) j = path.size();
    const std::string part = path.substr(i, j - i);
    if (!part.empty() && part != "." && part != "..") {
      if (!out.empty()) out += '/';
      out += part;
    }
    i = j + 1;
  }
  return out;
}

struct Entry {
  std::string path;  // on disk; "-" for standard input
  std::string name;  // in the archive
  bool folder = false;
  std::uint64_t size = 0;
};

// Gathers the entries of the command line's paths: exclusions applied,
// folders walked when recursive, links followed. Problems that spoil only
// one path (a dangling link, a loop, an unreadable folder) are reported and
// leave *complete false; a missing operand stops the whole run (false).
class Collector {
 public:
  Collector(bool recursive, std::vector<std::string> exclusions, const std::string& archive)
      : recursive_(recursive), exclusions_(std::move(exclusions)) {
    std::error_code ec;
    if (!archive.empty() && fs::exists(archive, ec)) archive_ = archive;
  }

  bool add(const std::string& p) {
    if (p == "-") {
      entries_.push_back({"-", "stdin", false, 0});
      return true;
    }
    std::error_code ec;
    const fs::file_status st = fs::status(p, ec);
    if (!fs::exists(st)) {
      const bool link = fs::is_symlink(fs::symlink_status(p, ec));
      std::cerr << "zel zip create: " << printableName(p) << ": "
                << (link ? "dangling link" : "no such file or folder") << '\n';
      return false;
    }
    // The archive is about to be replaced: named as an input (the same file
    // by device and inode, whatever the name), it stops the run before
    // anything is written; a folder walk passes over it.
    if (!fs::is_directory(st) && isArchive(p)) {
      std::cerr << "zel zip create: " << printableName(p)
                << ": is the archive being written; it cannot be added to itself\n";
      return false;
    }
    const std::string name = itemName(p);
    if (fs::is_directory(st)) {
      if (!name.empty() && excluded(name, true)) return true;
      if (!name.empty()) entries_.push_back({p, name, true, 0});
      if (recursive_) {
        std::vector<fs::path> chain;
        walk(p, name, chain);
      }
    } else if (!excluded(name, false)) {
      if (!fs::is_regular_file(st)) {
        warn(p, "not a regular file (skipped)");
      } else {
        entries_.push_back({p, name.empty() ? p : name, false, fs::file_size(p, ec)});
      }
    }
    return true;
  }

  std::vector<Entry>& entries() { return entries_; }
  bool complete() const { return complete_; }

 private:
  bool excluded(const std::string& name, bool folder) const {
    for (const std::string& x : exclusions_) {
      if (matchesPattern(x, name) || (folder && matchesPattern(x, name + "/"))) return true;
    }
    return false;
  }

  bool isArchive(const fs::path& p) const {
    std::error_code e;
    return !archive_.empty() && fs::equivalent(p, archive_, e);
  }

  void warn(const fs::path& p, const char* what) {
    std::cerr << "zel zip create: " << printableName(p.string()) << ": " << what << '\n';
    complete_ = false;
  }

  // Adds what lies in dir (its item name: name), sorted by name so that
  // archives are repeatable. chain holds the real paths of the folders being
  // walked, to tell a link back into them from an ordinary link.
  void walk(const fs::path& dir, const std::string& name, std::vector<fs::path>& chain) {
    std::error_code ec;
    const fs::path real = fs::canonical(dir, ec);
    if (ec) {
      warn(dir, "cannot be read (skipped)");
      return;
    }
    if (std::find(chain.begin(), chain.end(), real) != chain.end()) {
      warn(dir, "link to a folder that contains it (not followed)");
      return;
    }
    std::vector<fs::path> children;
    for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) children.push_back(it->path());
    if (ec) {
      warn(dir, "cannot be read (some of it skipped)");
    }
    std::sort(children.begin(), children.end());
    chain.push_back(real);
    for (const fs::path& child : children) {
      const std::string childName = name.empty() ? itemName(child.string()) : name + "/" + child.filename().string();
      std::error_code e;
      const fs::file_status st = fs::status(child, e);
      if (!fs::exists(st)) {
        if (excluded(childName, false)) continue;
        warn(child, fs::is_symlink(fs::symlink_status(child, e)) ? "dangling link (skipped)" : "vanished (skipped)");
      } else if (fs::is_directory(st)) {
        if (excluded(childName, true)) continue;
        entries_.push_back({child.string(), childName, true, 0});
        walk(child, childName, chain);
      } else if (excluded(childName, false) || isArchive(child)) {
        continue;
      } else if (fs::is_regular_file(st)) {
        entries_.push_back({child.string(), childName, false, fs::file_size(child, e)});
      } else {
        warn(child, "not a regular file (skipped)");
      }
    }
    chain.pop_back();
  }

  bool recursive_;
  std::vector<std::string> exclusions_;
  std::string archive_;
  std::vector<Entry> entries_;
  bool complete_ = true;
};

std::string megabytes(std::uint64_t bytes) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%.1f MB", static_cast<double>(bytes) / 1e6);
  return buf;
}

}  // namespace

void zipCreateHelp(std::ostream& out) {
  out << "zel zip create [-r] [-x PATTERN]... [-0..-9] [-e [--zipcrypto]] [-j N] ARCHIVE PATH...\n"
         "zel zip create -o - [OPTIONS] PATH...\n"
         "  Creates ARCHIVE (replacing it) from the files and folders given.\n"
         "  -r          include the contents of folders, recursively; links are\n"
         "              followed, a dangling one is reported and the run fails\n"
         "  -x PATTERN  leave out items whose names match (* ? [set]; a plain\n"
         "              name also leaves out the folder it names); repeatable\n"
         "  -0 .. -9    compression level: -0 stores, -1 fastest, -9 smallest\n"
         "              (default -8)\n"
         "  -j N        compress with N threads (default: one per processor core);\n"
         "              the archive is the same whatever N is\n"
         "  -e          encrypt with AES-256, as 7-Zip and WinZip do; the password\n"
         "              comes from ZEL_ZIP_PASSWORD or a prompt\n"
         "  --zipcrypto encrypt with the traditional ZIP scheme instead, which old\n"
         "              archivers read but known content breaks\n"
         "  -o -        write the archive to standard output\n"
         "  PATH -      reads standard input as the item \"stdin\"\n"
         "  Items keep their Unix permissions.\n";
}

int zipCreate(const std::vector<std::string>& args) {
  const ZipArgs parsed = scanZipArgs(args, "reo:x:j:0123456789", {"zipcrypto"});
  if (parsed.help) return zipUsage("create", zipCreateHelp, "");
  if (!parsed.error.empty()) return zipUsage("create", zipCreateHelp, parsed.error);
  bool recursive = false;
  bool encrypt = false;
  bool zipCrypto = false;
  bool toStdout = false;
  int level = -1;
  unsigned int workers = 0;  // one per core
  std::vector<std::string> exclusions;
  for (const ZipArgs::Option& o : parsed.options) {
    if (o.name == "r") {
      recursive = true;
    } else if (o.name == "e") {
      encrypt = true;
    } else if (o.name == "zipcrypto") {
      encrypt = zipCrypto = true;
    } else if (o.name == "o") {
      if (o.value != "-") return zipUsage("create", zipCreateHelp, "-o takes '-' (standard output)");
      toStdout = true;
    } else if (o.name == "x") {
      exclusions.push_back(o.value);
    } else if (o.name == "j") {
      const std::string& n = o.value;
      if (n.empty() || n.size() > 4 || n.find_first_not_of("0123456789") != std::string::npos || std::stoi(n) < 1) {
        return zipUsage("create", zipCreateHelp, "-j takes a number of threads from 1 to 9999");
      }
      workers = static_cast<unsigned int>(std::stoi(n));
    } else if (o.name.size() == 1 && o.name[0] >= '0' && o.name[0] <= '9') {
      level = o.name[0] - '0';
    }
  }
  std::vector<std::string> positional = parsed.operands;
  std::string archive;
  if (!toStdout) {
    if (positional.empty()) return zipUsage("create", zipCreateHelp, "missing ARCHIVE");
    archive = positional.front();
    positional.erase(positional.begin());
  }
  if (positional.empty()) return zipUsage("create", zipCreateHelp, "nothing to add");
  if (toStdout && isTerminal(1)) {
    std::cerr << "zel zip create: standard output is a terminal; redirect it to a file or a pipe\n";
    return kExitFailure;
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
  Collector collector(recursive, exclusions, archive);
  for (const std::string& p : positional) {
    if (!collector.add(p)) return kExitFailure;
  }
  const std::vector<Entry>& entries = collector.entries();

  const char* pw = password.empty() ? nullptr : password.c_str();
  // The archive is written as every named output is (output.h): under a
  // temporary name beside it, taking its name only once complete, so an old
  // archive stays whole through any failure; a device or FIFO is written
  // through, a link's target is replaced.
  OutputFile file;
  HZIP hz;
  if (toStdout) {
    hz = CreateZipHandle(handleOf(1), pw);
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
  if (level >= 0) ZipSetLevel(hz, level);
  if (encrypt && !zipCrypto) {
    const unsigned long r = ZipSetEncryption(hz, ZIP_ENCRYPTION_AES256);
    if (r != ZIPRES_SUCCESS) {
      std::cerr << "zel zip create: AES encryption: " << zipMessage(r) << '\n';
      CloseZipZ(hz);
      return kExitFailure;
    }
  }

  std::uint64_t total = 0;
  for (const Entry& e : entries) total += e.size;
  Progress progress("zip", total);

  // The list the library adds from; the UTF-16 texts it points to live in texts.
  std::vector<U16> texts;
  texts.reserve(2 * entries.size());
  std::vector<ZIPITEM> items(entries.size());
  int stdinFd = -1;
  for (std::size_t i = 0; i < entries.size(); ++i) {
    const Entry& e = entries[i];
    ZIPITEM& it = items[i];
    it = ZIPITEM();
    texts.push_back(toUtf16(e.name));
    it.name = texts.back().c_str();
    if (e.folder) {
      it.kind = ZIPITEM_FOLDER;
    } else if (e.path == "-") {
      // A descriptor of its own: handle 0 would read as a null handle.
      if (stdinFd < 0) stdinFd = duplicateStream(0);
      it.kind = ZIPITEM_HANDLE;
      it.handle = stdinFd < 0 ? reinterpret_cast<void*>(static_cast<std::intptr_t>(-1)) : handleOf(stdinFd);
    } else {
      texts.push_back(toUtf16(e.path));
      it.kind = ZIPITEM_FILE;
      it.path = texts.back().c_str();
    }
  }

  // Told after each item, in order, on this thread.
  struct Run {
    const std::vector<Entry>* entries;
    const ZIPITEM* first;
    Progress* progress;
    std::uint64_t done;
    int status;
    bool finished;  // false once the archive itself cannot be trusted
  } run{&entries, items.data(), &progress, 0, collector.complete() ? kExitOk : kExitFailure, true};
  auto added = [](void* context, const ZIPITEM* item) -> int {
    Run& r = *static_cast<Run*>(context);
    const Entry& e = (*r.entries)[static_cast<std::size_t>(item - r.first)];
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
  if (r != ZIPRES_SUCCESS) {
    std::cerr << "zel zip create: " << (toStdout ? "standard output" : printableName(archive)) << ": "
              << zipMessage(r) << '\n';
    status = kExitFailure;
    run.finished = false;
  }
  if (!toStdout) {
    if (!run.finished) {
      file.discard();
      if (!file.through()) std::cerr << "zel zip create: " << printableName(archive) << ": left as it was\n";
    } else if (!file.commit()) {
      std::cerr << "zel zip create: " << file.error() << '\n';
      status = kExitFailure;
    }
  }
  if (isTerminal(2)) {
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    std::error_code ec;
    const std::uintmax_t size = toStdout ? 0 : fs::file_size(archive, ec);
    std::fprintf(stderr, "zel zip create: %zu item%s, %s", entries.size(), entries.size() == 1 ? "" : "s",
                 megabytes(done).c_str());
    if (!toStdout && !ec) std::fprintf(stderr, " -> %s", megabytes(size).c_str());
    std::fprintf(stderr, " in %.1f s%s\n", seconds, status == kExitOk ? "" : " (with errors)");
  }
  return status;
}

}  // namespace zelcli
