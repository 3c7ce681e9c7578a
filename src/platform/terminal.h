// The operator's terminal: the buffered reader of standard input that the key sources and the
// line reader share, key mode (no echo, no line buffering) with its restoration on every way
// out, and the conversion between code page 866 and the terminal's character set.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace platform {

// Bytes of one input descriptor, read ahead into a buffer. The keyboard and the file-name line
// take their bytes from the same reader, so that `printf '2dump\n1' | eeprom` gives the key
// '2', the line "dump" and the key '1', whatever was read ahead.
class InputReader {
 public:
  static constexpr int endOfInput = -1;
  static constexpr int timedOut = -2;

  explicit InputReader(int fd) : fd_(fd) {}
  ~InputReader();
  InputReader(const InputReader&) = delete;
  InputReader& operator=(const InputReader&) = delete;

  int fd() const { return fd_; }

  // True when a byte can be taken without waiting. False at end of input.
  bool ready();
  // The next byte (0..255), waiting at most `timeoutMs` milliseconds (-1: as long as it takes);
  // endOfInput once the input has ended, timedOut when the time ran out.
  int get(int timeoutMs = -1);
  int peek(int timeoutMs = -1);
  bool ended() const { return ended_ && pos_ == buffer_.size(); }

 private:
  bool fill(int timeoutMs);
  int readFd();

  int fd_;
  int readFd_ = -2;  // where bytes are read from (see readFd); -2 until the first read
  std::string buffer_;
  std::size_t pos_ = 0;
  bool ended_ = false;
};

// Standard input, or the reader a test put in its place (null puts standard input back).
InputReader& consoleInput();
void setConsoleInput(InputReader* reader);

namespace terminal {

// Puts the terminal on `fd` into key mode: no echo, no line buffering; Ctrl-C and the other
// signal keys still work. The previous settings come back at exit, and on SIGINT, SIGTERM,
// SIGHUP and SIGQUIT that the program does not catch itself (the handler restores them, then
// the signal takes its usual course).
// False when `fd` is not a terminal.
bool enterKeyMode(int fd);
// Puts back the settings that enterKeyMode found; safe to call at any time, also twice.
void restore();
bool inKeyMode();

// The terminal's character set: the locale's (LC_CTYPE), where code page 866 passes unchanged
// when the locale is code page 866 or pass-through is asked for. A plain "C" locale gives
// UTF-8: an ASCII terminal cannot show the program's Russian texts at all, and terminals of
// today are UTF-8.
void setPassThrough(bool cp866);
// Tests: use this character set instead of the locale's (null: the locale's again).
void setCharset(const char* codeset);
bool passesThrough();
bool isUtf8();

// Conversions. A character that has no counterpart becomes '?'.
std::string fromCp866(std::string_view cp866);
// The same conversion appended to `out`.
void appendFromCp866(std::string_view cp866, std::string& out);
std::string toCp866(std::string_view text);
// Without any such replacement: false when a character of `text` has no code page 866 form or
// is not valid in the terminal's character set.
bool toCp866Exact(std::string_view text, std::string& cp866);

}  // namespace terminal
}  // namespace platform
