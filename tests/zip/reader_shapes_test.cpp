// Archives in the shapes found in the wild, made by the peers that make them
// (tests/zip/shapes.py): every method 7-Zip and Python write, names in
// code page 437, in GBK and with the UTF-8 flag, Info-ZIP's Unicode Path
// block, zip -y links, forged counts. Each row states the tree extraction
// leaves (names, bytes, link targets) or the refusal, item by item; where a
// peer extracts the same items, its tree must hold the same names and bytes.
#include <gtest/gtest.h>

#include <map>

#include "reader_support.h"

using namespace readertest;

namespace {

// What one item comes to: its listed name and UnzipItem's result.
struct Outcome {
  std::string name;
  unsigned long result;
  bool operator==(const Outcome& o) const { return name == o.name && result == o.result; }
};
void PrintTo(const Outcome& o, std::ostream* os) { *os << "{" << o.name << ", 0x" << std::hex << o.result << "}"; }

// A tree as a map: "name" -> content for a file, "-> target" for a link,
// "<folder>" for a folder.
using Tree = std::map<std::string, std::string>;

Tree treeOf(const std::string& root) {
  Tree out;
  if (!fs::exists(root)) return out;
  for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator(); ++it) {
    // Lexically: fs::relative would resolve the links.
    const std::string rel = it->path().lexically_relative(root).string();
    if (it->is_symlink()) {
      out[rel] = "-> " + fs::read_symlink(it->path()).string();
    } else if (it->is_directory()) {
      out[rel] = "<folder>";
    } else {
      out[rel] = readFile(it->path().string());
    }
  }
  return out;
}

struct ShapeCase {
  const char* shape;
  std::vector<const char*> tools;  // peers the shape needs
  unsigned codePage;               // 0: the default
  unsigned long openResult;        // ZIPRES_SUCCESS, or why the archive is refused
  std::vector<Outcome> items;      // in archive order
  Tree tree;                       // what extraction leaves
  const char* peer;                // "python", "7z", "unzip" or "": who extracts the same
};
void PrintTo(const ShapeCase& c, std::ostream* os) { *os << c.shape; }

const std::string kText = [] {
  std::string s;
  for (int i = 0; i < 300; ++i) s += "hello, archive\n";
  return s;
}();
const std::string kData = sampleBytes(200000, 7);
const std::string kFolder = "<folder>";

// The tree shapes.py archives: text, data, an empty file in a folder.
Tree plainTree() { return {{"text.txt", kText}, {"data.bin", kData}, {"sub", kFolder}, {"sub/empty.txt", ""}}; }
std::vector<Outcome> sevenZipItems() {
  return {{"text.txt", 0}, {"data.bin", 0}, {"sub", 0}, {"sub/empty.txt", 0}};
}
std::vector<Outcome> plainItems() { return {{"text.txt", 0}, {"data.bin", 0}, {"sub/empty.txt", 0}}; }

std::string peerCommand(const ShapeCase& c, const std::string& archive, const std::string& out) {
  const std::string p = std::string(c.peer);
  if (p == "7z") return "7z x -y -o'" + out + "' '" + archive + "' >/dev/null";
  if (p == "unzip") return "unzip -q '" + archive + "' -d '" + out + "'";
  const std::string encoding = c.codePage == 936 ? ", metadata_encoding='gbk'" : "";
  return "python3 -c \"import sys, zipfile; zipfile.ZipFile(sys.argv[1]" + encoding +
         ").extractall(sys.argv[2])\" '" + archive + "' '" + out + "'";
}

std::string messageOf(unsigned long code) {
  unsigned short buf[128];
  FormatZipMessageU(code, buf, 128);
  return u8(buf);
}

class Shapes : public ::testing::TestWithParam<ShapeCase> {};

