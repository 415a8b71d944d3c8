// Reading the KEY value of ATTACH statements from their SQL (see AttachKey.h).
#include "dbaccess/keying/AttachKey.h"

#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <vector>

#include "crypto/wipe.h"

namespace zel {
namespace dbaccess {

const char* const kInvalidKeyMessage = "Invalid key value";

namespace {

void wipe(std::string& s) {
  if (!s.empty()) crypto::wipe(&s[0], s.size());
}

}  // namespace

AttachKey& AttachKey::operator=(const AttachKey& other) {
  if (this != &other) {
    wipe(bytes);
    kind = other.kind;
    bytes = other.bytes;
  }
  return *this;
}

AttachKey& AttachKey::operator=(AttachKey&& other) noexcept {
  if (this != &other) {
    wipe(bytes);
    kind = other.kind;
    bytes = std::move(other.bytes);
  }
  return *this;
}

AttachKey::~AttachKey() { wipe(bytes); }

namespace {

// ---- a small SQL tokenizer -------------------------------------------------
// Enough of the engine's lexical rules to find keywords at the top level of
// one statement: strings, quoted identifiers, blobs, comments and brackets
// never hide or fake a keyword.

enum class Tok { Word, QuotedId, String, Blob, Number, Variable, LParen, RParen, Semi, Op };

struct Token {
  Tok type;
  size_t begin;  // offset of the first byte
  size_t end;    // offset past the last byte
  int depth;     // bracket depth outside this token
};

bool isIdStart(unsigned char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_' || c >= 0x80; }
bool isIdChar(unsigned char c) { return isIdStart(c) || (c >= '0' && c <= '9') || c == '$'; }
// The engine's blanks: space and the controls from tab to carriage return,
// vertical tab included.
bool isSpace(unsigned char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

// Skips a run quoted by q in which a doubled q stands for itself; returns the
// offset past the closing quote (or the end of an unterminated run).
size_t skipQuoted(const char* s, size_t n, size_t i, char open, char close) {
  ++i;  // past the opening quote
  while (i < n) {
    if (s[i] == close) {
      if (close == open && i + 1 < n && s[i + 1] == close) {
        i += 2;
        continue;
      }
      return i + 1;
    }
    ++i;
  }
  return n;
}

// Tokens of the first statement of s (up to and without a top-level ';'),
// at most limit of them.
std::vector<Token> tokenize(const char* s, size_t n, size_t limit = SIZE_MAX) {
  std::vector<Token> out;
  int depth = 0;
  size_t i = 0;
  while (i < n && out.size() < limit) {
    const unsigned char c = static_cast<unsigned char>(s[i]);
    if (isSpace(c)) {
      ++i;
      continue;
    }
    if (c == '-' && i + 1 < n && s[i + 1] == '-') {
      while (i < n && s[i] != '\n') ++i;
      continue;
    }
    if (c == '/' && i + 1 < n && s[i + 1] == '*') {
      const char* close = nullptr;
      for (size_t k = i + 2; k + 1 < n; ++k) {
        if (s[k] == '*' && s[k + 1] == '/') {
          close = s + k;
          break;
        }
      }
      i = close ? static_cast<size_t>(close - s) + 2 : n;
      continue;
    }
    Token t{Tok::Op, i, i + 1, depth};
    if (c == '\'') {
      t.type = Tok::String;
      t.end = skipQuoted(s, n, i, '\'', '\'');
    } else if (c == '"' || c == '`') {
      t.type = Tok::QuotedId;
      t.end = skipQuoted(s, n, i, static_cast<char>(c), static_cast<char>(c));
    } else if (c == '[') {
      t.type = Tok::QuotedId;
      t.end = skipQuoted(s, n, i, '[', ']');
    } else if ((c == 'x' || c == 'X') && i + 1 < n && s[i + 1] == '\'') {
      t.type = Tok::Blob;
      t.end = skipQuoted(s, n, i + 1, '\'', '\'');
    } else if (isIdStart(c)) {
      t.type = Tok::Word;
      size_t k = i + 1;
      while (k < n && isIdChar(static_cast<unsigned char>(s[k]))) ++k;
      t.end = k;
    } else if ((c >= '0' && c <= '9') || (c == '.' && i + 1 < n && s[i + 1] >= '0' && s[i + 1] <= '9')) {
      t.type = Tok::Number;
      size_t k = i + 1;
      while (k < n) {
        const unsigned char d = static_cast<unsigned char>(s[k]);
        if (isIdChar(d) || d == '.') {
          ++k;
        } else if ((d == '+' || d == '-') && (s[k - 1] == 'e' || s[k - 1] == 'E')) {
          ++k;
        } else {
          break;
        }
      }
      t.end = k;
    } else if (c == '?' || c == ':' || c == '@' || c == '$' || c == '#') {
      t.type = Tok::Variable;
      size_t k = i + 1;
      while (k < n && isIdChar(static_cast<unsigned char>(s[k]))) ++k;
      t.end = k;
    } else if (c == '(') {
      t.type = Tok::LParen;
      ++depth;
    } else if (c == ')') {
      t.type = Tok::RParen;
      if (depth > 0) --depth;
      t.depth = depth;
    } else if (c == ';' && depth == 0) {
      break;
    }
    out.push_back(t);
    i = t.end;
  }
  return out;
}

bool wordIs(const char* s, const Token& t, const char* word) {
  const size_t len = std::strlen(word);
  if (t.type != Tok::Word || t.end - t.begin != len) return false;
  for (size_t k = 0; k < len; ++k) {
    char c = s[t.begin + k];
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    if (c != word[k]) return false;
  }
  return true;
}

bool wordIsAnyOf(const char* s, const Token& t, std::initializer_list<const char*> words) {
  for (const char* w : words) {
    if (wordIs(s, t, w)) return true;
  }
  return false;
}

// True when a KEY word after token prev is the KEY clause and not an
// identifier inside the database-name expression: the clause can only follow
// a complete operand.
bool endsOperand(const char* s, const Token& prev) {
  switch (prev.type) {
    case Tok::QuotedId:
    case Tok::String:
    case Tok::Blob:
    case Tok::Number:
    case Tok::Variable:
    case Tok::RParen:
      return true;
    case Tok::Word:
      return !wordIsAnyOf(s, prev, {"AS", "AND", "OR", "NOT", "IS", "IN", "LIKE", "GLOB", "MATCH", "REGEXP",
                                    "BETWEEN", "ESCAPE", "COLLATE", "CASE", "WHEN", "THEN", "ELSE"});
    default:
      return false;
  }
}

// The text of a quoted identifier without its quotes, doubled quotes undone.
std::string dequote(const char* s, const Token& t) {
  const char open = s[t.begin];
  const char close = open == '[' ? ']' : open;
  std::string out;
  size_t end = t.end;
  if (end - t.begin >= 2 && s[end - 1] == close) --end;  // an unterminated run has no closing quote
  for (size_t k = t.begin + 1; k < end; ++k) {
    out.push_back(s[k]);
    if (close != ']' && s[k] == close && k + 1 < end && s[k + 1] == close) ++k;
  }
  return out;
}

AttachKey bytesKey(std::string bytes) {
  AttachKey key;
  key.kind = bytes.empty() ? AttachKey::Plain : AttachKey::Bytes;
  key.bytes = std::move(bytes);
  return key;
}

// Words whose value our evaluation of a KEY expression could not share with
// the engine's own: values that change from one call to the next, or that
// belong to the connection.
bool isUnrepeatableWord(const char* s, const Token& t) {
  return wordIsAnyOf(s, t, {"RANDOM", "RANDOMBLOB", "CHANGES", "TOTAL_CHANGES", "LAST_INSERT_ROWID", "DATE", "TIME",
                            "DATETIME", "JULIANDAY", "STRFTIME", "UNIXEPOCH", "TIMEDIFF", "CURRENT_TIME",
                            "CURRENT_DATE", "CURRENT_TIMESTAMP", "SQLITE_OFFSET", "LOAD_EXTENSION"});
}

// The number the engine gives each parameter of the statement (0 for other
// tokens): "?" the next after the highest so far, "?NNN" its own, a name the
// one the statement reports. False when they cannot be worked out.
bool parameterNumbers(sqlite3_stmt* statement, const char* s, const std::vector<Token>& tokens,
                      std::vector<int>* numbers) {
  numbers->assign(tokens.size(), 0);
  int highest = 0;
  for (size_t k = 0; k < tokens.size(); ++k) {
    if (tokens[k].type != Tok::Variable) continue;
    const std::string text(s + tokens[k].begin, tokens[k].end - tokens[k].begin);
    int number = 0;
    if (text == "?") {
      number = highest + 1;
    } else if (text[0] == '?') {
      for (size_t i = 1; i < text.size(); ++i) {
        if (text[i] < '0' || text[i] > '9' || number > 100000) return false;
        number = number * 10 + (text[i] - '0');
      }
    } else {
      number = sqlite3_bind_parameter_index(statement, text.c_str());
    }
    if (number <= 0) return false;
    (*numbers)[k] = number;
    if (number > highest) highest = number;
  }
  return highest == sqlite3_bind_parameter_count(statement);
}

// Evaluates the KEY expression of statement (tokens from first on) the way
// ATTACH does: one value, classified by its type. The expression runs on db
// as "SELECT expression"; its parameters carry the statement's numbers, and
// the statement's bound values are lent to the evaluation and given back, so
// every value counts whole (a text with a zero byte included).
AttachKey evaluateKey(sqlite3* db, sqlite3_stmt* statement, const char* s, const std::vector<Token>& tokens,
                      size_t first) {
  AttachKey key;
  key.kind = AttachKey::Unknown;
  std::vector<int> numbers;
  if (!parameterNumbers(statement, s, tokens, &numbers)) return key;
  std::string select = "SELECT ";
  size_t at = tokens[first].begin;
  bool lends = false;
  for (size_t k = first; k < tokens.size(); ++k) {
    if (!numbers[k]) continue;
    select.append(s + at, tokens[k].begin - at);
    select += "?" + std::to_string(numbers[k]);
    at = tokens[k].end;
    lends = true;
  }
  select.append(s + at, tokens.back().end - at);
  const int count = sqlite3_bind_parameter_count(statement);
  if (lends) select += "\n, ?" + std::to_string(count);  // the same number of parameters as the statement
  sqlite3_stmt* st = nullptr;
  if (sqlite3_prepare_v2(db, select.c_str(), static_cast<int>(select.size()), &st, nullptr) != SQLITE_OK ||
      st == nullptr || (lends && sqlite3_bind_parameter_count(st) != count)) {
    sqlite3_finalize(st);
    return key;
  }
  if (lends) sqlite3_transfer_bindings(statement, st);
  if (sqlite3_step(st) == SQLITE_ROW) {
    switch (sqlite3_column_type(st, 0)) {
      case SQLITE_NULL:
        key.kind = AttachKey::Inherit;
        break;
      case SQLITE_INTEGER:
      case SQLITE_FLOAT:
        key.kind = AttachKey::Invalid;
        break;
      case SQLITE_BLOB: {
        const void* data = sqlite3_column_blob(st, 0);
        const int size = sqlite3_column_bytes(st, 0);
        key = bytesKey(std::string(static_cast<const char*>(data), data ? static_cast<size_t>(size) : 0));
        break;
      }
      default: {
        const unsigned char* text = sqlite3_column_text(st, 0);
        const int size = sqlite3_column_bytes(st, 0);
        key = bytesKey(std::string(reinterpret_cast<const char*>(text), text ? static_cast<size_t>(size) : 0));
        break;
      }
    }
  }
  sqlite3_reset(st);
  if (lends) sqlite3_transfer_bindings(st, statement);
  sqlite3_finalize(st);
  wipe(select);
  return key;
}


}  // namespace

bool isAttachSql(const char* sql) {
  if (sql == nullptr) return false;
  // This runs before every step of every statement: a first word that
  // cannot be ATTACH answers without the tokenizer (which a leading comment
  // still needs).
  const char* p = sql;
  while (isSpace(static_cast<unsigned char>(*p))) ++p;
  if (*p != 'a' && *p != 'A' && *p != '-' && *p != '/') return false;
  // Only the first token matters: this runs before every step, so it must
  // not read a long statement to its end.
  const std::vector<Token> tokens = tokenize(sql, std::strlen(sql), 1);
  return !tokens.empty() && wordIs(sql, tokens[0], "ATTACH");
}

bool isKeyPragmaSql(const char* sql) {
  if (sql == nullptr) return false;
  const std::vector<Token> t = tokenize(sql, std::strlen(sql), 4);
  if (t.size() < 2 || !wordIs(sql, t[0], "PRAGMA")) return false;
  auto isKey = [&](const Token& k) {
    for (const char* name : {"KEY", "HEXKEY", "TEXTKEY"}) {
      if (k.type == Tok::QuotedId ? sqlite3_stricmp(dequote(sql, k).c_str(), name) == 0 : wordIs(sql, k, name)) {
        return true;
      }
    }
    return false;
  };
  if (t.size() >= 4 && t[2].type == Tok::Op && sql[t[2].begin] == '.') return isKey(t[3]);
  return isKey(t[1]);
}

AttachKey attachKeyOf(sqlite3_stmt* statement, sqlite3* evaluator) {
  AttachKey key;
  const char* sql = sqlite3_sql(statement);
  if (sql == nullptr) return key;
  const std::vector<Token> tokens = tokenize(sql, std::strlen(sql));
  if (tokens.empty() || !wordIs(sql, tokens[0], "ATTACH")) return key;

  // ATTACH [DATABASE] file AS name [KEY value]: the file expression holds no
  // top-level AS (a CAST's sits inside brackets).
  size_t as = 0;
  for (size_t k = 1; k < tokens.size(); ++k) {
    if (tokens[k].depth == 0 && wordIs(sql, tokens[k], "AS")) {
      as = k;
      break;
    }
  }
  key.kind = AttachKey::Inherit;
  if (as == 0) return key;
  // The name is an expression too. A KEY word right after its first token is
  // the clause (that token is an operand, whatever word it is); later, only
  // a KEY that follows a complete operand is. A KEY word that is neither
  // leaves the statement unclear: refused.
  size_t kw = 0;
  bool unclear = false;
  for (size_t k = as + 2; k < tokens.size(); ++k) {
    if (tokens[k].depth != 0 || !wordIs(sql, tokens[k], "KEY")) continue;
    if (k == as + 2 || endsOperand(sql, tokens[k - 1])) {
      kw = k;
      break;
    }
    unclear = true;
  }
  if (kw == 0) {
    if (unclear) key.kind = AttachKey::Unknown;
    return key;
  }
  if (kw + 1 >= tokens.size()) {
    key.kind = AttachKey::Unknown;
    return key;
  }

  // Like the engine, ATTACH takes a lone identifier as the text of its name.
  if (kw + 2 == tokens.size()) {
    const Token& only = tokens[kw + 1];
    if (only.type == Tok::String) return bytesKey(dequote(sql, only));
    if (wordIs(sql, only, "NULL")) {
      key.kind = AttachKey::Inherit;
      return key;
    }
    if (only.type == Tok::QuotedId) return bytesKey(dequote(sql, only));
    if (only.type == Tok::Word &&
        !wordIsAnyOf(sql, only, {"NULL", "CURRENT_TIME", "CURRENT_DATE", "CURRENT_TIMESTAMP"})) {
      return bytesKey(std::string(sql + only.begin, only.end - only.begin));
    }
  }
  // An expression is evaluated; refused when its value could differ from the
  // engine's, or would read tables that a private evaluator does not have.
  for (size_t k = kw + 1; k < tokens.size(); ++k) {
    if (isUnrepeatableWord(sql, tokens[k]) || (evaluator && wordIs(sql, tokens[k], "FROM"))) {
      key.kind = AttachKey::Unknown;
      return key;
    }
  }
  return evaluateKey(evaluator ? evaluator : sqlite3_db_handle(statement), statement, sql, tokens, kw + 1);
}

bool isVacuumIntoSql(const char* sql, std::string* schema) {
  if (sql == nullptr) return false;
  const char* p = sql;
  while (isSpace(static_cast<unsigned char>(*p))) ++p;
  if (*p != 'v' && *p != 'V' && *p != '-' && *p != '/') return false;
  const std::vector<Token> t = tokenize(sql, std::strlen(sql), 3);
  if (t.size() < 2 || !wordIs(sql, t[0], "VACUUM")) return false;
  std::string name = "main";
  size_t into = 1;
  if (!wordIs(sql, t[1], "INTO")) {
    if (t[1].type == Tok::Word) {
      name.assign(sql + t[1].begin, t[1].end - t[1].begin);
    } else if (t[1].type == Tok::QuotedId || t[1].type == Tok::String) {
      name = dequote(sql, t[1]);
    } else {
      return false;
    }
    into = 2;
  }
  if (t.size() <= into || !wordIs(sql, t[into], "INTO")) return false;
  if (schema) *schema = name;
  return true;
}

bool isEngineVacuumAttach(const char* sql) {
  if (sql == nullptr) return false;
  const std::vector<Token> t = tokenize(sql, std::strlen(sql), 5);
  return t.size() == 4 && wordIs(sql, t[0], "ATTACH") && t[1].type == Tok::String && wordIs(sql, t[2], "AS") &&
         wordIs(sql, t[3], "VACUUM_DB");
}

}  // namespace dbaccess
}  // namespace zel
