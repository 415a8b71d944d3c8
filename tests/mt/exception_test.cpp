// The exception hierarchy: names, print formats, copies and rethrowing.
#include <zelUtil/mt/ZELException.h>

#include <cerrno>
#include <memory>
#include <sstream>
#include <string>

#include <gtest/gtest.h>

#include "support/platform.h"

namespace zel {
namespace mt {
namespace {

// Renders e through operator<<, so the tests can compare the exact print format.
std::string printed(const ZELException& e) {
  std::ostringstream out;
  out << e;
  return out.str();
}

// Each class is checked for its name, its print as "name:file:line", its what() and its clone; the
// three base classes give bare names, the thread classes names qualified by namespace.
TEST(Exception, NamesOfEveryClass) {
  const std::exception plain;
  const struct {
    std::unique_ptr<ZELException> e;
    const char* name;
  } cases[] = {
      {std::make_unique<ZELException>("f.cpp", 1), "ZELException"},
      {std::make_unique<ZELNullHandleException>("f.cpp", 1), "ZELNullHandleException"},
      {std::make_unique<ZELIllegalArgumentException>("f.cpp", 1), "ZELIllegalArgumentException"},
      {std::make_unique<ZELThreadSyscallException>("f.cpp", 1, 0), "zel::mt::ZELThreadSyscallException"},
      {std::make_unique<ZELThreadLockedException>("f.cpp", 1), "zel::mt::ZELThreadLockedException"},
      {std::make_unique<ZELThreadStartedException>("f.cpp", 1), "zel::mt::ZELThreadStartedException"},
      {std::make_unique<ZELThreadNotStartedException>("f.cpp", 1), "zel::mt::ZELThreadNotStartedException"},
      {std::make_unique<ZELBadThreadControlException>("f.cpp", 1), "zel::mt::ZELBadThreadControlException"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.e->getName(), c.name);
    // print goes through the dynamic class's name.
    EXPECT_EQ(printed(*c.e), std::string(c.name) + ":f.cpp:1");
    // what() gives the same text as a default-built std::exception, so neither the name nor the
    // position shows there.
    EXPECT_STREQ(c.e->what(), plain.what());
    std::unique_ptr<ZELException> copy(c.e->clone());
    EXPECT_EQ(copy->getName(), c.name);
    EXPECT_STREQ(copy->getFile(), "f.cpp");
    EXPECT_EQ(copy->getLine(), 1);
  }
}

// print writes nothing at all when the file is null or the line is zero or negative.
TEST(Exception, PrintsNothingWithoutAPosition) {
  EXPECT_EQ(printed(ZELException()), "");
  EXPECT_EQ(printed(ZELThreadStartedException("f.cpp", 0)), "");
  EXPECT_EQ(printed(ZELThreadStartedException("f.cpp", -3)), "");
  EXPECT_EQ(printed(ZELThreadStartedException(nullptr, 12)), "");
  EXPECT_EQ(printed(ZELThreadStartedException("src/x.cpp", 42)),
            "zel::mt::ZELThreadStartedException:src/x.cpp:42");
}

// The line is decimal whatever base or sign flags a caller left on the stream
// (standard error is shared by the whole process).
TEST(Exception, LineIsDecimalOnAnyStream) {
  std::ostringstream out;
  // Without this, 42 would print as +0x2a here; the test expects plain 42.
  out << std::hex << std::showbase << std::showpos << ZELThreadStartedException("f.cpp", 42);
  EXPECT_EQ(out.str(), "zel::mt::ZELThreadStartedException:f.cpp:42");
}

// text is head followed by the system's text for zeltest::kErrDenied.
void expectSystemText(const std::string& text, const std::string& head) {
  // The text must begin with head, and the system's text must come after it.
  EXPECT_EQ(text.substr(0, head.size()), head);
  // wine says "Access denied.", Windows "Access is denied.".
  EXPECT_NE(text.find(zeltest::kErrDeniedText, head.size()), std::string::npos) << text;
#ifndef _WIN32
  // Outside Windows the system's text must follow head exactly, with nothing added.
  EXPECT_EQ(text, head + zeltest::kErrDeniedText);
#endif
}

TEST(Exception, SyscallPrintAddsTheSystemText) {
  // Code 0 prints no error part, only the name and position.
  EXPECT_EQ(printed(ZELThreadSyscallException("a.cpp", 7, 0)),
            "zel::mt::ZELThreadSyscallException:a.cpp:7");
  expectSystemText(printed(ZELThreadSyscallException("a.cpp", 7, zeltest::kErrDenied)),
                   "zel::mt::ZELThreadSyscallException:a.cpp:7:\nthread syscall exception: ");
  // Without a position the error part still follows.
  expectSystemText(printed(ZELThreadSyscallException(nullptr, 0, zeltest::kErrDenied)),
                   ":\nthread syscall exception: ");
  // A code the system has no text for.
  EXPECT_EQ(printed(ZELThreadSyscallException(nullptr, 0, 987654)),
            ":\nthread syscall exception: unknown thread error");
}

TEST(Exception, ClonesKeepTheirOwnFields) {
  // The clone keeps its dynamic type and the error code EAGAIN, and prints the same as the
  // original.
  const ZELThreadSyscallException sys("a.cpp", 3, EAGAIN);
  std::unique_ptr<ZELException> sysCopy(sys.clone());
  ASSERT_NE(dynamic_cast<ZELThreadSyscallException*>(sysCopy.get()), nullptr);
  EXPECT_EQ(static_cast<ZELThreadSyscallException&>(*sysCopy).error(), EAGAIN);
  EXPECT_EQ(printed(*sysCopy), printed(sys));

  const ZELIllegalArgumentException arg("b.cpp", 4, "the reason");
  std::unique_ptr<ZELException> argCopy(arg.clone());
  ASSERT_NE(dynamic_cast<ZELIllegalArgumentException*>(argCopy.get()), nullptr);
  EXPECT_EQ(argCopy->getName(), "ZELIllegalArgumentException");
  // The reason is never printed; assignment takes the position with it.
  ZELIllegalArgumentException assigned("c.cpp", 9);
  // Assignment replaces c.cpp:9 with arg's b.cpp:4.
  assigned = arg;
  EXPECT_EQ(printed(assigned), "ZELIllegalArgumentException:b.cpp:4");
}

// ZELThrow on the root class throws a pointer to the object itself, so only the pointer handler
// matches, with the address of root; subclasses throw a copy of their own type by value.
TEST(Exception, RootRethrowsAPointerSubclassesACopy) {
  const ZELException root("r.cpp", 1);
  bool byReference = false;
  bool byPointer = false;
  try {
    try {
      root.ZELThrow();
    } catch (const ZELException&) {
      byReference = true;
    }
  } catch (const ZELException* p) {
    byPointer = (p == &root);
  }
  EXPECT_FALSE(byReference);
  EXPECT_TRUE(byPointer);

  const ZELThreadLockedException locked("l.cpp", 2);
  try {
    locked.ZELThrow();
    FAIL() << "ZELThrow returned";
  } catch (const ZELThreadLockedException& e) {
    // A different address shows that a copy was thrown, not the object itself.
    EXPECT_NE(&e, &locked);
    EXPECT_EQ(printed(e), "zel::mt::ZELThreadLockedException:l.cpp:2");
  }
  // The thrown copy can be caught as its bases too.
  EXPECT_THROW(locked.ZELThrow(), ZELException);
  EXPECT_THROW(locked.ZELThrow(), std::exception);
  EXPECT_THROW(ZELThreadSyscallException("s.cpp", 1, 5).ZELThrow(), ZELThreadSyscallException);
}

}  // namespace
}  // namespace mt
}  // namespace zel
