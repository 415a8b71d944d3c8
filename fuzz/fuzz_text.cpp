// Fuzz target over the text-handling entry points that take outside bytes:
// GBK <-> UTF-8 <-> UTF-16 conversion, pinyin of arbitrary GBK bytes, the
// RFC 1123 date parser and the INI reader (on a file holding the input).
//
// Invariants checked beyond "no crash, no overrun": every conversion returns a
// terminated buffer, well-formed GBK text survives GBK -> UTF-8 -> GBK
// unchanged, GetHzPy never reports more than 6 characters, and the word-aware
// pinyin fills a small buffer with the start of what a large one receives.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include <unistd.h>

#include <zelUtil/common/ZELCommonTool.h>
#include <zelUtil/py/PYSupport.h>
#include <zelUtil/py/PYWords.h>

#include "common/text/codepage.h"
#include "common/ini/profile.h"
#include "common/text/utf.h"

namespace {

using zel::ZELCommonTool;

const zel::text::U16String& scratchIniPath() {
  static const zel::text::U16String path = [] {
    static char name[] = "/tmp/zel-fuzz-ini-XXXXXX";
    const int fd = ::mkstemp(name);
    if (fd >= 0) ::close(fd);
    std::atexit([] { ::unlink(name); });
    return zel::text::utf8ToUtf16(std::string(name));
  }();
  return path;
}

void checkConversions(const std::string& text) {
  std::unique_ptr<char[]> utf8(ZELCommonTool::AnsiToUTF8(text.c_str()));
  std::unique_ptr<char[]> back(ZELCommonTool::UTF8ToAnsi(utf8.get()));
  std::unique_ptr<unsigned short[]> wide(ZELCommonTool::String2WCHAR(text));
  std::unique_ptr<char[]> narrow(ZELCommonTool::WCHAR2String(wide.get()));
  std::unique_ptr<unsigned short[]> wide8(ZELCommonTool::UTF8ToWCHAR(text.c_str()));
  std::unique_ptr<char[]> utf8again(ZELCommonTool::WCHAR2UTF8(wide8.get()));
  // The text up to its first zero byte is what the conversions see.
  const std::string upToZero(text.c_str());
  if (zel::text::isValidGbk(upToZero.data(), upToZero.size())) {
    if (upToZero != back.get() || upToZero != narrow.get()) std::abort();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  checkConversions(text);

  char out[8];
  for (std::size_t i = 0; i + 1 < size; ++i) {
    if (zel::py::PYSupport::GetHzPy(out, text.c_str() + i) > 6) std::abort();
  }
  zel::py::PYSupport::GetFullPy(text, "-");
  zel::py::PYSupport::GetPyHead(text, nullptr);
  using zel::py::PYWords;
  for (const unsigned options : {0u, PYWords::kUtf8 | PYWords::kKeepText,
                                 PYWords::kUtf8 | PYWords::kAllReadings | PYWords::kInitials}) {
    char small[16];
    const std::size_t n = PYWords::Convert(small, sizeof small, text.data(), size, "-", options);
    std::string whole(n + 1, 'x');
    if (PYWords::Convert(&whole[0], n + 1, text.data(), size, "-", options) != n || whole[n] != 0 ||
        std::memcmp(small, whole.data(), std::min<std::size_t>(n, sizeof small - 1)) != 0) {
      std::abort();
    }
  }

  try {
    ZELCommonTool::GmtTime2Time(text);
  } catch (const zel::ZELTimeException&) {
    // A date the local conversions cannot represent: the documented failure.
  }

  // The INI reader on a file holding the input, in every encoding it detects.
  const auto& path = scratchIniPath();
  const std::string utf8Path = zel::text::utf16ToUtf8(path.data(), path.size());
  if (std::FILE* f = std::fopen(utf8Path.c_str(), "wb")) {
    std::fwrite(data, 1, size, f);
    std::fclose(f);
    const unsigned short section[] = {'s', 0}, key[] = {'k', 0};
    unsigned short value[255];
    zel::ini::profileReadString(section, key, nullptr, value, 255, path.c_str());
    zel::ini::profileReadString(nullptr, nullptr, nullptr, value, 255, path.c_str());
    zel::ini::profileReadString(section, nullptr, nullptr, value, 255, path.c_str());
    zel::ini::profileReadInt(section, key, -1, path.c_str());
  }
  return 0;
}
