// "zel zip create": builds a ZIP archive from files, folders and standard
// input, into a file or onto standard output, through the public writer API.
//
// Item names are the paths as given, normalised and made relative: a leading
// '/' and any ".." component are dropped, so that the archive never names a
// place outside the folder it is extracted into.
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <iostream>
#include <string>
#include <system_error>
#include <vector>

#include <zelUtil/zip/ZipHandle.h>
#include <zelUtil/zip/ZipWriter.h>

#include "cliutil.h"
#include "command.h"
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

// Expands the command line's paths into entries; false after reporting a
// path that does not exist.
bool collect(const std::vector<std::string>& paths, bool recursive, const std::string& archive,
             std::vector<Entry>& entries) {
  std::error_code ec;
  const bool archiveExists = !archive.empty() && fs::exists(archive, ec);
  auto isArchive = [&](const fs::path& p) {
    std::error_code e;
    return archiveExists && fs::equivalent(p, archive, e);
  };
  for (const std::string& p : paths) {
    if (p == "-") {
      entries.push_back({"-", "stdin", false, 0});
      continue;
    }
    const fs::file_status st = fs::status(p, ec);
    if (ec || !fs::exists(st)) {
      std::cerr << "zel zip create: " << p << ": no such file or folder\n";
      return false;
    }
    const std::string name = itemName(p);
    if (fs::is_directory(st)) {
      if (!name.empty()) entries.push_back({p, name, true, 0});
      if (!recursive) continue;
      const std::size_t first = entries.size();
      for (auto it = fs::recursive_directory_iterator(p, fs::directory_options::skip_permission_denied, ec);
           !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
        const fs::path& sub = it->path();
        const std::string subName = itemName(sub.string());
        if (subName.empty() || isArchive(sub)) continue;
        std::error_code e;
        if (it->is_directory(e)) {
          entries.push_back({sub.string(), subName, true, 0});
        } else if (it->is_regular_file(e)) {
          entries.push_back({sub.string(), subName, false, it->file_size(e)});
        }
      }
      // The walk's order is the file system's; a sorted one makes archives repeatable.
      std::sort(entries.begin() + static_cast<std::ptrdiff_t>(first), entries.end(),
                [](const Entry& a, const Entry& b) { return a.name < b.name; });
    } else if (!isArchive(p)) {
      entries.push_back({p, name.empty() ? p : name, false, fs::is_regular_file(st) ? fs::file_size(p, ec) : 0});
    }
  }
  return true;
}

}  // namespace

void zipCreateHelp(std::ostream& out) {
  out << "zel zip create ARCHIVE [-r] [-e] PATH...\n"
         "zel zip create -o - [-r] [-e] PATH...\n"
         "  Creates ARCHIVE (replacing it) from the files and folders given.\n"
         "  -r      include the contents of folders, recursively\n"
         "  -e      encrypt (traditional ZIP encryption); the password comes from\n"
         "          ZEL_ZIP_PASSWORD or a prompt\n"
         "  -o -    write the archive to standard output\n"
         "  PATH -  reads standard input as the item \"stdin\"\n";
}

int zipCreate(const std::vector<std::string>& args) {
  bool recursive = false;
  bool encrypt = false;
  bool toStdout = false;
  std::vector<std::string> positional;
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    if (a == "-r") {
      recursive = true;
    } else if (a == "-e") {
      encrypt = true;
    } else if (a == "-o") {
      if (i + 1 >= args.size() || args[i + 1] != "-") return usageError("zip", "-o takes '-' (standard output)");
      toStdout = true;
      ++i;
    } else if (a.size() > 1 && a[0] == '-') {
      return usageError("zip", "unknown option '" + a + "'");
    } else {
      positional.push_back(a);
    }
  }
  std::string archive;
  if (!toStdout) {
    if (positional.empty()) return usageError("zip", "missing ARCHIVE");
    archive = positional.front();
    positional.erase(positional.begin());
  }
  if (positional.empty()) return usageError("zip", "nothing to add");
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
  }

  std::vector<Entry> entries;
  if (!collect(positional, recursive, archive, entries)) return kExitFailure;

  const char* pw = password.empty() ? nullptr : password.c_str();
  HZIP hz;
  if (toStdout) {
    hz = CreateZipHandle(handleOf(1), pw);
  } else {
    const U16 name = toUtf16(archive);
    hz = CreateZip(name.c_str(), pw);
  }
  if (hz == nullptr) {
    std::cerr << "zel zip create: " << (toStdout ? "standard output" : archive) << ": "
              << zipMessage(ZIPRES_MOST_RECENT) << '\n';
    return kExitFailure;
  }

  std::uint64_t total = 0;
  for (const Entry& e : entries) total += e.size;
  Progress progress("zip", total);
  std::uint64_t done = 0;
  int status = kExitOk;
  for (const Entry& e : entries) {
    const U16 name = toUtf16(e.name);
    unsigned long r;
    if (e.folder) {
      r = ZipAddFolder(hz, name.c_str());
    } else if (e.path == "-") {
      // A descriptor of its own: handle 0 would read as a null handle.
      const int fd = dup(0);
      r = fd < 0 ? ZIPRES_OPEN_FILE : ZipAddHandle(hz, name.c_str(), handleOf(fd));
      if (fd >= 0) close(fd);
    } else {
      const U16 path = toUtf16(e.path);
      r = ZipAdd(hz, name.c_str(), path.c_str());
    }
    if (r != ZIPRES_SUCCESS) {
      std::cerr << "zel zip create: " << e.path << ": " << zipMessage(r) << '\n';
      status = kExitFailure;
      if (r == ZIPRES_PREVIOUS_ERROR || r == ZIPRES_WRITE_FILE) break;
    }
    done += e.size;
    progress.update(done);
  }
  progress.finish();
  const unsigned long r = CloseZipZ(hz);
  if (r != ZIPRES_SUCCESS) {
    std::cerr << "zel zip create: " << (toStdout ? "standard output" : archive) << ": " << zipMessage(r) << '\n';
    status = kExitFailure;
  }
  return status;
}

}  // namespace zelcli
