// Both programs on an independent 8051 simulator, uCsim's s51 (Debian sdcc-ucsim), so that their
// frame handling does not rest on this project's core alone. s51 has no EEPROM and no C509
// baud-rate generator: timer 1 sets the rate, and every EEPROM access meets an empty bus.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>

#include <unistd.h>

#include "shell_fixture.h"

namespace firmware_test {
namespace {

bool haveS51() { return std::system("command -v s51 >/dev/null 2>&1") == 0; }

void writeFile(const std::string& path, const Bytes& bytes) {
  std::ofstream(path, std::ios::binary)
      .write(reinterpret_cast<const char*>(bytes.data()),
             static_cast<std::streamsize>(bytes.size()));
}

Bytes withBadSum(Bytes bytes) {
  bytes.back() = static_cast<std::uint8_t>(bytes.back() + 1);
  return bytes;
}

Bytes joined(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const Bytes& part : parts) {
    for (std::uint8_t b : part) out.push_back(b);
  }
  return out;
}

class S51 : public testing::TestWithParam<const char*> {};

TEST_P(S51, AnswersTheRequestsAndDropsTheRest) {
  if (!haveS51()) GTEST_SKIP() << "s51 (sdcc-ucsim) is not installed";
  // The process id keeps parallel test runs (a plain and a sanitizer build) out of each
  // other's files.
  const std::string dir =
      testing::TempDir() + "s51_" + std::to_string(::getpid()) + "_" + GetParam() + "_";
  const std::string image = std::string(EEPROM_BINARY_DIR) + "/firmware/" + GetParam() + ".ihx";

  // Filler zeros between the requests stand for the host's wait for each answer: they arrive
  // while the program answers, or are no request.
  const Bytes gap(60, 0x00);
  writeFile(dir + "in.bin", joined({request({0x98, 0x10, 0x00, 0x02}), gap,
                                    withBadSum(request({0x90, 0x01, 0x00, 0x01})), gap,
                                    request({0x9D}), gap, request({0x90, 0x05, 0x00, 0x03}), gap,
                                    request({0x97, 0x10, 0x00, 0x01, 0x5A})}));
  // The loader's routing of the timer-0 interrupt: LJMP 0xF400 at 0x000B.
  std::ofstream(dir + "vectors.ihx") << ":03000B0002F400FC\n:00000001FF\n";
  std::ofstream(dir + "commands.txt")
      << "file \"" << dir << "vectors.ihx\"\n"
      << "file \"" << image << "\"\n"
      << "expression uart0_check_often=1\n"
      // Timer 1 in mode 2 at 0xFD: 19200 Bd with SMOD at 11.0592 MHz.
      << "expression TMOD=0x20\nexpression TH1=0xfd\nexpression TL1=0xfd\n"
      << "expression TCON=0x40\n"
      << "pc 0xf420\nstep 4000000\nquit\n";
  const std::string command = "timeout 120 s51 -b -t 8052 -X 11.0592M -C " + dir +
                              "commands.txt -S in=" + dir + "in.bin,out=" + dir +
                              "out.bin </dev/null >" + dir + "log.txt 2>&1";
  ASSERT_EQ(std::system(command.c_str()), 0) << command;

  std::ifstream file(dir + "out.bin", std::ios::binary);
  const Bytes out{std::istreambuf_iterator<char>(file), {}};
  EXPECT_EQ(hex(out), hex(joined({answer({0x98, 0xFF, 0xFF}), answer({0x90, 0x05, 0x00, 0x03}),
                                  answer({0x97, 0x00, 0xA0, 0x10, 0x00, 0x5A})})));
}

INSTANTIATE_TEST_SUITE_P(Both, S51, testing::Values("bootj5", "bootm7"),
                         [](const auto& info) { return std::string(info.param); });

}  // namespace
}  // namespace firmware_test
