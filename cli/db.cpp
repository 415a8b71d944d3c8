// "zel db": run SQL on a database file, encrypted or plain, and re-key one.
//
// Text is UTF-8 from end to end: SQL, file names, keys and results go through
// the wrapper's UTF-8 path, so nothing is refused for want of a GBK form.
// Statements are cut where the engine's own rules say one is complete, and
// run one at a time as soon as they are; rows are printed as they are
// stepped. Any failure, before or after some output, ends the run with a
// message on standard error and exit status 1. Keys come from an environment
// variable or a prompt, never from the command line.
#include <zelUtil/dbaccess/SQLiteUtil.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>
#include <iostream>
#include <iterator>
#include <string>
#include <vector>

#include "cliutil.h"
#include "command.h"
#include "db_import.h"
#include "db_output.h"
#include "lineedit.h"

namespace zelcli {
namespace {

using zel::dbaccess::SQLiteUtilDB;
using zel::dbaccess::SQLiteUtilExec;

const char* const kKeyEnv = "ZEL_DB_KEY";
const char* const kNewKeyEnv = "ZEL_DB_NEWKEY";

void help(std::ostream& out) {
  out << "usage: zel db [OPTIONS] FILE [SQL]...\n"
         "       zel db rekey FILE\n\n"
         "Opens (or creates) the database FILE and runs each SQL text given after FILE\n"
         "or with -e, or else the SQL read from standard input, statement by statement.\n"
         "The first failing statement ends the run with exit status 1; typed at the prompt\n"
         "on a terminal (with line editing and a history for the session: the arrow keys\n"
         "move in the line and recall earlier ones), the session goes on and ends with\n"
         "status 1. Lines starting with '.' are the sqlite3 shell's dot commands; \".help\"\n"
         "lists them (.dump, .read FILE, .mode, .headers, .tables, .schema, .quit ...).\n\n"
         "  -e SQL            run SQL (may be given several times)\n"
         "  -k                ask for the key on the terminal when $" << kKeyEnv << " is not set\n"
         "  --table           aligned columns (the default on a terminal)\n"
         "  --list            cells joined by '|' (the default otherwise, as the sqlite3 shell)\n"
         "  --csv, --tsv      comma- or tab-separated values; --json: one array per query\n"
         "  --header, --no-header   column names first (on by default for --table only)\n"
         "  --null TEXT       how NULL shows (default NULL in a table, empty otherwise)\n"
         "  -csv -json -list -table -column -tabs -header -noheader -nullvalue TEXT -bail\n"
         "                    the sqlite3 shell's spellings of the same options\n"
         "  --tables          list the tables and views\n"
         "  --schema[=TABLE]  print the CREATE statements (of one table and its indexes)\n"
         "  --import FILE TABLE   load a CSV file (with --tsv: tab-separated) into TABLE;\n"
         "                    a new table takes its column names from the first row\n\n"
         "Blobs print as X'..', the form SQL reads back. The key is taken from $" << kKeyEnv << "\n"
         "(empty for none). rekey asks for the current key ($" << kKeyEnv << ") and the new key\n"
         "($" << kNewKeyEnv << "; empty removes the encryption) and rewrites every page of FILE.\n";
}

struct Options {
  bool ask = false;
  std::string file;
  std::vector<std::string> texts;
  OutputOptions output;
  bool modeSet = false, headerSet = false, nullSet = false;
  bool tables = false;
  bool schema = false;
  std::string schemaTable;
  std::string importFrom, importTable;
};

// Parses the arguments; returns kExitOk, or the usage error's status.
int parseOptions(const std::vector<std::string>& args, Options& o) {
  bool positionalOnly = false;
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    auto setMode = [&](OutputMode m) {
      o.output.mode = m;
      o.modeSet = true;
    };
    if (positionalOnly || a == "-" || a.empty() || a[0] != '-') {
      if (o.file.empty()) {
        o.file = a;
      } else {
        o.texts.push_back(a);
      }
    } else if (a == "--") {
      positionalOnly = true;
    } else if (a == "-k") {
      o.ask = true;
    } else if (a == "-e") {
      if (i + 1 >= args.size()) return usageError("db", "-e needs an SQL text");
      o.texts.push_back(args[++i]);
    } else if (a == "--table" || a == "-table" || a == "-column") {
      setMode(OutputMode::kTable);
    } else if (a == "--list" || a == "-list") {
      setMode(OutputMode::kList);
    } else if (a == "--csv" || a == "-csv") {
      setMode(OutputMode::kCsv);
    } else if (a == "--tsv" || a == "-tabs") {
      setMode(OutputMode::kTsv);
    } else if (a == "--json" || a == "-json") {
      setMode(OutputMode::kJson);
    } else if (a == "--header" || a == "--no-header" || a == "-header" || a == "-noheader") {
      o.output.header = a == "--header" || a == "-header";
      o.headerSet = true;
    } else if (a == "-bail" || a == "-batch") {
      // The first failure already ends a run that is not typed.
    } else if (a == "--null" || a == "-nullvalue") {
      if (i + 1 >= args.size()) return usageError("db", "--null needs a text");
      o.output.nullText = args[++i];
      o.nullSet = true;
    } else if (a == "--tables") {
      o.tables = true;
    } else if (a == "--schema" || a.rfind("--schema=", 0) == 0) {
      o.schema = true;
      if (a.size() > 8) o.schemaTable = a.substr(9);
      if (a.size() > 8 && o.schemaTable.empty()) return usageError("db", "--schema= needs a table name");
    } else if (a == "--import") {
      if (i + 2 >= args.size()) return usageError("db", "--import needs a FILE and a TABLE");
      o.importFrom = args[++i];
      o.importTable = args[++i];
      if (o.importTable.empty()) return usageError("db", "--import needs a TABLE name");
    } else {
      return usageError("db", "unknown option '" + a + "'");
    }
  }
  if (o.file.empty()) return usageError("db", "missing database FILE");
  if (!o.modeSet) o.output.mode = isTerminal(1) ? OutputMode::kTable : OutputMode::kList;
  if (!o.headerSet) o.output.header = o.output.mode == OutputMode::kTable;
  if (!o.nullSet) o.output.nullText = o.output.mode == OutputMode::kTable ? "NULL" : "";
  return kExitOk;
}

// Reads a key: from the variable, or with ask from a prompt.
bool readKey(const char* env, const std::string& prompt, bool ask, std::string& key, const char* command) {
  if (ask) {
    if (!readPassword(env, prompt, key)) {
      std::cerr << "zel " << command << ": no terminal to ask for the key; set $" << env << "\n";
      return false;
    }
  } else {
    environmentValue(env, key);
  }
  return true;
}

bool isNotADatabase(const std::string& message) { return message == "file is encrypted or is not a database"; }

// A session on one open database: runs statements and prints their rows.
class Session {
 public:
  Session(SQLiteUtilDB& db, const Options& options, bool keyed)
      : db_(db), output_(options.output), keyed_(keyed) {}

