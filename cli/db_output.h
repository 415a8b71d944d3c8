// How "zel db" prints the rows of a query: the shell's output modes, written
// row by row as the statement yields them, so memory stays flat however many
// rows a query returns.
#ifndef ZEL_CLI_DB_OUTPUT_H
#define ZEL_CLI_DB_OUTPUT_H

#include <zelUtil/dbaccess/SQLiteUtil.h>

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

namespace zelcli {

enum class OutputMode {
  kTable,  // aligned columns under a header and a rule
  kList,   // cells joined by '|', as the sqlite3 shell prints by default
  kCsv,    // RFC 4180: cells quoted where they hold ',', '"' or a line break
  kTsv,    // tab-separated; tab, line breaks and '\' escaped as \t \n \r \\ .
  kJson,   // one array per query, one object per row
};

struct OutputOptions {
  OutputMode mode = OutputMode::kList;
  bool header = false;
  std::string nullText;  // how SQL NULL shows (not in JSON, where it is null)
};

// A buffered writer on standard output. ok() turns false at the first failed
// write, and stays false.
class Output {
 public:
  Output();
  ~Output();
  Output(const Output&) = delete;
  Output& operator=(const Output&) = delete;

  std::string& buffer() { return buffer_; }
  // Writes the buffer out once it has grown past a few pages.
  void maybeFlush() {
    if (buffer_.size() >= kFlushAt) flush();
  }
  bool flush();
  bool ok() const { return ok_; }

 private:
  static constexpr size_t kFlushAt = 1 << 16;
  std::string buffer_;
  bool ok_ = true;
};

// Prints the rows of one statement as they come.
class RowPrinter {
 public:
  virtual ~RowPrinter() = default;
  // Called once before the first row with the statement's column names.
  virtual void begin(zel::dbaccess::SQLiteUtilExec& statement) = 0;
  // Called for each row the statement has just stepped to.
  virtual void row(zel::dbaccess::SQLiteUtilExec& statement) = 0;
  // Called after the last row, also when the statement failed midway: what
  // was printed stays printed, and the caller reports the failure.
  virtual void end() = 0;
};

std::unique_ptr<RowPrinter> makeRowPrinter(const OutputOptions& options, Output& out);

// The statement's column names (UTF-8).
std::vector<std::string> columnNames(zel::dbaccess::SQLiteUtilExec& statement);

}  // namespace zelcli

#endif  // ZEL_CLI_DB_OUTPUT_H