TEST_P(Shapes, ExtractAsStated) {
  ZEL_SKIP_WITHOUT_PEERS();
  const ShapeCase& c = GetParam();
  for (const char* tool : c.tools) {
    ZEL_SKIP_WITHOUT_PEERS();
    if (!havePeer(tool)) GTEST_SKIP() << tool << " is not installed";
  }
  TempDir dir;
  const std::string archive = dir / "shape.zip", out = dir / "out";
  ASSERT_TRUE(sh("mkdir '" + (dir / "make") + "' && cd '" + (dir / "make") + "' && python3 '" ZEL_SOURCE_DIR
                 "/tests/zip/shapes.py' " + c.shape + " '" + archive + "' >/dev/null"));
  HZIP hz = openFile(archive);
  EXPECT_EQ(messageOf(ZIPRES_MOST_RECENT), messageOf(c.openResult));
  if (c.openResult != ZIPRES_SUCCESS) {
    ASSERT_EQ(hz, nullptr);
    if (c.openResult == ZIPRES_CORRUPT) {
      EXPECT_EQ(CheckZipFile(u16(archive).c_str()), ZIPFILE_INCONSISTENT);
    }
    return;
  }
  ASSERT_NE(hz, nullptr);
  if (c.codePage != 0) {
    ASSERT_EQ(SetUnzipNameCodePage(hz, c.codePage), ZIPRES_SUCCESS);
  }
  ASSERT_EQ(SetUnzipLinks(hz, true), ZIPRES_SUCCESS);
  ASSERT_EQ(SetUnzipBaseDir(hz, u16(out).c_str()), ZIPRES_SUCCESS);
  ZIPENTRY e;
  GetZipItem(hz, -1, &e);
  std::vector<Outcome> got;
  for (int i = 0; i < e.index; ++i) {
    ZIPITEMINFO info;
    ASSERT_EQ(GetZipItemInfo(hz, i, &info), ZIPRES_SUCCESS);
    // An item without a name is refused as GetZipItem refuses it.
    unsigned long r = info.nameProblem != ZIPNAME_OK ? GetZipItem(hz, i, &e) : UnzipItem(hz, i, info.name);
    // Testing refuses exactly what extraction refuses.
    EXPECT_EQ(CheckUnzipItem(hz, i, info.name), r) << "item " << i;
    std::string name = u8(info.name);
    if (!name.empty() && name.back() == '/') name.pop_back();
    got.push_back({name, r});
  }
  CloseZipU(hz);
  // Peers list a folder's items in the order the file system gave them.
  std::vector<Outcome> want = c.items;
  const auto byName = [](const Outcome& a, const Outcome& b) { return a.name < b.name; };
  std::sort(got.begin(), got.end(), byName);
  std::sort(want.begin(), want.end(), byName);
  EXPECT_EQ(got, want);
  Tree tree = treeOf(out);
  EXPECT_EQ(tree, c.tree);

  if (*c.peer == '\0') return;
  // The peer's tree holds every file and link of ours, the same.
  const std::string peerOut = dir / "peer";
  fs::create_directories(peerOut);
  ASSERT_TRUE(sh(peerCommand(c, archive, peerOut)));
  const Tree theirs = treeOf(peerOut);
  for (const auto& entry : c.tree) {
    const auto it = theirs.find(entry.first);
    ASSERT_NE(it, theirs.end()) << c.peer << " has no " << entry.first;
    EXPECT_TRUE(it->second == entry.second) << entry.first;
  }
}

