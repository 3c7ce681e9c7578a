// The keyboard behind dos::kbhit and dos::getch: the operator's terminal in key mode, or a
// pipe or file whose every byte is one key, so that a whole session can be scripted.
#pragma once

#include <memory>

#include "machine.h"
#include "terminal.h"

namespace platform {

// One byte per key. At end of input get() gives dos::keyEndOfInput at once and hit() is false.
class PipeKeys : public KeySource {
 public:
  explicit PipeKeys(InputReader& input) : input_(input) {}
  bool hit() override { return input_.ready(); }
  int get() override;

 private:
  InputReader& input_;
};

// Keys typed on a terminal. A lone Esc gives 27; the escape sequence of an arrow or function
// key (Esc, then '[' or 'O' within a moment, then the rest) is one key that gives 0, as an
// extended key's first code did on the PC. A character of the terminal's character set
// (UTF-8: several bytes) gives its code page 866 byte, 0 when it has none. Ctrl-D, or the
// terminal going away, is the end of input, for good.
class TerminalKeys : public KeySource {
 public:
  // Time that may pass between the Esc of a sequence and its next byte.
  static constexpr int escapeMs = 50;

  // With `keyMode` the terminal goes into key mode (restored at exit and on signals).
  TerminalKeys(InputReader& input, bool keyMode);
  bool hit() override { return !ended_ && input_.ready(); }
  int get() override;

 private:
  int escape();
  int character(int lead);

  InputReader& input_;
  bool ended_ = false;
};

// The key source for the console's standard input: TerminalKeys on a terminal, else PipeKeys.
std::unique_ptr<KeySource> makeConsoleKeys();

}  // namespace platform
