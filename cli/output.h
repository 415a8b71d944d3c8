// A command's named output file (conv -o, the archive of zip create, exports,
// ini set, ...), written by the one rule of os/target.h: a regular file (or
// a new one) is written beside and renamed into place whole, keeping the old
// file's mode and owner; a device, FIFO or socket is written through; a link
// is followed to its target; a folder is refused.
//
// Until it is committed, a temporary file is removed when the OutputFile
// goes away, and by an interrupt (SIGINT, SIGTERM, SIGHUP; os/interrupt.h).
#ifndef ZEL_CLI_OUTPUT_H
#define ZEL_CLI_OUTPUT_H

#include <cstdio>
#include <string>

namespace zelcli {

class OutputFile {
 public:
  OutputFile() = default;
  OutputFile(const OutputFile&) = delete;
  OutputFile& operator=(const OutputFile&) = delete;
  ~OutputFile();

  // Opens the output for path. False with error() set ("cannot write PATH:
  // why"); nothing at path has changed then.
  bool open(const std::string& path);

  // The descriptor to write to; the OutputFile keeps it (closed by commit or
  // discard).
  int fd() const { return fd_; }
  // A stdio stream over the descriptor, made on first use and kept by the
  // OutputFile (flushed and closed by commit); null when it cannot be made.
  std::FILE* stream();
  // True when the data goes straight into the node at the path (a device or
  // a FIFO): nothing is put in place afterwards, and what was written stays
  // written whatever happens next.
  bool through() const { return through_; }
  // The temporary file being written, empty when written through.
  const std::string& temporary() const { return temp_; }

  // Closes the descriptor and puts the output in place. False with error()
  // set; the old file is untouched then.
  bool commit();
  // Closes the descriptor and removes the temporary file, leaving the old
  // file as it was.
  void discard();

  const std::string& error() const { return error_; }

 private:
  bool fail(const std::string& what, int err);

  std::string path_;     // as the user named it, for messages
  std::string target_;   // the node written: links followed
  std::string temp_;
  int fd_ = -1;
  int ticket_ = -1;  // of temp_ among the files an interrupt removes
  bool through_ = false;
  std::FILE* stream_ = nullptr;  // over fd_ when made
  std::string error_;
};

}  // namespace zelcli

#endif  // ZEL_CLI_OUTPUT_H