  // Whether ".quit" (or ".exit") has ended the session.
  bool quit() const { return quit_; }

  // Runs every complete statement of text from pos on, and leaves pos at the
  // start of what is left (an incomplete statement). line is the line
  // number at pos and moves with it. A line that starts with '.' where a
  // statement would begin is one of the shell's dot commands; atEnd says the
  // text's last line is whole even without its line break.
  bool runComplete(const std::string& text, size_t& pos, size_t& line, bool atEnd) {
    auto advance = [&](size_t to) {
      line += static_cast<size_t>(std::count(text.begin() + static_cast<std::ptrdiff_t>(pos),
                                             text.begin() + static_cast<std::ptrdiff_t>(to), '\n'));
      pos = to;
    };
    for (;;) {
      if (quit_) {
        pos = text.size();
        return true;
      }
      const size_t start = text.find_first_not_of(" \t\r\n\f", pos);
      if (start != std::string::npos && text[start] == '.') {
        size_t eol = text.find('\n', start);
        if (eol == std::string::npos && !atEnd) return true;  // the rest of the line is still to come
        if (eol == std::string::npos) eol = text.size();
        advance(start);
        if (!runDotCommand(text.substr(start, eol - start), line)) return false;
        advance(eol);
        continue;
      }
      const size_t end = SQLiteUtilDB::findStatementEnd(text, pos);
      if (end == std::string::npos) return true;
      if (!runStatement(text.substr(pos, end - pos), line)) return false;
      advance(end);
    }
  }

