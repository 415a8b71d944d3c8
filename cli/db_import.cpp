// CSV and TSV import for "zel db". The file is read in pieces and parsed by a
// small state machine, so a field may span pieces and lines (quoted line
// breaks) and memory holds one row at a time. Table and column names enter
// the SQL as quoted identifiers and values only as bound parameters.
#include "db_import.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <iostream>
#include <vector>

#include "cliutil.h"

namespace zelcli {

using zel::dbaccess::SQLiteUtilDB;
using zel::dbaccess::SQLiteUtilExec;

std::string quoteIdentifier(const std::string& name) {
  std::string out = "\"";
  for (char c : name) {
    if (c == '"') out += '"';
    out += c;
  }
  return out + '"';
}

namespace {

// Splits a byte stream into rows of fields. feed() may be called with any
// cut of the input; finish() ends the last row.
class RowReader {
 public:
  RowReader(bool tsv, std::string file) : tsv_(tsv), file_(std::move(file)) {}

  // Calls onRow(fields, line) for each complete row; stops early, returning
  // false, when onRow does.
  template <typename OnRow>
  bool feed(const char* data, size_t n, OnRow&& onRow) {
    for (size_t i = 0; i < n; ++i) {
      const char c = data[i];
      if (c == '\n') ++line_;
      if (tsv_) {
        if (!feedTsv(c, onRow)) return false;
        continue;
      }
      switch (state_) {
        case State::kQuoted:
          if (c == '"') {
            state_ = State::kQuoteInQuoted;
          } else {
            field_ += c;
          }
          break;
        case State::kQuoteInQuoted:
          if (c == '"') {  // a doubled quote stands for itself
            field_ += c;
            state_ = State::kQuoted;
            break;
          }
          if (c != ',' && c != '\n' && c != '\r') {
            // A quote that neither doubles nor closes the field: kept, with
            // the sqlite3 shell's warning, and the field stays quoted.
            std::cerr << file_ << ':' << line_ + 1 << ": unescaped \" character\n";
            field_ += '"';
            field_ += c;
            state_ = State::kQuoted;
            break;
          }
          state_ = State::kAfterQuoted;
          // fall through: the character after the closing quote
          [[fallthrough]];
        case State::kAfterQuoted:
        case State::kField:
        case State::kStart:
          if (c == ',') {
            endField();
          } else if (c == '\n') {
            if (!endRow(onRow)) return false;
          } else if (c == '"' && state_ == State::kStart) {
            state_ = State::kQuoted;
            quotedRow_ = true;
          } else if (c == '\r') {
            // dropped before a line break; kept inside quotes only
          } else {
            field_ += c;
            if (state_ == State::kStart) state_ = State::kField;
          }
          break;
      }
    }
    return true;
  }

  template <typename OnRow>
  bool finish(OnRow&& onRow) {
    if (state_ == State::kQuoted) {
      error_ = "a quoted field opened on line " + std::to_string(rowLine_) + " is never closed";
      return false;
    }
    if (state_ != State::kStart || !fields_.empty() || escape_) return endRow(onRow);
    return true;
  }

  const std::string& error() const { return error_; }

 private:
  enum class State { kStart, kField, kQuoted, kQuoteInQuoted, kAfterQuoted };

  template <typename OnRow>
  bool feedTsv(char c, OnRow& onRow) {
    if (escape_) {
      escape_ = false;
      field_ += c == 't' ? '\t' : c == 'n' ? '\n' : c == 'r' ? '\r' : c;
    } else if (c == '\\') {
      escape_ = true;
    } else if (c == '\t') {
      endField();
    } else if (c == '\n') {
      return endRow(onRow);
    } else if (c != '\r') {
      field_ += c;
    }
    state_ = State::kField;
    return true;
  }

  void endField() {
    fields_.push_back(std::move(field_));
    field_.clear();
    state_ = State::kStart;
  }

  template <typename OnRow>
  bool endRow(OnRow& onRow) {
    endField();
    // A blank line is no row.
    const bool blank = fields_.size() == 1 && fields_[0].empty() && !quotedRow_;
    const bool ok = blank || onRow(fields_, rowLine_);
    fields_.clear();
    quotedRow_ = false;
    rowLine_ = line_ + 1;
    return ok;
  }

