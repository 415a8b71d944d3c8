// The row printers of "zel db". Every mode but the table writes each row as
// soon as the statement yields it. The table lays its columns out from the
// first rows it holds back (a bounded number), then streams the rest in that
// layout: a later, wider cell widens its own line only.
#include "db_output.h"

#include <algorithm>
#include <cstring>

#include "cliutil.h"

namespace zelcli {

using zel::dbaccess::SQLiteUtilExec;

// Reserves a little past kFlushAt so that the row which crosses the threshold usually fits before
// maybeFlush empties the buffer; clear() keeps that capacity for later rows.
Output::Output() { buffer_.reserve(kFlushAt + 4096); }

// Flushes whatever is left, but the result is dropped here, so a caller that needs to know about a
// write failure must call flush() or ok() itself.
Output::~Output() { flush(); }

bool Output::flush() {
  // After the first failed write, later flushes throw the buffer away unwritten; memory stays
  // bounded and nothing more reaches stdout.
  if (ok_ && !buffer_.empty() && std::fwrite(buffer_.data(), 1, buffer_.size(), stdout) != buffer_.size()) ok_ = false;
  buffer_.clear();
  if (ok_ && std::fflush(stdout) != 0) ok_ = false;
  return ok_;
}

std::vector<std::string> columnNames(SQLiteUtilExec& statement) {
  std::vector<std::string> names;
  const int n = statement.getColumnCount();
  for (int c = 0; c < n; ++c) names.push_back(statement.getColumnNameUTF8(c));
  return names;
}

namespace {

bool isNumber(int type) { return type == SQLITE_INTEGER || type == SQLITE_FLOAT; }

// Appends column c of the current row as text: a blob as X'hex' (the form
// SQL reads back), SQL NULL as nullText, anything else as the engine's text.
void appendCell(SQLiteUtilExec& st, int c, int type, const std::string& nullText, std::string& out) {
  // NULL is tested first because nullText replaces it entirely, and JsonPrinter never reaches this
  // branch with a NULL.
  if (type == SQLITE_NULL) {
    out += nullText;
  } else if (type == SQLITE_BLOB) {
    static const char kHex[] = "0123456789ABCDEF";
    const auto* bytes = static_cast<const unsigned char*>(st.getBlobValue(c));
    const int n = st.getColumnBytes(c);
    out += "X'";
    for (int i = 0; i < n; ++i) {
      // Each byte becomes two upper-case hex digits, high nibble first: the bytes 0x2F 0x0A print
      // as X'2F0A'.
      out += kHex[bytes[i] >> 4];
      out += kHex[bytes[i] & 15];
    }
    out += '\'';
  } else {
    const char* text = st.getTextValue(c);
    // The length comes from getColumnBytes rather than from a terminating zero.
    out.append(text ? text : "", static_cast<size_t>(st.getColumnBytes(c)));
  }
}

// Columns a UTF-8 text takes on a terminal: wide East Asian characters take
// two, continuation bytes none.
size_t displayWidth(const std::string& s) {
  size_t width = 0;
  for (size_t i = 0; i < s.size();) {
    const unsigned char c = static_cast<unsigned char>(s[i]);
    unsigned cp = c;
    size_t len = 1;
    // The lead byte sets the sequence length and keeps its payload bits; any other byte, including
    // a stray continuation byte, counts as one column on its own.
    if (c >= 0xF0) {
      cp = c & 0x07;
      len = 4;
    } else if (c >= 0xE0) {
      cp = c & 0x0F;
      len = 3;
    } else if (c >= 0xC0) {
      cp = c & 0x1F;
      len = 2;
    }
    // Each continuation byte adds six bits, and the loop stops at the end of a cut-off sequence.
    // Example: E4 B8 AD gives 0x4 → 0x138 → 0x4E2D, which falls inside 0x2E80–0xA4CF, so it is two
    // columns wide.
    for (size_t k = 1; k < len && i + k < s.size(); ++k) cp = (cp << 6) | (static_cast<unsigned char>(s[i + k]) & 0x3F);
    i += len;
    const bool wide = (cp >= 0x1100 && cp <= 0x115F) || (cp >= 0x2E80 && cp <= 0xA4CF) ||
                      (cp >= 0xAC00 && cp <= 0xD7A3) || (cp >= 0xF900 && cp <= 0xFAFF) ||
                      (cp >= 0xFE30 && cp <= 0xFE4F) || (cp >= 0xFF00 && cp <= 0xFF60) ||
                      (cp >= 0xFFE0 && cp <= 0xFFE6) || cp >= 0x20000;
    width += wide ? 2 : 1;
  }
  return width;
}

// ---- table --------------------------------------------------------------------

class TablePrinter : public RowPrinter {
 public:
  TablePrinter(const OutputOptions& options, Output& out) : options_(options), out_(out) {}

