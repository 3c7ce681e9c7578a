// The platform's own command-line options, taken before the program sees its arguments:
//
//   eeprom [--com1=PORT ... --com4=PORT] [--virtual-time] [--uart=TYPE] [--cp866]
//          [--trace=io,irq,line] [--help] [--version] [BAUD]
//
// What is left over (the program's name and BAUD) goes to the program's main unchanged.
#pragma once

#include <array>
#include <memory>
#include <string>
#include <vector>

#include "line_backend.h"
#include "machine.h"

namespace platform {

struct PlatformOptions {
  std::array<std::string, 4> ports;  // --comN=PORT as given; empty when not given
  bool virtualTime = false;
  UartType uart = UartType::u16550a;
  bool cp866 = false;
  unsigned trace = 0;
  bool help = false;
  bool version = false;
  std::vector<char*> program;  // argv[0] and the arguments that are not platform options
};

// Reads the options. False with a one-line reason in `error` for an unknown or malformed one.
bool parseOptions(int argc, char** argv, PlatformOptions& options, std::string& error);

// Makes the backend of each COM port: the one --comN named; otherwise /dev/ttyS(n-1) where
// that exists, except on the virtual clock, where only simulated ports may be in use. False
// with the reason when a port is malformed or a host device meets --virtual-time.
bool makePorts(const PlatformOptions& options, std::array<std::unique_ptr<LineBackend>, 4>& ports,
               std::string& error);

// The --help text.
std::string usage();

// Reads the options and makes the ports. A bad option or port prints one line on standard
// error and ends the program with exit status 2; --help and --version print and end it with
// status 0.
void readPlatformOptions(int argc, char** argv, PlatformOptions& options,
                         std::array<std::unique_ptr<LineBackend>, 4>& ports, const char* version);

struct ProgramArguments {
  int argc;
  char** argv;
};

// The program's entry calls this first. It reads the platform options and sets up the current
// Machine by them: clock, UART type, trace, the COM ports' backends, the console's character
// set, the keyboard (the terminal, or the pipe when standard input is not a terminal).
// A bad option ends the program (readPlatformOptions) before anything else happens.
// Returns the program's own arguments; argv[argc] is null.
ProgramArguments setUpPlatform(int argc, char** argv, const char* version = "eeprom 2.0");

}  // namespace platform
