// Files and file handles for the library's families: the stand-in for the
// system's file calls.
//
// A file is a POSIX file descriptor. Callers of the public API pass it as a
// void* handle, (void*)(intptr_t)fd, with (void*)-1 as the invalid handle;
// fdFromHandle and handleFromFd convert. Paths are UTF-8 (utf.h converts the
// library's UTF-16 names). Reads and writes retry interrupted calls; no
// function here ever throws or prints.
#ifndef ZELUTIL_PLATFORM_FILE_H
#define ZELUTIL_PLATFORM_FILE_H

#include <cstddef>
#include <cstdint>
#include <string>

#include "platform/filetime.h"

namespace zel {
namespace platform {

constexpr int kInvalidFd = -1;

// (void*)-1 and null both give kInvalidFd; so does a value outside int.
int fdFromHandle(void* handle);
void* handleFromFd(int fd);

// Opens an existing file for reading. Takes a shared advisory lock, so a file
// held exclusively (see createFile) cannot be opened this way. Returns
// kInvalidFd on failure (missing, a directory, locked, no access).
int openForRead(const std::string& path);

// Creates a file for writing, or truncates an existing one, and holds it
// exclusively (an advisory lock taken before truncation, so a file another
// holder has locked is left untouched and the call fails). readOnly gives the
// new file no write permission (an existing file keeps its mode). Returns
// kInvalidFd on failure.
int createFile(const std::string& path, bool readOnly = false);

void closeFile(int fd);

// One read of at most n bytes: the count read, 0 at the end, -1 on error.
long long readFile(int fd, void* buf, std::size_t n);

// Writes all n bytes unless the system refuses; returns the count written
// (less than n after a failure, never negative).
std::size_t writeFile(int fd, const void* buf, std::size_t n);

enum class SeekFrom { Begin, Current, End };
// Moves the file position; returns the new position, or -1 on failure
// (a pipe, a socket, a terminal, a negative result).
std::int64_t seekFile(int fd, std::int64_t offset, SeekFrom from);
// Current position, or -1 for an unseekable descriptor.
std::int64_t tellFile(int fd);
// True when the descriptor can be repositioned (lseek to the current
// position succeeds).
bool isSeekable(int fd);
// True when writes land where the position says: seekable and not opened
// for appending (an append-mode descriptor writes at the end whatever the
// position, so a header cannot be rewritten in place).
bool canWriteInPlace(int fd);
// Size in bytes of what the descriptor refers to, or -1 when fstat fails.
std::int64_t fileSize(int fd);

// Windows attribute bits as the library stores them.
constexpr std::uint32_t kAttrReadOnly = 0x01;
constexpr std::uint32_t kAttrHidden = 0x02;
constexpr std::uint32_t kAttrSystem = 0x04;
constexpr std::uint32_t kAttrDirectory = 0x10;
constexpr std::uint32_t kAttrArchive = 0x20;
constexpr std::uint32_t kAttrNormal = 0x80;

struct FileInfo {
  std::uint32_t attributes = 0;  // kAttr* bits
  FileTime creationTime = 0;     // UTC; birth time where kept, else modification
  FileTime accessTime = 0;       // UTC
  FileTime writeTime = 0;        // UTC
  std::uint64_t size = 0;
  bool directory = false;
  bool regular = false;
  bool ownerExecute = false;  // owner-execute permission bit
  std::uint32_t unixMode = 0;  // type and permission bits as the system keeps them (st_mode)
};

// Attributes and times of an open descriptor. Read-only when the owner
// cannot write; directory; archive for regular files; hidden when name (the
// file's path or base name, may be empty) has a base name beginning with '.'.
// Returns false when fstat fails.
bool getFileInfo(int fd, const std::string& name, FileInfo& info);

// Sets the access and modification times of an open file (the creation time
// cannot be set here and is ignored). Returns false on failure.
bool setFileTimes(int fd, FileTime creation, FileTime access, FileTime write);

// True when the file behind fd, of the given size, is an executable image:
// an MZ image with a PE/NE/LE/MZ signature at its header offset, or an ELF
// image. The position is moved back to the start afterwards.
bool isExecutableImage(int fd, std::uint64_t size);

// An anonymous shared read-write mapping of exactly n bytes (n > 0), zero
// filled; null on failure. Released with unmapShared and the same n.
void* mapShared(std::size_t n);
void unmapShared(void* p, std::size_t n);

}  // namespace platform
}  // namespace zel

#endif  // ZELUTIL_PLATFORM_FILE_H
