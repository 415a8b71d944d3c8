// The line editor of lineedit.h over libedit's readline interface; a plain
// line reader where the build has no libedit.
#include "lineedit.h"

#include <cstdio>
#include <cstdlib>

#include "cliutil.h"

#ifdef ZEL_HAVE_LIBEDIT
#include <editline/readline.h>
#endif

namespace zelcli {

#ifdef ZEL_HAVE_LIBEDIT

LineEditor::LineEditor() {
  // The prompt and the edited line go to standard error, like the prompt
  // without an editor, so standard output carries results only.
  rl_instream = stdin;
  rl_outstream = stderr;
  using_history();
  stifle_history(1000);
}

LineEditor::~LineEditor() = default;

bool LineEditor::read(const char* prompt, std::string& line) {
  char* got = readline(prompt);
  if (got == nullptr) return false;
  line = got;
  std::free(got);
  return true;
}

void LineEditor::remember(const std::string& line) {
  if (line.find_first_not_of(" \t") != std::string::npos) add_history(line.c_str());
}

#else

LineEditor::LineEditor() = default;
LineEditor::~LineEditor() = default;

bool LineEditor::read(const char* prompt, std::string& line) {
  std::fputs(prompt, stderr);
  std::fflush(stderr);
  return readTypedLine(line);
}

void LineEditor::remember(const std::string&) {}

#endif

}  // namespace zelcli