  void begin(SQLiteUtilExec& st) override {
    names_ = columnNames(st);
    widths_.assign(names_.size(), 0);
    // With a header, each column starts at least as wide as its name, so the name and its rule
    // line up with the data.
    if (options_.header)
      for (size_t c = 0; c < names_.size(); ++c) widths_[c] = displayWidth(names_[c]);
  }

  void row(SQLiteUtilExec& st) override {
    std::vector<Cell> cells(names_.size());
    for (size_t c = 0; c < cells.size(); ++c) {
      const int type = st.getColumnType(static_cast<int>(c));
      appendCell(st, static_cast<int>(c), type, options_.nullText, cells[c].text);
      cells[c].number = isNumber(type);
    }
    // Once the layout is fixed, rows are written straight away at the stored widths; a wider cell
    // only pushes its own line out of alignment.
    if (laidOut_) {
      writeLine(cells);
      out_.maybeFlush();
      return;
    }
    for (size_t c = 0; c < cells.size(); ++c) widths_[c] = std::max(widths_[c], displayWidth(cells[c].text));
    held_.push_back(std::move(cells));
    // The layout is fixed at the kHeldRows-th row; from row 1001 on, every row streams.
    if (held_.size() >= kHeldRows) layOut();
  }

  void end() override {
    // Results with fewer rows than kHeldRows, even none at all, are laid out here, so the header
    // still prints for an empty result.
    if (!laidOut_) layOut();
  }

 private:
  struct Cell {
    std::string text;
    bool number = false;
  };
  // Rows held back to size the columns: enough for a screen or two.
  static constexpr size_t kHeldRows = 1000;

  void writeLine(const std::vector<Cell>& cells) {
    std::string& out = out_.buffer();
    for (size_t c = 0; c < cells.size(); ++c) {
      if (c > 0) out += " | ";
      const size_t w = displayWidth(cells[c].text);
      // Padding is the stored width minus the cell's width, or none when the cell is wider.
      // Example: width 5 puts the number "42" as "   42" and the text "ab" as "ab   ".
      const size_t pad = widths_[c] > w ? widths_[c] - w : 0;
      if (cells[c].number) out.append(pad, ' ');
      out += cells[c].text;
      // The last column is not padded when it holds text, so lines carry no trailing blanks.
      if (!cells[c].number && c + 1 < cells.size()) out.append(pad, ' ');
    }
    out += '\n';
  }

  void layOut() {
    laidOut_ = true;
    if (options_.header) {
      std::vector<Cell> header(names_.size());
      for (size_t c = 0; c < names_.size(); ++c) header[c].text = names_[c];
      writeLine(header);
      std::string& out = out_.buffer();
      for (size_t c = 0; c < widths_.size(); ++c) {
        // "-+-" lines up with the " | " that writeLine puts between cells.
        if (c > 0) out += "-+-";
        out.append(widths_[c], '-');
      }
      out += '\n';
    }
    for (const auto& cells : held_) {
      writeLine(cells);
      out_.maybeFlush();
    }
    held_.clear();
    // This only asks the vector to release the memory held rows used; the printer holds no more
    // rows after layout.
    held_.shrink_to_fit();
  }

  const OutputOptions& options_;
  Output& out_;
  std::vector<std::string> names_;
  std::vector<size_t> widths_;
  std::vector<std::vector<Cell>> held_;
  bool laidOut_ = false;
};

// ---- list, CSV and TSV ---------------------------------------------------------

class SeparatedPrinter : public RowPrinter {
 public:
  SeparatedPrinter(const OutputOptions& options, Output& out) : options_(options), out_(out) {
    // CSV takes ',' and TSV takes a tab; list mode and anything else take '|'.
    separator_ = options.mode == OutputMode::kCsv ? ',' : options.mode == OutputMode::kTsv ? '\t' : '|';
  }

  void begin(SQLiteUtilExec& st) override {
    columns_ = st.getColumnCount();
    if (!options_.header) return;
    const std::vector<std::string> names = columnNames(st);
    for (size_t c = 0; c < names.size(); ++c) {
      if (c > 0) out_.buffer() += separator_;
      appendEscaped(names[c]);
    }
    out_.buffer() += '\n';
  }

  void row(SQLiteUtilExec& st) override {
    std::string& out = out_.buffer();
    for (int c = 0; c < columns_; ++c) {
      if (c > 0) out += separator_;
      const int type = st.getColumnType(c);
      // NULL bypasses escaping in every mode, so nullText is never quoted. In CSV, an empty text
      // prints as "" and stays distinct from a NULL printed as empty.
      if (options_.mode == OutputMode::kList || type == SQLITE_NULL) {
        appendCell(st, c, type, options_.nullText, out);
      } else {
        cell_.clear();
        appendCell(st, c, type, options_.nullText, cell_);
        appendEscaped(cell_);
      }
    }
    out += '\n';
    out_.maybeFlush();
  }

