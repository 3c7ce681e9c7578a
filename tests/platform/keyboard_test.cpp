// The key sources: a pipe whose every byte is a key, and a terminal's keys with their escape
// sequences and multi-byte characters (fed here through a pipe, so no terminal is needed).
#include "keyboard.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <termios.h>
#include <unistd.h>

#include <csignal>
#include <cstdlib>
#include <string>
#include <vector>

#include "console.h"
#include "terminal.h"

namespace platform {
namespace {

class PipeInput {
 public:
  PipeInput() {
    int fds[2];
    EXPECT_EQ(::pipe(fds), 0);
    readEnd_ = fds[0];
    writeEnd_ = fds[1];
    reader = std::make_unique<InputReader>(readEnd_);
  }
  ~PipeInput() {
    closeWriting();
    ::close(readEnd_);
  }
  void send(const std::string& bytes) {
    ASSERT_EQ(::write(writeEnd_, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
  }
  void closeWriting() {
    if (writeEnd_ >= 0) ::close(writeEnd_);
    writeEnd_ = -1;
  }
  std::unique_ptr<InputReader> reader;

 private:
  int readEnd_ = -1, writeEnd_ = -1;
};

TEST(PipeKeys, KeysThenEndOfInputAtOnceAndForGood) {
  PipeInput in;
  PipeKeys keys(*in.reader);
  EXPECT_FALSE(keys.hit()) << "nothing sent yet";
  in.send("1\x1b\xa0");
  EXPECT_TRUE(keys.hit());
  EXPECT_EQ(keys.get(), '1');
  EXPECT_EQ(keys.get(), 27) << "Esc from a pipe is the byte itself";
  EXPECT_EQ(keys.get(), 0xa0) << "code page 866 bytes pass as they are";
  in.closeWriting();
  EXPECT_FALSE(keys.hit());
  for (int i = 0; i < 3; ++i) EXPECT_EQ(keys.get(), dos::keyEndOfInput);
  EXPECT_FALSE(keys.hit());
}

// `printf '2dump\n1' | eeprom`: a key, the file name, a key; the line reader and the keys
// share what was read ahead.
TEST(PipeKeys, KeysAndALineInterleave) {
  PipeInput in;
  setConsoleInput(in.reader.get());
  PipeKeys keys(*in.reader);
  in.send("2dump\r\n1");
  in.closeWriting();
  std::string line;
  EXPECT_EQ(keys.get(), '2');
  EXPECT_EQ(con::readLine(line, 80), con::LineResult::ok);
  EXPECT_EQ(line, "dump");
  EXPECT_EQ(keys.get(), '1');
  EXPECT_EQ(keys.get(), dos::keyEndOfInput);
  EXPECT_EQ(con::readLine(line, 80), con::LineResult::endOfInput);
  setConsoleInput(nullptr);
}

class TerminalKeysTest : public ::testing::Test {
 protected:
  void SetUp() override { terminal::setCharset("UTF-8"); }
  void TearDown() override { terminal::setCharset(nullptr); }

  std::vector<int> keysOf(const std::string& typed) {
    PipeInput in;
    TerminalKeys keys(*in.reader, false);
    in.send(typed);
    in.closeWriting();
    std::vector<int> got;
    for (int c; (c = keys.get()) != dos::keyEndOfInput;) got.push_back(c);
    return got;
  }
};

TEST_F(TerminalKeysTest, EscapeSequencesAndCharacters) {
  struct Case {
    const char* typed;
    std::vector<int> keys;
  } cases[] = {
      {"\x1b", {27}},                      // a lone Esc
      {"\x1b[A1", {0, '1'}},               // cursor up, then a key
      {"\x1bOP", {0}},                     // F1
      {"\x1b[15~\x1b[1;5C", {0, 0}},       // F5, Ctrl-Right
      {"\x1bx", {27, 'x'}},                // Alt-x: Esc and the key
      {"\xd0\x94\xd0\xb0", {0x84, 0xa0}},  // "Да" in UTF-8: code page 866 bytes
      {"\xe2\x96\x91", {0xb0}},            // U+2591 light shade
      {"\xe2\x82\xac", {0}},               // the euro sign has no code page 866 byte
      {"12\x04"
       "3",
       {'1', '2'}},  // Ctrl-D ends the input
  };
  for (const Case& c : cases) EXPECT_EQ(keysOf(c.typed), c.keys) << c.typed;
}

TEST_F(TerminalKeysTest, LoneEscIsGivenWithoutTheNextKeyBeingTyped) {
  PipeInput in;
  TerminalKeys keys(*in.reader, false);
  in.send("\x1b");
  EXPECT_TRUE(keys.hit());
  EXPECT_EQ(keys.get(), 27);  // the pipe stays open: the wait for a sequence runs out
  EXPECT_FALSE(keys.hit());
}

TEST_F(TerminalKeysTest, EndOfInputStaysEnded) {
  PipeInput in;
  TerminalKeys keys(*in.reader, false);
  in.send(
      "\x04"
      "1");
  EXPECT_EQ(keys.get(), dos::keyEndOfInput);
  EXPECT_FALSE(keys.hit());
  EXPECT_EQ(keys.get(), dos::keyEndOfInput);
}

// Key mode on a real terminal (a pseudo-terminal here), left by every way out: the end of the
// program and the signals that end it.
class KeyModeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    master = posix_openpt(O_RDWR | O_NOCTTY);
    ASSERT_GE(master, 0);
    ASSERT_EQ(grantpt(master), 0);
    ASSERT_EQ(unlockpt(master), 0);
    slave = ::open(ptsname(master), O_RDWR | O_NOCTTY);
    ASSERT_GE(slave, 0);
  }
  void TearDown() override {
    ::close(slave);
    ::close(master);
  }
  tcflag_t lineFlags() {
    termios t;
    EXPECT_EQ(tcgetattr(master, &t), 0);
    return t.c_lflag & (ECHO | ICANON);
  }
  // In a child: key mode on, then `end` ends the program.
  void keyModeThen(void (*end)()) {
    if (!terminal::enterKeyMode(slave) || lineFlags() != 0) std::_Exit(99);
    end();
  }
  int master = -1, slave = -1;
};

TEST_F(KeyModeTest, TerminalIsRestoredOnEveryWayOut) {
  const tcflag_t cooked = ECHO | ICANON;
  ASSERT_EQ(lineFlags(), cooked);
  EXPECT_EXIT(keyModeThen([] { std::exit(0); }), ::testing::ExitedWithCode(0), "");
  EXPECT_EQ(lineFlags(), cooked) << "exit";
  for (int sig : {SIGINT, SIGTERM, SIGHUP, SIGQUIT}) {
    static int signalToRaise;
    signalToRaise = sig;
    EXPECT_EXIT(keyModeThen([] { std::raise(signalToRaise); }), ::testing::KilledBySignal(sig), "");
    EXPECT_EQ(lineFlags(), cooked) << "signal " << sig;
  }
}

}  // namespace
}  // namespace platform
