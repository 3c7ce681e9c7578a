// Speed of the MCS-51 core: machine cycles simulated per wall second on a fixed program (ALU
// operations, MOVX to the on-chip XRAM, bit operations, calls, timer 0 running), and the same
// program's instruction rate in s51 measured in the same run, by s51's own timing of `step`.
// Target: at least 30 times s51, and more than 80 million machine cycles per second.
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "mcs51/core.h"

namespace {

// clang-format off
const std::vector<std::uint8_t> kProgram = {
  // 0x0000
  0x02, 0x00, 0x40,        // LJMP init
  0x00, 0x00, 0x00, 0x00, 0x00,
  // 0x0008 loop:
  0xEA,                    // MOV A,R2
  0x24, 0x37,              // ADD A,#0x37
  0x26,                    // ADDC A,@R0
  0xF6,                    // MOV @R0,A
  0x08,                    // INC R0
  0xB8, 0x60, 0x02,        // CJNE R0,#0x60,skip
  0x78, 0x40,              // MOV R0,#0x40
  // 0x0013 skip:
  0xF0,                    // MOVX @DPTR,A
  0xA3,                    // INC DPTR
  0xE0,                    // MOVX A,@DPTR
  0x6A,                    // XRL A,R2
  0xFA,                    // MOV R2,A
  0xB2, 0x20,              // CPL 0x20
  0x30, 0x20, 0x03,        // JNB 0x20,nocall
  0x12, 0x00, 0x30,        // LCALL sub
  // 0x0020 nocall:
  0xA2, 0x21,              // MOV C,0x21
  0x33,                    // RLC A
  0x92, 0x21,              // MOV 0x21,C
  0x43, 0x83, 0xF4,        // ORL DPH,#0xF4   (DPTR stays in the XRAM)
  0xDF, 0xDE,              // DJNZ R7,loop
  0x80, 0xDC,              // SJMP loop
  0x00, 0x00, 0x00, 0x00,
  // 0x0030 sub:
  0xC0, 0xE0,              // PUSH ACC
  0xA4,                    // MUL AB
  0xD0, 0xE0,              // POP ACC
  0x22,                    // RET
  0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,
  // 0x0040 init:
  0x75, 0x81, 0x2F,        // MOV SP,#0x2F
  0x90, 0xF4, 0x00,        // MOV DPTR,#0xF400
  0x78, 0x40,              // MOV R0,#0x40
  0x75, 0x89, 0x01,        // MOV TMOD,#0x01
  0xD2, 0x8C,              // SETB TR0
  0x02, 0x00, 0x08,        // LJMP loop
};
// clang-format on

std::string intelHex(const std::vector<std::uint8_t>& code) {
  std::string out;
  char buf[80];
  for (std::size_t a = 0; a < code.size(); a += 16) {
    const std::size_t n = std::min<std::size_t>(16, code.size() - a);
    unsigned sum = unsigned(n + (a >> 8) + (a & 0xFF));
    std::snprintf(buf, sizeof buf, ":%02X%04X00", unsigned(n), unsigned(a));
    out += buf;
    for (std::size_t i = 0; i < n; ++i) {
      std::snprintf(buf, sizeof buf, "%02X", code[a + i]);
      out += buf;
      sum += code[a + i];
    }
    std::snprintf(buf, sizeof buf, "%02X\n", (0x100 - (sum & 0xFF)) & 0xFF);
    out += buf;
  }
  return out + ":00000001FF\n";
}

// s51's instruction rate on the program, from the host time it reports for `step n`; 0 when
// s51 is not there.
double s51InstructionsPerSecond(unsigned long n) {
  namespace fs = std::filesystem;
  const fs::path dir = fs::temp_directory_path() / ("mcs51_bench." + std::to_string(::getpid()));
  fs::create_directories(dir);
  std::ofstream(dir / "prog.ihx") << intelHex(kProgram);
  std::ofstream(dir / "cmd.txt") << "file \"" << (dir / "prog.ihx").string() << "\"\nstep " << n
                                 << "\nquit\n";
  const std::string cmd = "s51 -b -t 8051 -X 16M -C '" + (dir / "cmd.txt").string() +
                          "' </dev/null >'" + (dir / "out.txt").string() + "' 2>&1";
  const int rc = std::system(cmd.c_str());
  double seconds = 0;
  std::ifstream out(dir / "out.txt");
  for (std::string line; std::getline(out, line);) {
    // "Host usage: 2.512345 sec, rate=..."
    if (line.rfind("Host usage:", 0) == 0) seconds = std::strtod(line.c_str() + 11, nullptr);
  }
  fs::remove_all(dir);
  if (rc != 0 || seconds <= 0) return 0;
  return double(n) / seconds;
}

}  // namespace

int main() {
  sim::Mcs51 cpu;
  std::copy(kProgram.begin(), kProgram.end(), cpu.codeRom().begin());

  // The program's mix: instructions per machine cycle, from a stretch run step by step.
  unsigned long mixInstructions = 0;
  std::uint64_t mixCycles = 0;
  for (; mixInstructions < 1000000; ++mixInstructions) mixCycles += cpu.step();
  const double instructionsPerCycle = double(mixInstructions) / double(mixCycles);

  constexpr std::uint64_t kCycles = 400'000'000;
  const auto start = std::chrono::steady_clock::now();
  const std::uint64_t ran = cpu.run(kCycles);
  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  const double cyclesPerSecond = double(ran) / seconds;
  const double corePerSecond = cyclesPerSecond * instructionsPerCycle;

  std::printf(
      "mcs51 core: %.1f M machine cycles/s, %.1f M instructions/s (%.2f instructions per cycle)\n",
      cyclesPerSecond / 1e6, corePerSecond / 1e6, instructionsPerCycle);
  std::printf("            = %.0f times real time of a C509 at 16 MHz\n",
              cyclesPerSecond * cpu.cycleSeconds());
  std::printf("target 80 M machine cycles/s: %s\n", cyclesPerSecond > 80e6 ? "met" : "NOT met");

  const double s51 = s51InstructionsPerSecond(20'000'000);
  if (s51 <= 0) {
    std::printf("s51: not available, no ratio\n");
    return 0;
  }
  const double ratio = corePerSecond / s51;
  std::printf("s51:        %.2f M instructions/s on the same program\n", s51 / 1e6);
  std::printf("ratio core/s51: %.1fx (target 30x: %s)\n", ratio, ratio >= 30 ? "met" : "NOT met");
  return 0;
}
