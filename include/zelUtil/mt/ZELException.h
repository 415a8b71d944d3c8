// The exceptions of the threading family (zel::mt).
//
// Every misuse and every failed system call in zel::mt is thrown as one of
// these classes. Each exception carries the source file and line of the
// statement that raised it, can name its own class, print itself to a narrow
// stream, copy itself onto the heap (clone) and throw itself again (ZELThrow).
// The file pointer is not owned: raise sites pass __FILE__, static text that
// every copy may share.
#ifndef ZELUTIL_MT_ZELEXCEPTION_H
#define ZELUTIL_MT_ZELEXCEPTION_H

#include <exception>
#include <ostream>
#include <string>

#include <zelUtil/zelExport.h>

namespace zel {
namespace mt {

// The root. print() writes "name:file:line", or nothing at all when the
// exception has no file or a line of 0 or below. ZELThrow() of the root itself
// throws a pointer to this object, typed const ZELException*; every subclass
// throws a copy of itself by value instead.
class ZEL_API ZELException : public std::exception {
 public:
  ZELException();
  ZELException(const char* file, int line);
  ZELException(const ZELException& other);
  ZELException& operator=(const ZELException& other);
  virtual ~ZELException();

  virtual std::string getName() const;
  virtual void print(std::ostream& out) const;
  virtual ZELException* clone() const;
  virtual void ZELThrow() const;

  const char* getFile() const;
  int getLine() const;

 private:
  const char* file_;
  int line_;
  static const std::string name_;
};

// Dereferencing an empty ZELHandle.
class ZEL_API ZELNullHandleException : public ZELException {
 public:
  ZELNullHandleException(const char* file, int line);
  ZELNullHandleException(const ZELNullHandleException& other);
  ZELNullHandleException& operator=(const ZELNullHandleException& other);
  ~ZELNullHandleException() override;

  std::string getName() const override;
  ZELException* clone() const override;
  void ZELThrow() const override;

 private:
  static const char* const name_;
};

// Offered to callers for their own argument checks; the reason is kept and
// copied but never printed.
class ZEL_API ZELIllegalArgumentException : public ZELException {
 public:
  ZELIllegalArgumentException(const char* file, int line);
  ZELIllegalArgumentException(const char* file, int line, const std::string& reason);
  ZELIllegalArgumentException(const ZELIllegalArgumentException& other);
  ZELIllegalArgumentException& operator=(const ZELIllegalArgumentException& other);
  ~ZELIllegalArgumentException() override;

  std::string getName() const override;
  ZELException* clone() const override;
  void ZELThrow() const override;

 private:
  std::string reason_;
  static const char* const name_;
};

// A failed system call, with the system's error code (0 when the failure has
// none). print() adds ":\nthread syscall exception: " and the system's text for
// a non-zero code, or "unknown thread error" when the system has no text.
class ZEL_API ZELThreadSyscallException : public ZELException {
 public:
  ZELThreadSyscallException(const char* file, int line, int error);
  ZELThreadSyscallException(const ZELThreadSyscallException& other);
  ZELThreadSyscallException& operator=(const ZELThreadSyscallException& other);
  ~ZELThreadSyscallException() override;

  std::string getName() const override;
  void print(std::ostream& out) const override;
  ZELException* clone() const override;
  void ZELThrow() const override;

  int error() const;

 private:
  int error_;
  static const char* const name_;
};

// tryLock() on a ZELMutex that the calling thread holds exactly once.
class ZEL_API ZELThreadLockedException : public ZELException {
 public:
  ZELThreadLockedException(const char* file, int line);
  ZELThreadLockedException(const ZELThreadLockedException& other);
  ZELThreadLockedException& operator=(const ZELThreadLockedException& other);
  ~ZELThreadLockedException() override;

  std::string getName() const override;
  ZELException* clone() const override;
  void ZELThrow() const override;

 private:
  static const char* const name_;
};

// Starting a thread object that was started before.
class ZEL_API ZELThreadStartedException : public ZELException {
 public:
  ZELThreadStartedException(const char* file, int line);
  ZELThreadStartedException(const ZELThreadStartedException& other);
  ZELThreadStartedException& operator=(const ZELThreadStartedException& other);
  ~ZELThreadStartedException() override;

  std::string getName() const override;
  ZELException* clone() const override;
  void ZELThrow() const override;

 private:
  static const char* const name_;
};

// Asking a thread object that was never started for its control.
class ZEL_API ZELThreadNotStartedException : public ZELException {
 public:
  ZELThreadNotStartedException(const char* file, int line);
  ZELThreadNotStartedException(const ZELThreadNotStartedException& other);
  ZELThreadNotStartedException& operator=(const ZELThreadNotStartedException& other);
  ~ZELThreadNotStartedException() override;

  std::string getName() const override;
  ZELException* clone() const override;
  void ZELThrow() const override;

 private:
  static const char* const name_;
};

// join() or detach() through a control that holds no thread handle.
class ZEL_API ZELBadThreadControlException : public ZELException {
 public:
  ZELBadThreadControlException(const char* file, int line);
  ZELBadThreadControlException(const ZELBadThreadControlException& other);
  ZELBadThreadControlException& operator=(const ZELBadThreadControlException& other);
  ~ZELBadThreadControlException() override;

  std::string getName() const override;
  ZELException* clone() const override;
  void ZELThrow() const override;

 private:
  static const char* const name_;
};

// Writes e.print(out) and returns out.
ZEL_API std::ostream& operator<<(std::ostream& out, const ZELException& e);

}  // namespace mt
}  // namespace zel

#endif  // ZELUTIL_MT_ZELEXCEPTION_H
