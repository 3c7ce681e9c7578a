// The --trace output: one event per line, led by the machine time in microseconds.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "dos.h"
#include "virtual_pc.h"

namespace {

using platform::traceIo;
using platform::traceIrq;
using platform::traceLine;

class TraceTest : public testing::Test {
 protected:
  void SetUp() override {
    out_ = open_memstream(&buffer_, &size_);
    pc.machine.setTraceOutput(out_);
  }
  void TearDown() override {
    pc.machine.setTraceOutput(nullptr);
    std::fclose(out_);
    std::free(buffer_);
  }
  std::string text() {
    std::fflush(out_);
    return std::string(buffer_, size_);
  }
  // COM2 at 9600 bit/s, 8 data bits, 1 stop bit; one byte out, its echo back, a tick.
  void run() {
    dos::biosComPort(2);
    dos::outportb(0x2FB, 0x80);
    dos::outport(0x2F8, 12);
    dos::outportb(0x2FB, 0x03);
    dos::outportb(0x2F8, 0x46);
    dos::delay(2);
    dos::inportb(0x2FD);
    dos::delay(53);
  }

  VirtualPc pc{2};
  char* buffer_ = nullptr;
  std::size_t size_ = 0;
  std::FILE* out_ = nullptr;
};

TEST_F(TraceTest, EveryChannel) {
  pc.machine.setTrace(traceIo | traceIrq | traceLine);
  run();
  EXPECT_EQ(text(),
            "0 io out 0x2fb 0x80\n"
            "1 io out 0x2f8 0x0c\n"
            "2 io out 0x2f9 0x00\n"
            "3 io out 0x2fb 0x03\n"
            "4 io out 0x2f8 0x46\n"
            "4 line tx 0x46\n"
            "1045 line rx 0x46\n"
            "2005 io in 0x2fd 0x61\n"
            "54925 irq 8\n"
            "54925 io out 0x20 0x20\n");
}

TEST_F(TraceTest, OnlyTheChosenChannels) {
  pc.machine.setTrace(traceIrq | traceLine);
  run();
  EXPECT_EQ(text(),
            "4 line tx 0x46\n"
            "1045 line rx 0x46\n"
            "54925 irq 8\n");
}

TEST_F(TraceTest, OffWritesNothing) {
  run();
  EXPECT_EQ(text(), "");
}

}  // namespace
