// The umbrella header compiles alone and the shared library exports what it declares.
#include <zelUtil/zelUtil.h>

#include <gtest/gtest.h>

TEST(Api, ZipFormatterIsExported) {
  char buf[64];
  EXPECT_EQ(FormatZipMessageZ(ZIPRES_SUCCESS, buf, sizeof buf), 7u);
  EXPECT_STREQ(buf, "Success");
}
