// Text helpers of the zel tool: UTF-8 <-> UTF-16 through the public
// conversions of the common tools.
#include <memory>

#include <zelUtil/common/ZELCommonTool.h>

#include "cliutil.h"

namespace zelcli {

U16 toUtf16(const std::string& utf8) {
  std::unique_ptr<unsigned short[]> buf(zel::ZELCommonTool::UTF8ToWCHAR(utf8.c_str()));
  return U16(buf.get());
}

std::string toUtf8(const unsigned short* utf16) {
  std::unique_ptr<char[]> buf(zel::ZELCommonTool::WCHAR2UTF8(utf16));
  return std::string(buf.get());
}

U16 pathToUtf16(const std::string& path) {
  std::unique_ptr<unsigned short[]> buf(zel::ZELCommonTool::PathToWCHAR(path.c_str()));
  return U16(buf.get());
}

bool pathFromUtf16(const unsigned short* utf16, std::string* path) {
  std::unique_ptr<char[]> buf(zel::ZELCommonTool::WCHAR2Path(utf16));
  if (!buf) return false;
  *path = buf.get();
  return true;
}

}  // namespace zelcli
