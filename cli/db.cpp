// "zel db": run SQL on a database file, encrypted or plain, and re-key one.
//
// The terminal speaks UTF-8 and the wrapper GBK: every text crossing the
// wrapper is converted here, and text that GBK cannot hold is refused rather
// than altered. Keys come from an environment variable or a prompt.
#include <zelUtil/common/ZELCommonTool.h>
#include <zelUtil/dbaccess/SQLiteUtil.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <future>
#include <iostream>
#include <iterator>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "cliutil.h"
#include "command.h"

namespace zelcli {
namespace {

using zel::ZELCommonTool;
using zel::dbaccess::SQLiteUtilDB;
using zel::dbaccess::SQLiteUtilExec;

const char* const kKeyEnv = "ZEL_DB_KEY";
const char* const kNewKeyEnv = "ZEL_DB_NEWKEY";
// A temporary view through which a query's column names are learnt.
const char* const kResultView = "temp.\"zel db result\"";

void help(std::ostream& out) {
  out << "usage: zel db [-k] FILE [-e SQL]...\n"
         "       zel db rekey FILE\n\n"
         "The first form opens (or creates) FILE and runs each SQL text given with -e,\n"
         "or SQL read from standard input when there is no -e, statement by statement.\n"
         "Queries print their rows as a table; NULL prints as NULL. Statements other\n"
         "than SELECT, VALUES and WITH queries print nothing (use pragma_xxx() table\n"
         "functions to see pragma results). The key is taken from $" << kKeyEnv
      << " when it is set\n"
         "(empty for none); with -k and without the variable it is asked for.\n\n"
         "rekey asks for the current key ($" << kKeyEnv << ") and the new key ($" << kNewKeyEnv
      << "; empty\n"
         "removes the encryption) and rewrites every page of FILE under the new key.\n"
         "Text is UTF-8 on the terminal and must be representable in GBK.\n";
}

using Buffer = std::unique_ptr<char[]>;

// UTF-8 text as GBK; false when some character has no GBK form.
bool toGbk(const std::string& utf8, std::string& gbk) {
  const Buffer converted(ZELCommonTool::UTF8ToAnsi(utf8.c_str()));
  const Buffer back(ZELCommonTool::AnsiToUTF8(converted.get()));
  gbk = converted.get();
  return utf8 == back.get();
}

std::string toUtf8(const std::string& gbk) {
  const Buffer converted(ZELCommonTool::AnsiToUTF8(gbk.c_str()));
  return converted.get();
}

const char* resultName(int rc) {
  switch (rc & 0xff) {
    case SQLITE_BUSY: return "the database is locked by another connection";
    case SQLITE_NOTADB: return "file is encrypted or is not a database";
    case SQLITE_READONLY: return "the database is read-only";
    case SQLITE_IOERR: return "an I/O error occurred";
    case SQLITE_FULL: return "the disk is full";
    case SQLITE_CANTOPEN: return "unable to open the database file";
    default: return "the engine reported an error";
  }
}

// Reads a key: from the variable, or with ask from a prompt. Converted to GBK.
bool readKey(const char* env, const std::string& prompt, bool ask, std::string& gbk, const char* command) {
  std::string typed;
  if (ask) {
    if (!readPassword(env, prompt, typed)) {
      std::cerr << "zel " << command << ": no terminal to ask for the key; set $" << env << "\n";
      return false;
    }
  } else if (const char* value = std::getenv(env)) {
    typed = value;
  }
  if (!toGbk(typed, gbk)) {
    std::cerr << "zel " << command << ": the key holds characters that GBK cannot represent\n";
    return false;
  }
  return true;
}

// ---- splitting SQL text into statements -------------------------------------

bool wordAt(const std::string& s, size_t i, size_t n, const char* word) {
  size_t k = 0;
  for (; word[k] != '\0'; ++k) {
    if (i + k >= n) return false;
    char c = s[i + k];
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    if (c != word[k]) return false;
  }
  return true;
}

// Splits text at semicolons outside quotes, comments and trigger bodies.
std::vector<std::string> splitStatements(const std::string& text) {
  std::vector<std::string> out;
  std::string current;
  bool trigger = false;  // inside CREATE ... TRIGGER, where ';' ends only at END
  bool lastWordEnd = false;
  bool create = false;  // the statement begins with CREATE
  size_t words = 0;
  const size_t n = text.size();
  auto flush = [&]() {
    size_t b = current.find_first_not_of(" \t\r\n\f");
    if (b != std::string::npos) out.push_back(current.substr(b));
    current.clear();
    trigger = lastWordEnd = create = false;
    words = 0;
  };
  size_t i = 0;
  while (i < n) {
    const char c = text[i];
    size_t end = i + 1;
    if (c == '\'' || c == '"' || c == '`' || c == '[') {
      const char close = c == '[' ? ']' : c;
      while (end < n && text[end] != close) ++end;
      end = end < n ? end + 1 : n;
      lastWordEnd = false;
    } else if (c == '-' && i + 1 < n && text[i + 1] == '-') {
      while (end < n && text[end] != '\n') ++end;
    } else if (c == '/' && i + 1 < n && text[i + 1] == '*') {
      const size_t close = text.find("*/", i + 2);
      end = close == std::string::npos ? n : close + 2;
    } else if (std::isalpha(static_cast<unsigned char>(c)) || c == '_') {
      while (end < n && (std::isalnum(static_cast<unsigned char>(text[end])) || text[end] == '_')) ++end;
      if (words == 0) create = wordAt(text, i, end, "CREATE") && end - i == 6;
      // CREATE [TEMP] TRIGGER: the body's statements end in ';' too.
      if (create && words < 3 && end - i == 7 && wordAt(text, i, end, "TRIGGER")) trigger = true;
      lastWordEnd = end - i == 3 && wordAt(text, i, end, "END");
      ++words;
    } else if (c == ';') {
      if (!trigger || lastWordEnd) {
        current.append(text, i, 1);
        flush();
        i = end;
        continue;
      }
      lastWordEnd = false;
    } else if (!std::isspace(static_cast<unsigned char>(c))) {
      lastWordEnd = false;
    }
    current.append(text, i, end - i);
    i = end;
  }
  flush();
  return out;
}

// ---- printing rows -----------------------------------------------------------

// Columns a UTF-8 text takes on a terminal: wide East Asian characters two.
size_t displayWidth(const std::string& s) {
  size_t width = 0;
  for (size_t i = 0; i < s.size();) {
    const unsigned char c = static_cast<unsigned char>(s[i]);
    unsigned cp = c;
    size_t len = 1;
    if (c >= 0xF0) { cp = c & 0x07; len = 4; }
    else if (c >= 0xE0) { cp = c & 0x0F; len = 3; }
    else if (c >= 0xC0) { cp = c & 0x1F; len = 2; }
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

void printTable(const std::vector<std::vector<std::string>>& rows) {
  if (rows.empty()) return;
  std::vector<size_t> widths(rows[0].size(), 0);
  for (const auto& row : rows)
    for (size_t c = 0; c < row.size(); ++c) widths[c] = std::max(widths[c], displayWidth(row[c]));
  auto line = [&](const std::vector<std::string>& row) {
    std::string out;
    for (size_t c = 0; c < row.size(); ++c) {
      if (c > 0) out += " | ";
      out += row[c];
      if (c + 1 < row.size()) out.append(widths[c] - displayWidth(row[c]), ' ');
    }
    std::cout << out << '\n';
  };
  line(rows[0]);
  std::string rule;
  for (size_t c = 0; c < widths.size(); ++c) {
    if (c > 0) rule += "-+-";
    rule.append(widths[c], '-');
  }
  std::cout << rule << '\n';
  for (size_t r = 1; r < rows.size(); ++r) line(rows[r]);
}

// Runs one statement (GBK). A query prints its rows. Returns false with a
// message on standard error when it fails.
bool runStatement(SQLiteUtilDB& db, const std::string& statement) {
  char* error = nullptr;
  // A statement that does not prepare fails the same way when run, which
  // gives its message. Only a query can be the body of a view, and the view
  // names its columns.
  bool query = db.execPrepare(statement).isValid() &&
               db.execute("CREATE TEMP VIEW " + std::string(kResultView) + " AS " + statement, nullptr) == SQLITE_OK;
  if (query) {
    std::vector<std::vector<std::string>> rows(1);
    {
      SQLiteUtilExec names = db.execQuery("SELECT name FROM pragma_table_info('zel db result', 'temp')");
      while (names.nextRow()) rows[0].push_back(toUtf8(names.getStringValue(0)));
    }
    const size_t columns = rows[0].size();
    if (columns > 0) {
      SQLiteUtilExec result = db.execQuery("SELECT * FROM " + std::string(kResultView));
      while (result.nextRow()) {
        std::vector<std::string> row;
        for (size_t c = 0; c < columns; ++c) {
          const char* text = result.getTextValue(static_cast<int>(c));
          row.push_back(text ? text : "NULL");  // the engine's UTF-8, shown as it is
        }
        rows.push_back(std::move(row));
      }
    }
    db.execute("DROP VIEW " + std::string(kResultView), nullptr);
    if (columns > 0) {
      printTable(rows);
    } else {
      query = false;
    }
  }
  const int rc = query ? SQLITE_OK : db.execute(statement, &error);
  if (rc != SQLITE_OK) {
    std::cout.flush();
    std::cerr << "zel db: " << (error ? toUtf8(error) : resultName(rc)) << " (" << rc << ")\n";
    sqlite3_free(error);
    return false;
  }
  return true;
}

int runDb(const std::vector<std::string>& args) {
  bool ask = false;
  std::string file;
  std::vector<std::string> texts;
  for (size_t i = 0; i < args.size(); ++i) {
    if (args[i] == "-k") {
      ask = true;
    } else if (args[i] == "-e") {
      if (i + 1 >= args.size()) return usageError("db", "-e needs an SQL text");
      texts.push_back(args[++i]);
    } else if (file.empty()) {
      file = args[i];
    } else {
      return usageError("db", "unexpected argument '" + args[i] + "'");
    }
  }
  if (file.empty()) return usageError("db", "missing database FILE");
  if (texts.empty()) {
    texts.emplace_back(std::istreambuf_iterator<char>(std::cin), std::istreambuf_iterator<char>());
  }

  std::string path;
  std::string key;
  if (!toGbk(file, path)) {
    std::cerr << "zel db: the file name holds characters that GBK cannot represent\n";
    return kExitFailure;
  }
  if (!readKey(kKeyEnv, "Key for " + file + ": ", ask, key, "db")) return kExitFailure;

  SQLiteUtilDB db;
  const int rc = db.openDB(path);
  if (rc != SQLITE_OK) {
    std::cerr << "zel db: cannot open " << file << ": " << resultName(rc) << " (" << rc << ")\n";
    db.closeDB();
    return kExitFailure;
  }
  db.setKey(key);
  bool ok = true;
  for (const std::string& text : texts) {
    std::string gbk;
    if (!toGbk(text, gbk)) {
      std::cerr << "zel db: the SQL holds characters that GBK cannot represent\n";
      ok = false;
      break;
    }
    for (const std::string& statement : splitStatements(gbk)) {
      if (!runStatement(db, statement)) {
        ok = false;
        break;
      }
    }
    if (!ok) break;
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
  const std::uintmax_t size = std::filesystem::file_size(file, ec);
  if (ec) {
    std::cerr << "zel db rekey: cannot read " << file << ": " << ec.message() << "\n";
    return kExitFailure;
  }
  std::string path, oldKey, newKey;
  if (!toGbk(file, path)) {
    std::cerr << "zel db rekey: the file name holds characters that GBK cannot represent\n";
    return kExitFailure;
  }
  if (!readKey(kKeyEnv, "Current key (empty for none): ", true, oldKey, "db rekey")) return kExitFailure;
  if (!readKey(kNewKeyEnv, "New key (empty to remove the encryption): ", true, newKey, "db rekey")) return kExitFailure;

  SQLiteUtilDB db;
  int rc = db.openDB(path);
  if (rc == SQLITE_OK) {
    db.setKey(oldKey);
    char* error = nullptr;
    rc = db.execute("SELECT count(*) FROM sqlite_master", &error);  // is the current key right?
    sqlite3_free(error);
  }
  if (rc != SQLITE_OK) {
    std::cerr << "zel db rekey: " << file << ": " << resultName(rc) << " (" << rc << ")\n";
    db.closeDB();
    return kExitFailure;
  }

  std::future<int> done = std::async(std::launch::async, [&db, &newKey] { return db.resetKey(newKey); });
  {
    Progress progress("re-keying " + file, size);
    const std::string journal = file + "-journal";
    while (done.wait_for(std::chrono::milliseconds(100)) != std::future_status::ready) {
      std::error_code jec;
      const std::uintmax_t journaled = std::filesystem::file_size(journal, jec);
      if (!jec) progress.update(std::min<std::uintmax_t>(journaled, size));
    }
    progress.update(size);
  }
  rc = done.get();
  db.closeDB();
  if (rc != SQLITE_OK) {
    std::cerr << "zel db rekey: " << file << " keeps its old key: " << resultName(rc) << " (" << rc << ")\n";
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