  // Runs a whole script: its complete statements, then any last one that
  // lacks its ';' (or fails as incomplete).
  bool runScript(const std::string& text) {
    size_t pos = 0, line = 1;
    multiline_ = text.find('\n') != std::string::npos;
    return runComplete(text, pos, line, true) && runRest(text, pos, line);
  }

  // Runs SQL read from standard input as statements complete: a terminal
  // user sees each result as soon as the ';' is typed.
  bool runStream(std::FILE* in) {
    multiline_ = true;
    if (in == stdin && isTerminal(0)) return runTyped();
    std::string text;
    size_t pos = 0, line = 1;
    std::vector<char> piece(1 << 16);
    while (!quit_ && std::fgets(piece.data(), static_cast<int>(piece.size()), in) != nullptr) {
      text += piece.data();
      if (text.back() != '\n' && !std::feof(in)) continue;  // a line longer than the piece
      if (!runComplete(text, pos, line, false)) return false;
      text.erase(0, pos);
      pos = 0;
    }
    if (std::ferror(in)) {
      fail("cannot read standard input");
      return false;
    }
    return runComplete(text, pos, line, true) && runRest(text, pos, line);
  }

  // A session typed at the terminal: line editing and history, a prompt and
  // one to continue a statement; a failure is reported and the session goes
  // on, to end with status 1.
  bool runTyped() {
    LineEditor editor;
    std::string text, typed;
    size_t pos = 0, line = 1;
    bool failed = false;
    while (!quit_) {
      const bool open = text.find_first_not_of(" \t\r\n\f", pos) != std::string::npos;
      if (!editor.read(open ? "   ...> " : "zel db> ", typed)) {
        std::fputc('\n', stderr);
        break;
      }
      editor.remember(typed);
      text += typed;
      text += '\n';
      if (!runComplete(text, pos, line, false)) {
        failed = true;
        pos = text.size();
      }
      text.erase(0, pos);
      pos = 0;
    }
    const bool restOk = quit_ || (runComplete(text, pos, line, true) && runRest(text, pos, line));
    return restOk && !failed;
  }

  // The dot commands of the sqlite3 shell that have an option here.
  bool runDotCommand(const std::string& command, size_t line) {
    std::vector<std::string> words;
    for (size_t i = 0; i < command.size();) {
      const size_t b = command.find_first_not_of(" \t\r", i);
      if (b == std::string::npos) break;
      const size_t e = std::min(command.find_first_of(" \t\r", b), command.size());
      words.push_back(command.substr(b, e - b));
      i = e;
    }
    const std::string& name = words[0];
    if (name == ".tables" && words.size() == 1) return listTables();
    if (name == ".schema" && words.size() <= 2) return printSchema(words.size() == 2 ? words[1] : "");
    if ((name == ".quit" || name == ".exit") && words.size() == 1) {
      quit_ = true;
      return true;
    }
    if (name == ".help" && words.size() == 1) return printHelp();
    if (name == ".dump") return dump(words, line);
    if (name == ".read" && words.size() == 2) return readFile(words[1], line);
    if (name == ".mode" && words.size() <= 2) return setMode(words, line);
    if ((name == ".headers" || name == ".header") && words.size() == 2 && (words[1] == "on" || words[1] == "off")) {
      output_.header = words[1] == "on";
      return true;
    }
    if (name == ".nullvalue" && words.size() == 2) {
      output_.nullText = words[1];
      return true;
    }
    return fail("unknown command or wrong arguments: " + command + " (\".help\" lists the commands)", line);
  }

