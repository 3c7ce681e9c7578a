// The process entry: the virtual ECU is offered as a kind of port, then the command line
// decides between the operations and the dialogue (src/cli), which set up the virtual PC.
#include "backends.h"
#include "cli.h"
#include "line/sim_line.h"
#include "modes.h"

int main(int argc, char** argv) {
  platform::registerBackend("sim:", sim::kSimLineDescription, sim::makeSimLine);
  const int status = cli::main(argc, argv);
  // A signal that came after the operation was done: the success stands, and the note follows.
  stopIfSignalled();
  return status;
}
