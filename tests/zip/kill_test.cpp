// Extraction over an existing tree killed with SIGKILL at random moments: every
// file is wholly old or wholly new after each kill, and once a later run has
// gone through the tree no temporary file of any run is left.
#include <gtest/gtest.h>

#include <chrono>
#include <random>
#include <string>
#include <vector>

#include "reader_support.h"

#ifdef _WIN32
TEST(ZipKill, ExtractionOverExistingFilesLeavesNoTemporaryFile) {
  GTEST_SKIP() << "the archive is made by python3, a Linux program";
}
#else

#include <signal.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

using namespace readertest;

namespace {

constexpr int kFiles = 400;

std::string nameOf(int i) { return "d" + std::to_string(i % 4) + "/f" + std::to_string(i) + ".txt"; }

std::string contentOf(int i, const char* age) {
  std::string s;
  const std::string line = std::string(age) + " " + std::to_string(i) + "\n";
  while (s.size() < static_cast<std::size_t>(512 + 61 * (i % 97))) s += line;
  return s;
}

// Extracts every item of archive under dir in a child process; returns its pid.
pid_t extractInChild(const std::string& archive, const std::string& dir) {
  const pid_t pid = fork();
  if (pid != 0) return pid;
  HZIP hz = openFile(archive);
  if (hz == nullptr) _exit(2);
  SetUnzipBaseDir(hz, u16(dir).c_str());
  std::vector<U16> names;
  std::vector<UNZIPITEM> items;
  for (int i = 0; i < kFiles; ++i) names.push_back(u16(nameOf(i)));
  for (int i = 0; i < kFiles; ++i) items.push_back({i, names[i].c_str(), 0});
  const unsigned long r = UnzipItems(hz, items.data(), kFiles, 0, nullptr, nullptr);
  CloseZipU(hz);
  _exit(r == ZIPRES_SUCCESS ? 0 : 1);
}

void writeOldTree(const std::string& dir) {
  for (int i = 0; i < kFiles; ++i) writeFile(dir + "/" + nameOf(i), contentOf(i, "old"));
}

// The names under dir that are not the tree's own files.
std::vector<std::string> strays(const std::string& dir) {
  std::vector<std::string> out;
  for (const auto& f : fs::recursive_directory_iterator(dir)) {
    const std::string name = f.path().filename().string();
    if (!f.is_directory() && name.rfind("f", 0) != 0) out.push_back(f.path().string());
  }
  return out;
}

}  // namespace

TEST(ZipKill, ExtractionOverExistingFilesLeavesNoTemporaryFile) {
  TempDir dir;
  std::string script = "import zipfile\nwith zipfile.ZipFile('" + (dir / "new.zip") +
                       "', 'w', zipfile.ZIP_DEFLATED) as z:\n";
  for (int i = 0; i < kFiles; ++i) {
    const std::string line = "new " + std::to_string(i) + "\\n";
    const std::size_t lines = contentOf(i, "new").size() / (line.size() - 1);
    script += "    z.writestr('" + nameOf(i) + "', '" + line + "' * " + std::to_string(lines) + ")\n";
  }
  ASSERT_TRUE(python(dir, script));
  const std::string archive = dir / "new.zip";
  const std::string out = dir / "out";

  // How long a whole run takes here: the kills fall anywhere within it.
  writeOldTree(out);
  const auto t0 = std::chrono::steady_clock::now();
  int status = 0;
  waitpid(extractInChild(archive, out), &status, 0);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  const auto whole = std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - t0);

  std::mt19937 random(20261217);
  for (int round = 0; round < 25; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    writeOldTree(out);
    const pid_t pid = extractInChild(archive, out);
    const long delay = static_cast<long>(random() % static_cast<unsigned long>(whole.count() + 1));
    const timespec pause{delay / 1000000, (delay % 1000000) * 1000};
    nanosleep(&pause, nullptr);
    kill(pid, SIGKILL);
    waitpid(pid, &status, 0);
    for (int i = 0; i < kFiles; ++i) {
      const std::string got = readFile(out + "/" + nameOf(i));
      ASSERT_TRUE(got == contentOf(i, "old") || got == contentOf(i, "new")) << nameOf(i);
    }
  }
  // Temporary names a kill left are removed by the next run once they are
  // old enough not to be a run's under way.
  sleep(3);
  waitpid(extractInChild(archive, out), &status, 0);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  EXPECT_EQ(strays(out), std::vector<std::string>{});
  for (int i = 0; i < kFiles; ++i) EXPECT_EQ(readFile(out + "/" + nameOf(i)), contentOf(i, "new"));
}

#endif  // _WIN32