  bool printHelp() {
    out_.buffer() +=
        ".dump [TABLE] [--plaintext]  the database (or one table) as SQL the sqlite3 shell\n"
        "                             reads back; an encrypted database only with\n"
        "                             --plaintext, since the SQL holds its data in the clear\n"
        ".headers on|off              column names before the rows\n"
        ".help                        this list\n"
        ".mode [MODE]                 list, csv, tsv (tabs), json or table (column)\n"
        ".nullvalue TEXT              how NULL shows\n"
        ".quit, .exit                 end the session\n"
        ".read FILE                   run the SQL and dot commands of FILE\n"
        ".schema [TABLE]              the CREATE statements\n"
        ".tables                      the tables and views\n";
    return out_.flush() || fail("cannot write standard output");
  }

  bool setMode(const std::vector<std::string>& words, size_t line) {
    static const struct {
      const char* name;
      OutputMode mode;
    } kModes[] = {{"list", OutputMode::kList}, {"csv", OutputMode::kCsv},     {"tsv", OutputMode::kTsv},
                  {"tabs", OutputMode::kTsv},  {"json", OutputMode::kJson},   {"table", OutputMode::kTable},
                  {"column", OutputMode::kTable}};
    if (words.size() == 1) {
      for (const auto& m : kModes) {
        if (m.mode == output_.mode) {
          out_.buffer() += std::string("current output mode: ") + m.name + "\n";
          break;
        }
      }
      return out_.flush() || fail("cannot write standard output");
    }
    for (const auto& m : kModes) {
      if (words[1] == m.name) {
        output_.mode = m.mode;
        return true;
      }
    }
    return fail("unknown mode " + words[1] + " (list, csv, tsv, json, table)", line);
  }

