#include "keyboard.h"

#include <unistd.h>

#include <string>

namespace platform {

namespace {
constexpr int ctrlD = 0x04;
}  // namespace

int PipeKeys::get() {
  int c = input_.get();
  return c < 0 ? dos::keyEndOfInput : c;
}

TerminalKeys::TerminalKeys(InputReader& input, bool keyMode) : input_(input) {
  if (keyMode) terminal::enterKeyMode(input.fd());
}

int TerminalKeys::get() {
  if (ended_) return dos::keyEndOfInput;
  int c = input_.get();
  if (c < 0 || c == ctrlD) {
    ended_ = true;
    return dos::keyEndOfInput;
  }
  if (c == dos::keyEsc) return escape();
  if (c >= 0x80) return character(c);
  return c;
}

// After an Esc: a control sequence (Esc '[' parameters... final byte) or a single-shift one
// (Esc 'O' byte) arrives in one burst from the terminal; a lone Esc has nothing behind it.
int TerminalKeys::escape() {
  int next = input_.peek(escapeMs);
  if (next != '[' && next != 'O') return dos::keyEsc;
  input_.get();
  if (next == 'O') {
    input_.get(escapeMs);
    return 0;
  }
  for (;;) {
    int c = input_.get(escapeMs);
    if (c < 0 || (c >= 0x40 && c <= 0x7e)) return 0;  // the final byte ends it
  }
}

int TerminalKeys::character(int lead) {
  std::string bytes(1, static_cast<char>(lead));
  if (terminal::isUtf8()) {
    std::size_t length = lead >= 0xf0 ? 4 : lead >= 0xe0 ? 3 : lead >= 0xc0 ? 2 : 1;
    while (bytes.size() < length) {
      int c = input_.peek(escapeMs);
      if (c < 0x80 || c >= 0xc0) break;  // not a continuation byte: leave it for the next key
      bytes.push_back(static_cast<char>(input_.get()));
    }
  }
  std::string cp866 = terminal::toCp866(bytes);
  if (cp866.size() != 1 || (cp866[0] == '?' && bytes != "?")) return 0;
  return static_cast<unsigned char>(cp866[0]);
}

std::unique_ptr<KeySource> makeConsoleKeys() {
  InputReader& input = consoleInput();
  if (::isatty(input.fd())) return std::make_unique<TerminalKeys>(input, true);
  return std::make_unique<PipeKeys>(input);
}

}  // namespace platform
