// "zel zip list" and "zel zip extract": listing an archive and extracting its
// items through the public reader API.
//
// Extraction uses the names the library lists, which are already cleaned of
// drive prefixes, leading separators and climbing ".." components, so nothing
// lands outside the target folder. A password is asked for (environment
// variable ZEL_ZIP_PASSWORD, else a prompt) only once an item turns out to be
// encrypted.
#include <ctime>
#include <cstdint>
#include <cstdio>
#include <iostream>
#include <memory>
#include <string>
#include <vector>

#include <zelUtil/zip/ZipHandle.h>
#include <zelUtil/zip/ZipReader.h>

#include "cliutil.h"
#include "command.h"
#include "zip_commands.h"

namespace zelcli {

namespace {

constexpr const char* kPasswordVar = "ZEL_ZIP_PASSWORD";

std::string zipMessage(unsigned long code) {
  unsigned short buf[128];
  FormatZipMessageU(code, buf, 128);
  return toUtf8(buf);
}

// Local "YYYY-MM-DD HH:MM" of a FILETIME.
std::string localTime(const FILETIME& ft) {
  const std::uint64_t ticks = (static_cast<std::uint64_t>(ft.dwHighDateTime) << 32) | ft.dwLowDateTime;
  const std::time_t t = static_cast<std::time_t>(static_cast<std::int64_t>(ticks / 10000000ULL) - 11644473600LL);
  std::tm tm{};
  char buf[32] = "-";
  if (ticks != 0 && localtime_r(&t, &tm) != nullptr) std::strftime(buf, sizeof buf, "%Y-%m-%d %H:%M", &tm);
  return buf;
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

std::unique_ptr<Reader> openArchive(const std::string& path, const char* password, const char* cmd) {
  HZIP hz = OpenZip(toUtf16(path).c_str(), password);
  if (hz == nullptr) {
    std::cerr << "zel zip " << cmd << ": " << path << ": " << zipMessage(ZIPRES_MOST_RECENT) << '\n';
    return nullptr;
  }
  return std::make_unique<Reader>(hz);
}

}  // namespace

void zipReadHelp(std::ostream& out) {
  out << "zel zip list ARCHIVE\n"
         "  Lists the items: size, stored size, method, encryption, time, name.\n"
         "zel zip extract ARCHIVE [-d DIR] [NAME...]\n"
         "  Extracts every item, or the items named, under DIR (default: the current\n"
         "  folder). An encrypted item needs the password: from ZEL_ZIP_PASSWORD, else\n"
         "  asked for on the terminal.\n";
}

int zipList(const std::vector<std::string>& args) {
  if (args.size() != 1) return usageError("zip", "list takes exactly one ARCHIVE");
  auto reader = openArchive(args[0], nullptr, "list");
  if (!reader) return kExitFailure;
  ZIPENTRY e;
  GetZipItem(reader->hz, -1, &e);
  const int count = e.index;
  std::printf("%12s %12s  %-8s %-3s  %-16s  %s\n", "Size", "Stored", "Method", "Enc", "Modified", "Name");
  std::uint64_t total = 0;
  int status = kExitOk;
  for (int i = 0; i < count; ++i) {
    const unsigned long r = GetZipItem(reader->hz, i, &e);
    if (r != ZIPRES_SUCCESS) {
      std::cerr << "zel zip list: item " << i << ": " << zipMessage(r) << '\n';
      status = kExitFailure;
      continue;
    }
    const bool folder = (e.attributes & 0x10) != 0;
    int method = 0;
    bool encrypted = false;
    GetZipItemMethod(reader->hz, i, &method, &encrypted);
    const char* methodName = folder ? "-" : method == 0 ? "stored" : method == 8 ? "deflated" : "other";
    std::printf("%12u %12u  %-8s %-3s  %-16s  %s\n", e.uncompressedSize, e.compressedSize, methodName,
                encrypted ? "yes" : "no", localTime(e.writeTime).c_str(),
                toUtf8(e.name).c_str());
    total += e.uncompressedSize;
  }
  std::printf("%12llu %12s  %d item%s\n", static_cast<unsigned long long>(total), "", count, count == 1 ? "" : "s");
  return status;
}

int zipExtract(const std::vector<std::string>& args) {
  std::string archive, dir;
  std::vector<std::string> names;
  for (std::size_t i = 0; i < args.size(); ++i) {
    if (args[i] == "-d") {
      if (i + 1 >= args.size()) return usageError("zip", "-d needs a folder");
      dir = args[++i];
    } else if (archive.empty()) {
      archive = args[i];
    } else {
      names.push_back(args[i]);
    }
  }
  if (archive.empty()) return usageError("zip", "missing ARCHIVE");

  std::string password;
  bool havePassword = false;
  if (std::getenv(kPasswordVar) != nullptr) havePassword = readPassword(kPasswordVar, "", password);
  auto reader = openArchive(archive, havePassword ? password.c_str() : nullptr, "extract");
  if (!reader) return kExitFailure;
  auto setBase = [&](HZIP hz) { return dir.empty() || SetUnzipBaseDir(hz, toUtf16(dir).c_str()) == ZIPRES_SUCCESS; };
  setBase(reader->hz);

  int status = kExitOk;
  ZIPENTRY e;
  std::vector<int> items;
  if (names.empty()) {
    GetZipItem(reader->hz, -1, &e);
    for (int i = 0; i < e.index; ++i) items.push_back(i);
  } else {
    for (const std::string& n : names) {
      // A name as stored in the archive, else as listed (the cleaned name).
      int index = -1;
      if (FindZipItem(reader->hz, toUtf16(n).c_str(), false, &index, nullptr) != ZIPRES_SUCCESS) {
        GetZipItem(reader->hz, -1, &e);
        const int count = e.index;
        for (int i = 0; i < count && index < 0; ++i) {
          if (GetZipItem(reader->hz, i, &e) == ZIPRES_SUCCESS && toUtf8(e.name) == n) index = i;
        }
      }
      if (index < 0) {
        std::cerr << "zel zip extract: " << n << ": " << zipMessage(ZIPRES_NOT_FOUND) << '\n';
        status = kExitFailure;
        continue;
      }
      items.push_back(index);
    }
  }

  std::uint64_t total = 0, done = 0;
  for (int i : items) {
    if (GetZipItem(reader->hz, i, &e) == ZIPRES_SUCCESS) total += e.uncompressedSize;
  }
  Progress progress("extracting", total);
  const bool listNames = !isTerminal(2);  // on a terminal the progress line says enough
  for (int i : items) {
    unsigned long r = GetZipItem(reader->hz, i, &e);
    if (r == ZIPRES_SUCCESS) r = UnzipItem(reader->hz, i, e.name);
    if (r == ZIPRES_PASSWORD && !havePassword) {
      // The first encrypted item: ask once, then go on with a keyed reader.
      progress.finish();
      if (!readPassword(kPasswordVar, "Password: ", password)) {
        std::cerr << "zel zip extract: a password is needed (set " << kPasswordVar << " or run on a terminal)\n";
        return kExitFailure;
      }
      havePassword = true;
      auto keyed = openArchive(archive, password.c_str(), "extract");
      if (!keyed) return kExitFailure;
      reader = std::move(keyed);
      setBase(reader->hz);
      r = GetZipItem(reader->hz, i, &e);
      if (r == ZIPRES_SUCCESS) r = UnzipItem(reader->hz, i, e.name);
    }
    const std::string name = toUtf8(e.name);
    if (r != ZIPRES_SUCCESS) {
      progress.finish();
      std::cerr << "zel zip extract: " << (name.empty() ? "item " + std::to_string(i) : name) << ": "
                << zipMessage(r) << '\n';
      status = kExitFailure;
    } else if (listNames) {
      std::cout << "  " << name << '\n';
    }
    done += e.uncompressedSize;
    progress.update(done);
  }
  progress.finish();
  return status;
}

}  // namespace zelcli