  // ".read FILE": the file's statements and dot commands, as a script of its own.
  bool readFile(const std::string& path, size_t line) {
    if (readDepth_ >= kMaxReadDepth) return fail(".read nested too deeply", line);
    std::ifstream file(fsPath(path), std::ios::binary);
    if (!file) return fail("cannot open " + path, line);
    const std::string text((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    if (file.bad()) return fail("cannot read " + path, line);
    ++readDepth_;
    size_t pos = 0, fileLine = 1;
    const bool ok = runComplete(text, pos, fileLine, true) && (quit_ || runRest(text, pos, fileLine));
    --readDepth_;
    return ok;
  }

  // ".dump": the schema and rows as SQL that rebuilds the database, in the
  // sqlite3 shell's order: tables with their rows, then indexes, triggers
  // and views in the order they were made. An encrypted database is dumped
  // only when asked plainly.
  bool dump(const std::vector<std::string>& words, size_t line) {
    bool plaintext = false;
    std::string only;
    for (size_t i = 1; i < words.size(); ++i) {
      if (words[i] == "--plaintext") {
        plaintext = true;
      } else if (only.empty()) {
        only = words[i];
      } else {
        return fail("usage: .dump [TABLE] [--plaintext]", line);
      }
    }
    if (keyed_ && !plaintext) {
      return fail("the database is encrypted and .dump writes its contents in the clear; "
                  "\".dump --plaintext\" does that on purpose", line);
    }
    const std::string filter = only.empty() ? "" : " AND tbl_name LIKE ?1";
    out_.buffer() += "PRAGMA foreign_keys=OFF;\nBEGIN TRANSACTION;\n";
    SQLiteUtilExec tables = db_.execQueryUTF8(
        "SELECT name, sql, sql LIKE 'CREATE VIRTUAL TABLE%' FROM sqlite_master WHERE type = 'table' AND sql NOT NULL" +
        filter + " ORDER BY tbl_name = 'sqlite_sequence', rowid");
    if (!tables.isValid()) return fail(db_.getErrorMessageUTF8(), line);
    if (!only.empty()) tables.bindUTF8(1, only);
    while (tables.nextRow()) {
      const std::string name = tables.getTextValue(0);
      const std::string sql = tables.getTextValue(1);
      if (name == "sqlite_sequence") {
        out_.buffer() += "DELETE FROM sqlite_sequence;\n";
      } else if (name.compare(0, 7, "sqlite_") == 0) {
        continue;  // the engine's own tables (statistics) are made by the engine
      } else if (tables.getIntValue(2) != 0) {
        // A virtual table's rows live in its module's own tables, dumped as
        // tables; its entry goes in as the shell writes it.
        out_.buffer() += "PRAGMA writable_schema=ON;\nINSERT INTO sqlite_schema(type,name,tbl_name,rootpage,sql)"
                         "VALUES('table'," + quoteText(name) + "," + quoteText(name) + ",0," + quoteText(sql) +
                         ");\nPRAGMA writable_schema=OFF;\n";
        continue;
      } else {
        out_.buffer() += sql + ";\n";
      }
      if (!dumpRows(name, line)) return false;
    }
    if (tables.getStepResult() != SQLITE_DONE) return fail(tables.getErrorMessageUTF8(), line);
    SQLiteUtilExec others = db_.execQueryUTF8(
        "SELECT sql FROM sqlite_master WHERE sql NOT NULL AND type IN ('index', 'trigger', 'view')" + filter +
        " ORDER BY rowid");
    if (!others.isValid()) return fail(db_.getErrorMessageUTF8(), line);
    if (!only.empty()) others.bindUTF8(1, only);
    while (others.nextRow()) out_.buffer() += std::string(others.getTextValue(0)) + ";\n";
    if (others.getStepResult() != SQLITE_DONE) return fail(others.getErrorMessageUTF8(), line);
    out_.buffer() += "COMMIT;\n";
    return out_.flush() || fail("cannot write standard output");
  }

  // One table's rows as INSERT statements, each value in the literal form
  // SQL reads back exactly (quote(): text escaped, blobs as X'..', reals to
  // the last bit).
  bool dumpRows(const std::string& table, size_t line) {
    std::vector<std::string> columns;
    {
      SQLiteUtilExec info = db_.execQueryUTF8("SELECT name FROM pragma_table_info(?1)");
      if (!info.isValid()) return fail(db_.getErrorMessageUTF8(), line);
      info.bindUTF8(1, table);
      while (info.nextRow()) columns.push_back(info.getTextValue(0));
      if (info.getStepResult() != SQLITE_DONE) return fail(info.getErrorMessageUTF8(), line);
    }
    if (columns.empty()) return true;
    std::string select = "SELECT ";
    for (size_t i = 0; i < columns.size(); ++i) select += (i > 0 ? ", quote(" : "quote(") + quoteName(columns[i]) + ")";
    select += " FROM " + quoteName(table);
    SQLiteUtilExec rows = db_.execQueryUTF8(select);
    if (!rows.isValid()) return fail(db_.getErrorMessageUTF8(), line);
    const std::string insert = "INSERT INTO " + quoteName(table) + " VALUES(";
    while (rows.nextRow()) {
      std::string& b = out_.buffer();
      b += insert;
      for (size_t i = 0; i < columns.size(); ++i) {
        if (i > 0) b += ',';
        b += rows.getTextValue(static_cast<int>(i));
      }
      b += ");\n";
      out_.maybeFlush();
    }
    if (rows.getStepResult() != SQLITE_DONE) return fail(rows.getErrorMessageUTF8(), line);
    return true;
  }

  static std::string quoteName(const std::string& name) {
    std::string q = "\"";
    for (const char c : name) q += c == '"' ? std::string("\"\"") : std::string(1, c);
    return q + "\"";
  }
  static std::string quoteText(const std::string& text) {
    std::string q = "'";
    for (const char c : text) q += c == '\'' ? std::string("''") : std::string(1, c);
    return q + "'";
  }

  bool runStatement(const std::string& sql, size_t line) { return runStatement(sql, line, output_); }

  bool runStatement(const std::string& sql, size_t line, const OutputOptions& output) {
    SQLiteUtilExec st = db_.execPrepareUTF8(sql);
    if (!st.isValid()) {
      const std::string message = db_.getErrorMessageUTF8();
      if (message.empty()) return true;  // blanks or a comment only
      return fail(message, statementLine(sql, line));
    }
    if (st.getColumnCount() == 0) {
      while (st.nextRow()) {
      }
    } else {
      std::unique_ptr<RowPrinter> printer = makeRowPrinter(output, out_);
      printer->begin(st);
      while (st.nextRow()) printer->row(st);
      printer->end();
    }
    if (st.getStepResult() != SQLITE_DONE) return fail(st.getErrorMessageUTF8(), statementLine(sql, line));
    if (!out_.flush()) return fail("cannot write standard output");
    return true;
  }

  bool listTables() {
    return runStatement(
        "SELECT name FROM sqlite_master WHERE type IN ('table', 'view') "
        "AND name NOT LIKE 'sqlite\\_%' ESCAPE '\\' ORDER BY name",
        0, OutputOptions{OutputMode::kList, false, ""});
  }

  bool printSchema(const std::string& table) {
    SQLiteUtilExec st = db_.execQueryUTF8(
        "SELECT sql || ';' FROM sqlite_master WHERE sql IS NOT NULL" +
        std::string(table.empty() ? "" : " AND tbl_name = ?1 COLLATE NOCASE") + " ORDER BY rowid");
    if (!st.isValid()) return fail(db_.getErrorMessageUTF8());
    if (!table.empty()) st.bindUTF8(1, table);
    size_t found = 0;
    while (st.nextRow()) {
      out_.buffer() += st.getTextValue(0);
      out_.buffer() += '\n';
      ++found;
    }
    if (st.getStepResult() != SQLITE_DONE) return fail(st.getErrorMessageUTF8());
    if (!out_.flush()) return fail("cannot write standard output");
    if (!table.empty() && found == 0) return fail("no such table: " + table);
    return true;
  }

  // Reports a failure on standard error, after the rows printed so far.
  bool fail(const std::string& message, size_t line = 0) {
    out_.flush();
    std::cerr << "zel db: " << (line > 0 && multiline_ ? "line " + std::to_string(line) + ": " : "") << message
              << '\n';
    return false;
  }

 private:
  bool runRest(const std::string& text, size_t pos, size_t line) {
    if (text.find_first_not_of(" \t\r\n\f", pos) == std::string::npos) return true;
    return runStatement(text.substr(pos), line);
  }

  // The line a statement's first word is on.
  static size_t statementLine(const std::string& sql, size_t line) {
    const size_t first = sql.find_first_not_of(" \t\r\n\f");
    return line + static_cast<size_t>(std::count(sql.begin(),
                                                 sql.begin() + static_cast<std::ptrdiff_t>(
                                                                   first == std::string::npos ? 0 : first),
                                                 '\n'));
  }

  static constexpr int kMaxReadDepth = 16;

  SQLiteUtilDB& db_;
  OutputOptions output_;  // .mode, .headers and .nullvalue change it
  const bool keyed_;
  Output out_;
  bool multiline_ = false;
  bool quit_ = false;
  int readDepth_ = 0;
};

// The first read of the file tells a database (under this key) from anything
// else: "SELECT 1" alone would never read it, and would succeed on any file.
bool checkReadable(SQLiteUtilDB& db, const std::string& file, bool keyed) {
  SQLiteUtilExec check = db.execQueryUTF8("SELECT count(*) FROM sqlite_master");
  if (check.isValid() && check.nextRow()) return true;
  const std::string message = check.isValid() ? check.getErrorMessageUTF8() : db.getErrorMessageUTF8();
  std::string hint;
  if (isNotADatabase(message)) {
    hint = keyed ? " (or the key is wrong)" : " (if it is encrypted, set $" + std::string(kKeyEnv) + " or use -k)";
  }
  std::cerr << "zel db: " << file << ": " << message << hint << '\n';
  return false;
}

int runDb(const std::vector<std::string>& args) {
  Options o;
  if (const int rc = parseOptions(args, o); rc != kExitOk) return rc;

  std::string key;
  if (!readKey(kKeyEnv, "Key for " + o.file + ": ", o.ask, key, "db")) return kExitFailure;

  SQLiteUtilDB db;
  int rc = db.openDBUTF8(o.file);
  if (rc != SQLITE_OK) {
    std::cerr << "zel db: cannot open " << o.file << ": " << db.getErrorMessageUTF8() << "\n";
    db.closeDB();
    return kExitFailure;
  }
  bool ok = true;
  if (!key.empty() && db.setKeyOld(key) != SQLITE_OK) {  // the key's UTF-8 bytes, as setKey derives them
    std::cerr << "zel db: " << o.file << ": cannot set the key: " << db.getErrorMessageUTF8() << '\n';
    ok = false;
  }
  {
    Session session(db, o, !key.empty());
    ok = ok && checkReadable(db, o.file, !key.empty());
    if (ok && !o.importFrom.empty()) ok = importFile(db, o.importFrom, o.importTable, o.output.mode == OutputMode::kTsv);
    if (ok && o.tables) ok = session.listTables();
    if (ok && o.schema) ok = session.printSchema(o.schemaTable);
    for (size_t i = 0; ok && !session.quit() && i < o.texts.size(); ++i) ok = session.runScript(o.texts[i]);
    const bool other = o.tables || o.schema || !o.importFrom.empty();
    if (ok && o.texts.empty() && !other) ok = session.runStream(stdin);
  }
  db.closeDB();
  return ok ? kExitOk : kExitFailure;
}

// Re-keys file, showing progress: the rewrite journals every page before it
// commits, so the journal's growth measures how far it has gone.
int runRekey(const std::vector<std::string>& args) {
  if (args.size() != 1) return usageError("db", "usage: zel db rekey FILE");
  const std::string& file = args[0];
  std::error_code ec;
  const std::uintmax_t size = std::filesystem::file_size(fsPath(file), ec);
  if (ec) {
    std::cerr << "zel db rekey: cannot read " << file << ": " << ec.message() << "\n";
    return kExitFailure;
  }
  std::string oldKey, newKey;
  if (!readKey(kKeyEnv, "Current key (empty for none): ", true, oldKey, "db rekey")) return kExitFailure;
  if (!readKey(kNewKeyEnv, "New key (empty to remove the encryption): ", true, newKey, "db rekey")) return kExitFailure;

  SQLiteUtilDB db;
  int rc = db.openDBUTF8(file);
  std::string message;
  if (rc == SQLITE_OK) {
    if (!oldKey.empty()) db.setKeyOld(oldKey);
    rc = db.executeUTF8("SELECT count(*) FROM sqlite_master", nullptr);  // is the current key right?
  }
  if (rc != SQLITE_OK) {
    message = db.getErrorMessageUTF8();
    std::cerr << "zel db rekey: " << file << ": " << message
              << (isNotADatabase(message) ? " (or the current key is wrong)" : "") << "\n";
    db.closeDB();
    return kExitFailure;
  }

  std::future<int> done = std::async(std::launch::async, [&db, &newKey] { return db.resetKeyOld(newKey); });
  {
    Progress progress("re-keying " + file, size);
    const std::string journal = file + "-journal";
    while (done.wait_for(std::chrono::milliseconds(100)) != std::future_status::ready) {
      std::error_code jec;
      const std::uintmax_t journaled = std::filesystem::file_size(fsPath(journal), jec);
      if (!jec) progress.update(std::min<std::uintmax_t>(journaled, size));
    }
    progress.update(size);
  }
  rc = done.get();
  if (rc != SQLITE_OK) message = db.getErrorMessageUTF8();
  db.closeDB();
  if (rc != SQLITE_OK) {
    std::cerr << "zel db rekey: " << file << " keeps its old key: " << message << "\n";
    return kExitFailure;
  }
  std::cout << (newKey.empty() ? "decrypted " : "re-keyed ") << file << "\n";
  return kExitOk;
}

int run(const std::vector<std::string>& args) {
  if (!args.empty() && args[0] == "rekey") return runRekey({args.begin() + 1, args.end()});
  return runDb(args);
}

const CommandRegistrar reg({"db", "run SQL on a database, encrypted or plain; re-key it", help, run});

}  // namespace
}  // namespace zelcli
