// read, write and verify: the two-phase run of the dialogue, started from the command line.
#pragma once

#include <string>

#include "command_line.h"
#include "target_check.h"

namespace cli {

// Judges the files and the port, sets up the platform, then runs the operation. Returns the
// exit status (0 done or the same, 1 failed or different, 2 a usage error); a failure in the
// run ends the program there with status 1, as in the dialogue.
int runTransfer(const Command& command);

// The virtual PC of an operation: `port` (resolved) as COM1, the others absent; the keyboard
// only where standard input is a terminal; -q and the progress bar's form. False with the
// reason when a port cannot be made.
bool setUpPlatform(const Command& command, const std::string& port, std::string& error);

// What only a name from the command line can give, which no typed name of 79 characters does:
// an empty name, or one too long for the file system, as a one-line reason; empty when
// `target` is some other verdict.
std::string commandLineReason(const TargetCheck& target, const std::string& path);

// The backup's name beside the write's file (or in --backup-dir), judged as a read's target:
// 0, or the exit status; a target that the dialogue's check refuses stops the program, with a
// note that nothing was written.
int judgeBackup(const Command& command, std::string& backup);

}  // namespace cli
