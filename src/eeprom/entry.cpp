// The process entry: the platform's own options set up the virtual PC, the virtual ECU is
// offered as a kind of port, and what the options leave of the command line goes to the
// program's main.
#include "backends.h"
#include "dialogue.h"
#include "line/sim_line.h"
#include "options.h"

int main(int argc, char** argv) {
  platform::registerBackend("sim:", sim::kSimLineDescription, sim::makeSimLine);
  const platform::ProgramArguments program = platform::setUpPlatform(argc, argv);
  eeprom::main(program.argc, program.argv);
  return 0;
}