  const bool tsv_;
  const std::string file_;  // for warnings
  State state_ = State::kStart;
  bool escape_ = false;
  bool quotedRow_ = false;
  std::string field_;
  std::vector<std::string> fields_;
  size_t line_ = 0;     // line breaks read so far
  size_t rowLine_ = 1;  // the line the current row starts on
  std::string error_;
};

}  // namespace

bool importFile(SQLiteUtilDB& db, const std::string& file, const std::string& table, bool tsv) {
  const bool fromStdin = file == "-";
  std::FILE* in = fromStdin ? stdin : openInput(file);
  if (in == nullptr) {
    std::cerr << "zel db: cannot open " << file << ": " << std::strerror(errno) << '\n';
    return false;
  }
  struct Closer {
    std::FILE* f;
    bool own;
    ~Closer() {
      if (own) std::fclose(f);
    }
  } closer{in, !fromStdin};
  const std::string where = fromStdin ? std::string("standard input") : file;
  if (table.empty() || table.find('\0') != std::string::npos) {
    std::cerr << "zel db: not a table name: '" << table << "'\n";
    return false;
  }

  if (db.executeUTF8("BEGIN IMMEDIATE", nullptr) != SQLITE_OK) {
    std::cerr << "zel db: " << db.getErrorMessageUTF8() << '\n';
    return false;
  }
  bool exists = false;
  {
    SQLiteUtilExec q = db.execQueryUTF8("SELECT count(*) FROM sqlite_master WHERE type = 'table' AND name = ?1");
    exists = q.isValid() && q.bindUTF8(1, table) == SQLITE_OK && q.nextRow() && q.getIntValue(0) > 0;
  }
  SQLiteUtilExec insert(nullptr);
  size_t columns = 0;
  size_t rows = 0;
  std::string failure;

  // Prepares the insert once the table's columns are known.
  auto prepareInsert = [&]() {
    SQLiteUtilExec shape = db.execQueryUTF8("SELECT * FROM " + quoteIdentifier(table));
    if (!shape.isValid()) return false;
    columns = static_cast<size_t>(shape.getColumnCount());
    std::string sql = "INSERT INTO " + quoteIdentifier(table) + " VALUES(";
    for (size_t c = 0; c < columns; ++c) sql += c == 0 ? "?" : ",?";
    insert = db.execPrepareUTF8(sql + ")");
    return insert.isValid();
  };
  if (exists && !prepareInsert()) failure = db.getErrorMessageUTF8();

  auto onRow = [&](std::vector<std::string>& fields, size_t line) {
    if (!insert.isValid()) {  // the header row of a new table
      std::string sql = "CREATE TABLE " + quoteIdentifier(table) + "(";
      for (size_t c = 0; c < fields.size(); ++c) {
        if (fields[c].find('\0') != std::string::npos) {
          failure = "line " + std::to_string(line) + ": a column name holds a zero byte";
          return false;
        }
        sql += (c ? ", " : "") + quoteIdentifier(fields[c]) + " TEXT";
      }
      if (db.executeUTF8(sql + ")", nullptr) != SQLITE_OK || !prepareInsert()) {
        failure = "line " + std::to_string(line) + ": " + db.getErrorMessageUTF8();
        return false;
      }
      return true;
    }
    if (fields.size() != columns) {
      failure = "line " + std::to_string(line) + ": " + std::to_string(fields.size()) + " fields, but " + table +
                " has " + std::to_string(columns) + " columns";
      return false;
    }
    for (size_t c = 0; c < columns; ++c) insert.bindUTF8(static_cast<int>(c + 1), fields[c]);
    insert.execute();
    if (insert.getStepResult() != SQLITE_DONE) {
      failure = "line " + std::to_string(line) + ": " + insert.getErrorMessageUTF8();
      return false;
    }
    ++rows;
    return true;
  };

  RowReader reader(tsv, file);
  std::error_code ec;
  const std::uintmax_t size = fromStdin ? 0 : std::filesystem::file_size(fsPath(file), ec);
  Progress progress("importing " + where, ec ? 0 : size);
  std::vector<char> chunk(1 << 16);
  std::uintmax_t done = 0;
  bool first = true;
  while (failure.empty()) {
    const size_t got = std::fread(chunk.data(), 1, chunk.size(), in);
    if (got == 0) {
      if (std::ferror(in)) failure = std::string("cannot read: ") + std::strerror(errno);
      else if (!reader.finish(onRow) && failure.empty()) failure = reader.error();
      break;
    }
    size_t skip = 0;
    if (first && got >= 3 && std::memcmp(chunk.data(), "\xEF\xBB\xBF", 3) == 0) skip = 3;  // a UTF-8 mark
    first = false;
    if (!reader.feed(chunk.data() + skip, got - skip, onRow) && failure.empty()) failure = reader.error();
    done += got;
    progress.update(done);
  }
  progress.finish();
  insert = SQLiteUtilExec(nullptr);
  if (failure.empty() && !exists && columns == 0) failure = "no header row to name the columns";
  if (failure.empty() && db.executeUTF8("COMMIT", nullptr) != SQLITE_OK) failure = db.getErrorMessageUTF8();
  if (!failure.empty()) {
    db.executeUTF8("ROLLBACK", nullptr);
    std::cerr << "zel db: " << where << ": " << failure << " (nothing imported)\n";
    return false;
  }
  if (isTerminal(2)) std::cerr << "imported " << rows << " row(s) into " << table << '\n';
  return true;
}

}  // namespace zelcli
