// The tool's own policy (see tool_policy.h): how a time is shown, and how
// "zel zip create" walks what it is given.
#include "tool_policy.h"

#include <algorithm>
#include <chrono>
#include <ctime>
#include <iostream>
#include <limits>
#include <system_error>

#include "cliutil.h"
#include "zip_commands.h"

namespace fs = std::filesystem;

namespace zelcli {

std::string localTime(const FILETIME& ft) {
  const std::uint64_t ticks = (static_cast<std::uint64_t>(ft.dwHighDateTime) << 32) | ft.dwLowDateTime;
  const std::time_t t = static_cast<std::time_t>(static_cast<std::int64_t>(ticks / 10000000ULL) - 11644473600LL);
  char buf[32] = "-";
  if (ticks != 0) {
    if (const std::tm* tm = std::localtime(&t)) std::strftime(buf, sizeof buf, "%Y-%m-%d %H:%M", tm);
  }
  return buf;
}

std::string itemName(const std::string& given) {
  // A drive or server named in front (Windows) goes with the leading '/'.
  const std::string path = fsPath(given).lexically_normal().relative_path().generic_u8string();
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

namespace {

// Unix seconds of a file time, to the nearest second.
std::int64_t unixSeconds(fs::file_time_type t) {
  using namespace std::chrono;
  const auto sys = system_clock::now() + duration_cast<system_clock::duration>(t - fs::file_time_type::clock::now());
  const auto ms = duration_cast<milliseconds>(sys.time_since_epoch()).count();
  return ms >= 0 ? (ms + 500) / 1000 : -((-ms + 500) / 1000);
}

std::int64_t modificationTime(const fs::path& p, bool followLinks) {
  std::error_code ec;
  if (!followLinks) {
    // A link's own time: std::filesystem only follows links, so the link's
    // time is taken as now's when it cannot be told; -u then always takes it.
    if (fs::is_symlink(fs::symlink_status(p, ec))) return std::numeric_limits<std::int64_t>::max();
  }
  const fs::file_time_type t = fs::last_write_time(p, ec);
  return ec ? 0 : unixSeconds(t);
}

}  // namespace

Collector::Collector(Options options, const std::string& archive) : o_(std::move(options)) {
  std::error_code ec;
  if (!archive.empty() && fs::exists(fsPath(archive), ec)) archive_ = archive;
}

bool Collector::add(const std::string& p) {
  if (p == "-") {
    entries_.push_back({"-", "stdin", Entry::Kind::Stdin, 0, 0});
    return true;
  }
  const fs::path path = fsPath(p);
  std::error_code ec;
  const bool link = fs::is_symlink(fs::symlink_status(path, ec));
  const std::string name = nameOf(path);
  if (link && o_.storeLinks) {
    if (!excluded(name, false)) addLink(path, name);
    return true;
  }
  const fs::file_status st = fs::status(path, ec);
  if (!fs::exists(st)) {
    std::cerr << "zel zip create: " << printableName(p) << ": "
              << (link ? "dangling link" : "no such file or folder") << '\n';
    return false;
  }
  // The archive is about to be replaced: named as an input (the same file
  // by device and inode, whatever the name), it stops the run before
  // anything is written; a folder walk passes over it.
  if (!fs::is_directory(st) && isArchive(path)) {
    std::cerr << "zel zip create: " << printableName(p)
              << ": is the archive being written; it cannot be added to itself\n";
    return false;
  }
  if (fs::is_directory(st)) {
    const std::string folderName = o_.junkPaths ? std::string() : itemName(p);
    if (!folderName.empty() && excluded(folderName, true)) return true;
    if (!folderName.empty()) entries_.push_back({p, folderName, Entry::Kind::Folder, 0, modificationTime(path, true)});
    if (o_.recursive) {
      std::vector<fs::path> chain;
      walk(path, folderName, chain);
    }
  } else if (!excluded(name, false)) {
    if (!fs::is_regular_file(st)) {
      warn(path, "not a regular file (skipped)");
    } else {
      entries_.push_back({p, name.empty() ? p : name, Entry::Kind::File, fs::file_size(path, ec),
                          modificationTime(path, true)});
    }
  }
  return true;
}

std::string Collector::nameOf(const fs::path& p) const {
  return o_.junkPaths ? itemName(fsName(p.filename())) : itemName(fsName(p));
}

bool Collector::excluded(const std::string& name, bool folder) const {
  for (const std::string& x : o_.exclusions) {
    if (matchesPattern(x, name) || (folder && matchesPattern(x, name + "/"))) return true;
  }
  return false;
}

bool Collector::isArchive(const fs::path& p) const {
  std::error_code e;
  return !archive_.empty() && fs::equivalent(p, fsPath(archive_), e);
}

void Collector::warn(const fs::path& p, const char* what) {
  std::cerr << "zel zip create: " << printableName(fsName(p)) << ": " << what << '\n';
  complete_ = false;
}

void Collector::addLink(const fs::path& p, const std::string& name) {
  std::error_code ec;
  const fs::path target = fs::read_symlink(p, ec);
  entries_.push_back({fsName(p), name, Entry::Kind::Link, ec ? 0 : target.native().size(),
                      modificationTime(p, false)});
}

// Adds what lies in dir (its item name: name), sorted by name so that
// archives are repeatable. chain holds the real paths of the folders being
// walked, to tell a link back into them from an ordinary link.
void Collector::walk(const fs::path& dir, const std::string& name, std::vector<fs::path>& chain) {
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
    const std::string leaf = fsName(child.filename());
    const std::string childName =
        o_.junkPaths ? leaf : name.empty() ? itemName(fsName(child)) : name + "/" + leaf;
    std::error_code e;
    const bool link = fs::is_symlink(fs::symlink_status(child, e));
    if (link && o_.storeLinks) {
      if (!excluded(childName, false)) addLink(child, childName);
      continue;
    }
    const fs::file_status st = fs::status(child, e);
    if (!fs::exists(st)) {
      if (excluded(childName, false)) continue;
      warn(child, link ? "dangling link (skipped)" : "vanished (skipped)");
    } else if (fs::is_directory(st)) {
      if (excluded(childName, true)) continue;
      if (!o_.junkPaths) entries_.push_back({fsName(child), childName, Entry::Kind::Folder, 0, modificationTime(child, true)});
      walk(child, o_.junkPaths ? std::string() : childName, chain);
    } else if (excluded(childName, false) || isArchive(child)) {
      continue;
    } else if (fs::is_regular_file(st)) {
      entries_.push_back({fsName(child), childName, Entry::Kind::File, fs::file_size(child, e),
                          modificationTime(child, true)});
    } else {
      warn(child, "not a regular file (skipped)");
    }
  }
  chain.pop_back();
}

}  // namespace zelcli
