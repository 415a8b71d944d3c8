// The exception hierarchy of zel::mt; see <zelUtil/mt/ZELException.h>.
#include <zelUtil/mt/ZELException.h>

#include "os/syserror.h"

namespace zel {
namespace mt {

// ---- ZELException -------------------------------------------------------

const std::string ZELException::name_("ZELException");

// Leaves the position empty, so print() writes nothing for an exception made this way.
ZELException::ZELException() : std::exception(), file_(nullptr), line_(0) {}

// Keeps the file pointer as given rather than a copy of the text; the callers shown pass __FILE__,
// a literal that lasts for the whole program.
ZELException::ZELException(const char* file, int line) : std::exception(), file_(file), line_(line) {}

ZELException::ZELException(const ZELException& other)
    : std::exception(other), file_(other.file_), line_(other.line_) {}

// Only the position is copied: the name is a static of the class and is never stored per object.
ZELException& ZELException::operator=(const ZELException& other) {
  std::exception::operator=(other);
  file_ = other.file_;
  line_ = other.line_;
  return *this;
}

ZELException::~ZELException() {}

// Returns a copy of the static name; print() writes whatever this call returns as the leading
// part.
std::string ZELException::getName() const { return name_; }

// The line goes out as decimal text of its own, so base and sign flags that
// some other writer left on the stream cannot change it.
void ZELException::print(std::ostream& out) const {
  if (file_ == nullptr || line_ <= 0) return;
  out << getName() << ':' << file_ << ':' << std::to_string(line_);
}

// The copy is made with new and belongs to the caller, who must delete it.
ZELException* ZELException::clone() const { return new ZELException(*this); }

// The root alone throws a pointer to itself rather than a copy: handlers for
// const ZELException* see it, handlers for const ZELException& do not.
void ZELException::ZELThrow() const { throw this; }

const char* ZELException::getFile() const { return file_; }

int ZELException::getLine() const { return line_; }

// Writes exactly what print() writes and returns the stream, so writes can be chained.
std::ostream& operator<<(std::ostream& out, const ZELException& e) {
  e.print(out);
  return out;
}

// ---- the subclasses without fields of their own -------------------------

#define ZEL_PLAIN_EXCEPTION(Class, Name)                                           \
  const char* const Class::name_ = Name;                                           \
  Class::Class(const char* file, int line) : ZELException(file, line) {}          \
  Class::Class(const Class& other) : ZELException(other) {}                       \
  Class& Class::operator=(const Class& other) {                                   \
    ZELException::operator=(other);                                                \
    return *this;                                                                  \
  }                                                                                \
  Class::~Class() {}                                                               \
  std::string Class::getName() const { return name_; }                             \
  ZELException* Class::clone() const { return new Class(*this); }                  \
  void Class::ZELThrow() const { throw *this; }

// Each expansion defines the name, the constructors, clone() and a ZELThrow() that throws a copy
// by value. The first name has no "zel::mt::" prefix and the others do.
ZEL_PLAIN_EXCEPTION(ZELNullHandleException, "ZELNullHandleException")
ZEL_PLAIN_EXCEPTION(ZELThreadLockedException, "zel::mt::ZELThreadLockedException")
ZEL_PLAIN_EXCEPTION(ZELThreadStartedException, "zel::mt::ZELThreadStartedException")
ZEL_PLAIN_EXCEPTION(ZELThreadNotStartedException, "zel::mt::ZELThreadNotStartedException")
ZEL_PLAIN_EXCEPTION(ZELBadThreadControlException, "zel::mt::ZELBadThreadControlException")

#undef ZEL_PLAIN_EXCEPTION

// ---- ZELIllegalArgumentException ----------------------------------------

const char* const ZELIllegalArgumentException::name_ = "ZELIllegalArgumentException";

// The reason is left empty here; only the three-argument form carries one.
ZELIllegalArgumentException::ZELIllegalArgumentException(const char* file, int line)
    : ZELException(file, line), reason_() {}

ZELIllegalArgumentException::ZELIllegalArgumentException(const char* file, int line,
                                                         const std::string& reason)
    : ZELException(file, line), reason_(reason) {}

ZELIllegalArgumentException::ZELIllegalArgumentException(const ZELIllegalArgumentException& other)
    : ZELException(other), reason_(other.reason_) {}

// The base part goes first so the position and the reason are copied in the same order as in the
// copy constructor.
ZELIllegalArgumentException& ZELIllegalArgumentException::operator=(
    const ZELIllegalArgumentException& other) {
  ZELException::operator=(other);
  reason_ = other.reason_;
  return *this;
}

ZELIllegalArgumentException::~ZELIllegalArgumentException() {}

std::string ZELIllegalArgumentException::getName() const { return name_; }

ZELException* ZELIllegalArgumentException::clone() const {
  return new ZELIllegalArgumentException(*this);
}

// Throwing by value lets handlers for this class, or for ZELException by reference, catch it,
// unlike the root's pointer throw.
void ZELIllegalArgumentException::ZELThrow() const { throw *this; }

// ---- ZELThreadSyscallException ------------------------------------------

const char* const ZELThreadSyscallException::name_ = "zel::mt::ZELThreadSyscallException";

// error is a system error code; 0 means none, which ZELMutex passes when it reports an abandoned
// lock.
ZELThreadSyscallException::ZELThreadSyscallException(const char* file, int line, int error)
    : ZELException(file, line), error_(error) {}

ZELThreadSyscallException::ZELThreadSyscallException(const ZELThreadSyscallException& other)
    : ZELException(other), error_(other.error_) {}

ZELThreadSyscallException& ZELThreadSyscallException::operator=(
    const ZELThreadSyscallException& other) {
  ZELException::operator=(other);
  error_ = other.error_;
  return *this;
}

ZELThreadSyscallException::~ZELThreadSyscallException() {}

std::string ZELThreadSyscallException::getName() const { return name_; }

// The error part follows whatever the root printed, even nothing, so an
// exception without a position starts with ":" and a line end.
void ZELThreadSyscallException::print(std::ostream& out) const {
  ZELException::print(out);
  if (error_ == 0) return;
  out << ":\nthread syscall exception: ";
  const std::string text = os::errorText(error_);
  // A code the system has no text for still yields a readable message.
  if (text.empty()) {
    out << "unknown thread error";
  } else {
    out << text;
  }
}

// The copy keeps the error code along with the position.
ZELException* ZELThreadSyscallException::clone() const {
  return new ZELThreadSyscallException(*this);
}

void ZELThreadSyscallException::ZELThrow() const { throw *this; }

int ZELThreadSyscallException::error() const { return error_; }

}  // namespace mt
}  // namespace zel
