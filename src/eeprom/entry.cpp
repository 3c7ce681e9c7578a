// The process entry: the platform's own options set up the virtual PC, the virtual ECU is
// offered as a kind of port, and what the options leave of the command line goes to the
// program's main.
#include "backends.h"
#include "dialogue.h"
#include "line/sim_line.h"
#include "modes.h"
#include "options.h"
#include "signals.h"

int main(int argc, char** argv) {
  // Before the terminal goes into key mode: from here on a signal takes the program's own way
  // out.
  platform::signals::catchTermination();
  platform::registerBackend("sim:", sim::kSimLineDescription, sim::makeSimLine);
  const platform::ProgramArguments program = platform::setUpPlatform(argc, argv);
  eeprom::main(program.argc, program.argv);
  // A signal that came after the operation was done: the success stands, and the note follows.
  stopIfSignalled();
  return 0;
}
