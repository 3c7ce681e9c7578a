// The program's lifetime: its start-up, the run, and the closing sequence that every way out
// goes through (src/eeprom/lifetime.cpp, read top to bottom).
#pragma once

#include <functional>

// How the run ended when it did not return: stop() after a failure (status 1), Esc at the main
// menu (0), a signal that asked the program to end (128 + its number). Thrown where the end is
// decided and caught by runProgram, which closes everything down before the status is
// returned from main.
struct ProgramEnd {
  int status;
};

// Starts the program, runs `body`, then closes down in the reverse order, whether `body`
// returned its status or ended with ProgramEnd. Returns the status for main to return.
int runProgram(const std::function<int()>& body);