// Item results: 0 extracted; ZIPRES_FLATE a method not undone;
// ZIPRES_CORRUPT a name that cannot be decoded; ZIPRES_UNSAFE_LINK a link
// leading out.
INSTANTIATE_TEST_SUITE_P(
    Peers, Shapes,
    ::testing::Values(
        ShapeCase{"7z-BZip2", {"7z"}, 0, 0, sevenZipItems(), plainTree(), "7z"},
        ShapeCase{"7z-LZMA", {"7z"}, 0, 0, sevenZipItems(), plainTree(), "7z"},
        ShapeCase{"7z-XZ", {"7z"}, 0, 0, sevenZipItems(), plainTree(), "7z"},
        ShapeCase{"python-bzip2", {}, 0, 0, plainItems(), plainTree(), "python"},
        ShapeCase{"python-lzma", {}, 0, 0, plainItems(), plainTree(), "python"},
        // Made with the zstd and xz commands; 7-Zip reads both.
        ShapeCase{"zstd", {"zstd", "7z"}, 0, 0, plainItems(), plainTree(), "7z"},
        ShapeCase{"xz", {"xz", "7z"}, 0, 0, plainItems(), plainTree(), "7z"},
        // PPMd and Deflate64 items fail alone; the rest extracts.
        ShapeCase{"mixed-methods",
                  {"7z"},
                  0,
                  0,
                  {{"text.txt", ZIPRES_FLATE}, {"data.bin", ZIPRES_FLATE}, {"sub", 0}, {"sub/empty.txt", 0}},
                  {{"sub", kFolder}, {"sub/empty.txt", ""}},
                  "7z"},
        ShapeCase{"python-utf8",
                  {},
                  0,
                  0,
                  {{"中文/文件.txt", 0}, {"café.txt", 0}},
                  {{"中文", kFolder}, {"中文/文件.txt", "你好"}, {"café.txt", "cafe"}},
                  "python"},
        ShapeCase{"cp437-names",
                  {},
                  0,
                  0,
                  {{"café.txt", 0}, {"Ω─box.txt", 0}},
                  {{"café.txt", "one"}, {"Ω─box.txt", "two"}},
                  "python"},
        // Valid UTF-8 without the flag reads as UTF-8 (Python shows the
        // code page 437 reading, Σ╕¡µûç.txt).
        ShapeCase{"utf8-no-flag", {}, 0, 0, {{"中文.txt", 0}}, {{"中文.txt", "zh"}}, ""},
        ShapeCase{"gbk-names",
                  {},
                  936,
                  0,
                  {{"中文目录", 0}, {"中文目录/文件.txt", 0}},
                  {{"中文目录", kFolder}, {"中文目录/文件.txt", "\xc4\xda\xc8\xdd"}},
                  "python"},
        // The block whose CRC-32 matches names the item; a stale one is
        // ignored and the stored name read in code page 437.
        ShapeCase{"unicode-path",
                  {},
                  0,
                  0,
                  {{"naïve.txt", 0}, {"résumé.txt", 0}},
                  {{"naïve.txt", "np"}, {"résumé.txt", "cv"}},
                  "python"},
        ShapeCase{"bad-utf8-flag", {}, 0, 0, {{"ok.txt", 0}, {"", ZIPRES_CORRUPT}}, {{"ok.txt", "ok"}}, ""},
        ShapeCase{"links",
                  {"zip", "unzip"},
                  0,
                  0,
                  {{"dir", 0},
                   {"dir/climbs-after-name", ZIPRES_UNSAFE_LINK},
                   {"dir/inside", 0},
                   {"dir/sub", 0},
                   {"dir/sub/up-inside", 0},
                   {"dir/sub/escapes", ZIPRES_UNSAFE_LINK},
                   {"dir/target.txt", 0},
                   {"dir/absolute", ZIPRES_UNSAFE_LINK}},
                  {{"dir", kFolder},
                   {"dir/inside", "-> target.txt"},
                   {"dir/sub", kFolder},
                   {"dir/sub/up-inside", "-> ../target.txt"},
                   {"dir/target.txt", "target\n"}},
                  "unzip"},
        // Python extracts all three items of both; unzip -t reports the error.
        ShapeCase{"count-short", {}, 0, ZIPRES_CORRUPT, {}, {}, ""},
        // A count the directory's size cannot hold is an end record at fault.
        ShapeCase{"count-long", {}, 0, ZIPRES_OPEN_FILE, {}, {}, ""}),
    [](const ::testing::TestParamInfo<ShapeCase>& i) {
      std::string s = i.param.shape;
      for (char& ch : s) {
        if (ch == '-') ch = '_';
      }
      return s;
    });

}  // namespace
