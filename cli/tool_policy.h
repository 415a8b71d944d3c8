// The zel tool's own policy for what the library leaves to its caller: how a
// listing shows a time, how "zel zip create -r" walks a tree, and whether
// extraction makes links. The library's API speaks in FILETIMEs; turning one
// into what a user sees on this system is the tool's choice, kept here in
// one place.
//
// The tree walk ("zel zip create -r", Collector below): links are followed
// (or, with -y, kept as links), a link back into a folder being walked is
// reported and not followed, a folder's entries are taken in sorted order so
// that archives are repeatable, and whatever cannot be read is reported and
// passed over without stopping the run. Item names are the paths as given,
// normalised and made relative, so an archive never names a place outside
// the folder it is extracted into.
#ifndef ZEL_CLI_TOOL_POLICY_H
#define ZEL_CLI_TOOL_POLICY_H

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include <zelUtil/zip/ZipReader.h>

namespace zelcli {

// Whether extraction makes the links an archive holds (only those whose
// target stays inside the destination). Windows lets a program make a link
// only with a privilege or in developer mode, so there a link item becomes a
// small file holding its target, as Info-ZIP's unzip writes it there.
#ifdef _WIN32
constexpr bool kRestoreLinks = false;
#else
constexpr bool kRestoreLinks = true;
#endif

// "YYYY-MM-DD HH:MM" of a FILETIME in the local zone; "-" for a zero time.
std::string localTime(const FILETIME& ft);

// The item name of a path: normalised, then made relative by dropping a
// leading '/' and the ".." components that would climb out.
std::string itemName(const std::string& given);

// One thing to archive, as the walk found it.
struct Entry {
  enum class Kind { File, Folder, Link, Stdin };
  std::string path;  // on disk; "-" for standard input
  std::string name;  // in the archive
  Kind kind = Kind::File;
  std::uint64_t size = 0;
  std::int64_t mtime = 0;  // Unix seconds

  bool folder() const { return kind == Kind::Folder; }
  // The item's name as the archive holds it: a folder's ends in '/'.
  std::string key() const { return folder() ? name + "/" : name; }
};

// Gathers the entries of the command line's paths: exclusions applied,
// folders walked when recursive, links followed (or, with storeLinks, kept as
// links). Problems that spoil only one path (a dangling link, a loop, an
// unreadable folder) are reported and leave complete() false; a missing
// operand stops the whole run (add gives false).
class Collector {
 public:
  struct Options {
    bool recursive = false;
    bool junkPaths = false;   // names are the files' own names, without folders
    bool storeLinks = false;  // links are stored as links, never followed
    std::vector<std::string> exclusions;
  };

  Collector(Options options, const std::string& archive);

  bool add(const std::string& p);

  std::vector<Entry>& entries() { return entries_; }
  bool complete() const { return complete_; }

 private:
  std::string nameOf(const std::filesystem::path& p) const;
  bool excluded(const std::string& name, bool folder) const;
  bool isArchive(const std::filesystem::path& p) const;
  void warn(const std::filesystem::path& p, const char* what);
  void addLink(const std::filesystem::path& p, const std::string& name);
  void walk(const std::filesystem::path& dir, const std::string& name, std::vector<std::filesystem::path>& chain);

  Options o_;
  std::string archive_;
  std::vector<Entry> entries_;
  bool complete_ = true;
};

}  // namespace zelcli

#endif  // ZEL_CLI_TOOL_POLICY_H
