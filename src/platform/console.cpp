#include "console.h"

#include <poll.h>
#include <readline/readline.h>
#include <unistd.h>

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "terminal.h"

namespace con {

namespace {

std::string* capture = nullptr;
int row = 1;
// What stands on the cursor's line since its last line end or carriage return (code page
// 866): readline is given it as its prompt, so that editing redraws the line correctly.
std::string currentLine;

void writeOut(const std::string& bytes) {
  if (capture) {
    capture->append(bytes);
    return;
  }
  const char* p = bytes.data();
  std::size_t left = bytes.size();
  while (left > 0) {
    ssize_t n = ::write(STDOUT_FILENO, p, left);
    if (n > 0) {
      p += n;
      left -= static_cast<std::size_t>(n);
    } else if (n < 0 && errno == EAGAIN) {
      pollfd w{STDOUT_FILENO, POLLOUT, 0};
      ::poll(&w, 1, -1);
    } else if (!(n < 0 && errno == EINTR)) {
      return;  // the console is gone; there is nobody to tell
    }
  }
}

void track(const char* cp866, std::size_t length) {
  for (std::size_t i = 0; i < length; ++i) {
    char c = cp866[i];
    if (c == '\n') {
      ++row;
      currentLine.clear();
    } else if (c == '\r') {
      currentLine.clear();
    } else {
      currentLine.push_back(c);
    }
  }
}

// Readline takes its bytes from the reader the key sources share, so that no key typed ahead
// is lost between the two.
int readerGetc(FILE*) {
  int c = platform::consoleInput().get();
  return c < 0 ? EOF : c;
}

int readerInputAvailable() { return platform::consoleInput().peek(50) >= 0; }

// From a pipe or a file: the bytes up to the line end, a carriage return before it dropped.
// False at end of input with nothing read.
bool readPipeLine(platform::InputReader& input, std::string& text) {
  text.clear();
  int c = input.get();
  if (c == platform::InputReader::endOfInput) return false;
  while (c >= 0 && c != '\n') {
    text.push_back(static_cast<char>(c));
    c = input.get();
  }
  if (!text.empty() && text.back() == '\r') text.pop_back();
  return true;
}

bool readTerminalLine(std::string& text) {
  rl_getc_function = readerGetc;
  rl_input_available_hook = readerInputAvailable;
  rl_instream = stdin;
  rl_outstream = stdout;
  // The program has printed its prompt already; readline draws it again from column 1.
  std::string prompt = platform::terminal::fromCp866(currentLine);
  writeOut("\r");
  // Readline echoes only on a terminal that echoes: the line is edited in the terminal's
  // own settings, and the keys go back to key mode afterwards.
  bool keyMode = platform::terminal::inKeyMode();
  platform::terminal::restore();
  char* typed = ::readline(prompt.c_str());
  if (keyMode) platform::terminal::enterKeyMode(platform::consoleInput().fd());
  currentLine.clear();
  if (!typed) return false;
  text = typed;
  std::free(typed);
  ++row;  // readline ends the line it has read
  return true;
}

}  // namespace

int printf(const char* format, ...) {
  va_list args;
  va_start(args, format);
  va_list again;
  va_copy(again, args);
  char small[256];
  int n = std::vsnprintf(small, sizeof small, format, args);
  va_end(args);
  if (n < 0) {
    va_end(again);
    return n;
  }
  if (static_cast<std::size_t>(n) < sizeof small) {
    va_end(again);
    write(small, static_cast<std::size_t>(n));
    return n;
  }
  std::vector<char> big(static_cast<std::size_t>(n) + 1);
  std::vsnprintf(big.data(), big.size(), format, again);
  va_end(again);
  write(big.data(), static_cast<std::size_t>(n));
  return n;
}

void write(const char* cp866, std::size_t length) {
  track(cp866, length);
  writeOut(platform::terminal::fromCp866(std::string_view(cp866, length)));
}

void setPassThrough(bool cp866) { platform::terminal::setPassThrough(cp866); }

void setCapture(std::string* sink) { capture = sink; }

int cursorRow() { return row; }

void cursorToColumn(int column) {
  currentLine.clear();
  writeOut("\r");
  if (column > 1) {
    currentLine.assign(static_cast<std::size_t>(column - 1), ' ');
    writeOut("\x1b[" + std::to_string(column - 1) + "C");
  }
}

LineResult readLine(std::string& line, std::size_t capacity) {
  platform::InputReader& input = platform::consoleInput();
  std::string typed;
  bool got =
      ::isatty(input.fd()) && !capture ? readTerminalLine(typed) : readPipeLine(input, typed);
  if (!got) return LineResult::endOfInput;
  std::string cp866 = platform::terminal::toCp866(typed);
  if (capacity == 0 || cp866.size() > capacity - 1) return LineResult::tooLong;
  line = cp866;
  return LineResult::ok;
}

std::string hostFileName(const std::string& cp866) { return platform::terminal::fromCp866(cp866); }

}  // namespace con