  void end() override {}

 private:
  // Quoted as the sqlite3 shell quotes: an empty text (so it differs from
  // NULL) and any text holding a blank, a control character, a quote, the
  // separator or a byte outside ASCII.
  static bool needsCsvQuotes(const std::string& text) {
    // Example: abc and 1.5 stay bare; "a b" and a text holding é are quoted.
    if (text.empty()) return true;
    for (char ch : text) {
      const unsigned char u = static_cast<unsigned char>(ch);
      if (u <= 0x20 || u >= 0x7F || ch == '"' || ch == '\'' || ch == ',') return true;
    }
    return false;
  }

  void appendEscaped(const std::string& text) {
    std::string& out = out_.buffer();
    if (options_.mode == OutputMode::kCsv) {
      if (!needsCsvQuotes(text)) {
        out += text;
        return;
      }
      out += '"';
      for (char ch : text) {
        // Inner quotes are doubled: say "hi" becomes "say ""hi""".
        if (ch == '"') out += '"';
        out += ch;
      }
      out += '"';
    } else if (options_.mode == OutputMode::kTsv) {
      for (char ch : text) {
        switch (ch) {
          // These four escapes are the ones RowReader's TSV mode in db_import.cpp turns back into
          // characters, so an exported TSV re-imports with the same text.
          case '\t': out += "\\t"; break;
          case '\n': out += "\\n"; break;
          case '\r': out += "\\r"; break;
          case '\\': out += "\\\\"; break;
          default: out += ch;
        }
      }
    } else {
      out += text;
    }
  }

  const OutputOptions& options_;
  Output& out_;
  char separator_;
  int columns_ = 0;
  std::string cell_;
};

// ---- JSON ------------------------------------------------------------------------

void appendJsonString(const std::string& text, std::string& out) {
  out += '"';
  for (char ch : text) {
    const unsigned char u = static_cast<unsigned char>(ch);
    switch (ch) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default:
        if (u < 0x20) {
          static const char kHex[] = "0123456789abcdef";
          out += "\\u00";
          out += kHex[u >> 4];
          out += kHex[u & 15];
        } else {
          out += ch;
        }
    }
  }
  out += '"';
}

class JsonPrinter : public RowPrinter {
 public:
  explicit JsonPrinter(Output& out) : out_(out) {}

  void begin(SQLiteUtilExec& st) override {
    // Each key is escaped once per statement, colon included, so a row only has to append it;
    // rows_ is reset so every statement gets its own array.
    keys_.clear();
    for (const std::string& name : columnNames(st)) {
      std::string key;
      appendJsonString(name, key);
      keys_.push_back(key + ':');
    }
    rows_ = 0;
    out_.buffer() += '[';
  }

  void row(SQLiteUtilExec& st) override {
    std::string& out = out_.buffer();
    // The comma and line break come before every object except the first, so no trailing comma
    // appears before the closing bracket.
    if (rows_++ > 0) out += ",\n";
    out += '{';
    for (size_t c = 0; c < keys_.size(); ++c) {
      if (c > 0) out += ',';
      out += keys_[c];
      const int column = static_cast<int>(c);
      const int type = st.getColumnType(column);
      if (type == SQLITE_NULL) {
        out += "null";
      } else if (isNumber(type)) {
        // Integers and floats are written as the engine's text without quotes, so they stay JSON
        // numbers.
        const std::string text = st.getTextValue(column);
        // JSON has no infinities: the engine's own JSON writes them so.
        out += text == "Inf" ? "9.0e+999" : text == "-Inf" ? "-9.0e+999" : text;
      } else {
        cell_.clear();
        // Only text and blobs get here; a blob becomes the string "X'..'", and the empty nullText
        // is never used because NULL was handled above.
        appendCell(st, column, type, std::string(), cell_);
        appendJsonString(cell_, out);
      }
    }
    out += '}';
    out_.maybeFlush();
  }

  // With no rows, the output is "[]".
  void end() override { out_.buffer() += "]\n"; }

 private:
  Output& out_;
  std::vector<std::string> keys_;
  size_t rows_ = 0;
  std::string cell_;
};

}  // namespace

std::unique_ptr<RowPrinter> makeRowPrinter(const OutputOptions& options, Output& out) {
  switch (options.mode) {
    case OutputMode::kTable: return std::make_unique<TablePrinter>(options, out);
    case OutputMode::kJson: return std::make_unique<JsonPrinter>(out);
    // List, CSV and TSV all share SeparatedPrinter and differ only in the separator and escaping
    // it picks from options.mode.
    default: return std::make_unique<SeparatedPrinter>(options, out);
  }
}

}  // namespace zelcli
