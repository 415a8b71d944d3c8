// Lines typed at a terminal, with editing and history: arrow keys move in the
// line and recall earlier lines, as in the sqlite3 shell. Built on libedit
// where the build found it; without it, lines are read as they come.
#ifndef ZEL_CLI_LINEEDIT_H
#define ZEL_CLI_LINEEDIT_H

#include <string>

namespace zelcli {

class LineEditor {
 public:
  LineEditor();
  ~LineEditor();
  LineEditor(const LineEditor&) = delete;
  LineEditor& operator=(const LineEditor&) = delete;

  // Shows prompt on standard error and reads one line from the terminal on
  // standard input, without its line break. False at the end of input.
  bool read(const char* prompt, std::string& line);

  // Adds a line to the history that the up arrow recalls. The history is kept
  // for the session only: typed SQL may hold keys or secret data, so none of
  // it is written to a file.
  void remember(const std::string& line);
};

}  // namespace zelcli

#endif  // ZEL_CLI_LINEEDIT_H
