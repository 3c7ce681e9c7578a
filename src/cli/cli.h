// The program's two faces: a command line that names an operation (read, write, verify,
// ports, compare) runs it; any other line is the dialogue's, which runs as it always has.
#pragma once

namespace cli {

// The process's main: returns the exit status (0 done, 1 failed, 2 usage error), or ends the
// program on the run's own way out.
int main(int argc, char** argv);

}  // namespace cli
