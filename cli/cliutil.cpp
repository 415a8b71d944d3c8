// Terminal helpers of the zel tool.
#include "cliutil.h"

#include <chrono>
#include <cstdio>
#include <iostream>

#include "os/console.h"

namespace zelcli {

// u8path reads the bytes as UTF-8, whatever the platform's native narrow encoding is.
std::filesystem::path fsPath(const std::string& name) { return std::filesystem::u8path(name); }

std::string fsName(const std::filesystem::path& path) {
  // Where '/' is the only separator the name stays as the system gave it.
  if (std::filesystem::path::preferred_separator == '/') return path.u8string();
  return path.generic_u8string();
}

std::FILE* openInput(const std::string& path) { return zel::os::openForReading(path); }

bool environmentValue(const char* name, std::string& value) { return zel::os::environmentValue(name, &value); }

void* standardHandle(int stream) { return zel::os::streamHandle(stream); }

bool readTypedLine(std::string& line) { return zel::os::readTypedLine(&line); }

bool isTerminal(int fd) { return zel::os::isTerminal(fd); }

// A set variable wins even when its value is empty. The prompt is reached only when the variable
// is unset.
bool readPassword(const char* envName, const std::string& prompt, std::string& password) {
  if (environmentValue(envName, password)) return true;
  return zel::os::readHiddenLine(prompt, &password);
}

int duplicateStream(int stream) { return zel::os::duplicateStream(stream); }

void closeDescriptor(int fd) { zel::os::closeDescriptor(fd); }

namespace {
// A steady clock, so changes to the wall clock cannot stall or rush the redraws.
std::uint64_t nowMs() {
  using namespace std::chrono;
  return static_cast<std::uint64_t>(
      duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count());
}
}  // namespace

Progress::Progress(std::string label, std::uint64_t total)
    : label_(std::move(label)), total_(total), enabled_(isTerminal(2)) {}

Progress::~Progress() { finish(); }

void Progress::update(std::uint64_t done) {
  if (!enabled_) return;
  const std::uint64_t now = nowMs();
  // Redraws at most once per 150 ms, except when done has reached total, so the final figure is
  // always shown. For example, with done 3 of 8 the line reads 37%.
  if (drawn_ && now - lastDrawMs_ < 150 && done < total_) return;
  lastDrawMs_ = now;
  drawn_ = true;
  if (total_ > 0) {
    const unsigned pct = static_cast<unsigned>(done * 100 / total_);
    std::fprintf(stderr, "\r%s %3u%% (%llu/%llu)", label_.c_str(), pct,
                 static_cast<unsigned long long>(done), static_cast<unsigned long long>(total_));
  } else {
    std::fprintf(stderr, "\r%s %llu", label_.c_str(), static_cast<unsigned long long>(done));
  }
  std::fflush(stderr);
}

// A carriage return and an erase-to-end-of-line clear the line. Resetting drawn_ makes the
// destructor's later call do nothing.
void Progress::finish() {
  if (enabled_ && drawn_) {
    std::fprintf(stderr, "\r\033[K");
    std::fflush(stderr);
    drawn_ = false;
  }
}

}  // namespace zelcli
