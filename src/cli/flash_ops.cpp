#include "flash_ops.h"

#include <cstdio>

#include "console.h"
#include "flash_run.h"
#include "globals.h"
#include "messages.h"
#include "modes.h"
#include "operations.h"
#include "port_name.h"
#include "run.h"
#include "signals.h"
#include "target_check.h"

namespace cli {

namespace {

using platform::format;
using platform::tr;

// The run's serial port: the command line's PORT is COM1.
constexpr int comPort = 1;

int failed(const std::string& reason) {
  std::fprintf(stderr, "eeprom: %s\n", reason.c_str());
  return 1;
}

// What can be judged before the download: the dump's target, or the whole file to write or
// compare, and the backup's name. 0 when the run may begin, else the exit status.
int judgeBeforeTheDownload(const Command& command, FlashImage& image, std::string& backup) {
  const std::string& file = command.files[0];
  if (command.operation == Operation::read) {
    const TargetCheck target = checkDumpTarget(file, con::shownFileName(file));
    if (const std::string reason = commandLineReason(target, file); !reason.empty())
      return failed(reason);
    if (target.verdict != TargetVerdict::ok) stop(target.message.c_str());
    return 0;
  }
  std::string error;
  if (!loadFlashImage(file, image, error)) return failed(error);
  if (command.operation == Operation::write && !command.noBackup)
    return judgeBackup(command, backup);
  return 0;
}

std::string title(const Command& command) {
  const char* board = command.ecu == "j5" ? "Январь-5" : "Микас-7";
  switch (command.operation) {
    case Operation::read:
      return format(tr("Reading the program flash of the ECU %s\n"), board);
    case Operation::write:
      return format(tr("Writing the program flash of the ECU %s\n"), board);
    default:
      return format(tr("Comparing the program flash of the ECU %s with a file\n"), board);
  }
}

}  // namespace

int runFlashTransfer(const Command& command) {
  // Before anything is made or the terminal goes into key mode: from here on a signal takes
  // the program's own way out.
  platform::signals::catchTermination();
  const bool j5 = command.ecu == "j5";
  const bool reading = command.operation != Operation::write;
  const int mode = reading ? (j5 ? readJ5 : readM7) : (j5 ? writeJ5 : writeM7);
  const std::string& file = command.files[0];

  std::string port, error;
  // A port that does not exist fails the operation (status 1) however it is written.
  if (!resolvePort(command.port, port, error)) return failed(error);
  // The file to write or compare is read once, here, and those bytes are used.
  FlashImage image;
  std::string backup;
  if (const int refused = judgeBeforeTheDownload(command, image, backup)) return refused;
  if (!setUpPlatform(command, port, error)) {
    std::fprintf(stderr, "eeprom: %s\n", error.c_str());
    return 2;
  }

  con::writeLocal(title(command));
  StartRun(mode, comPort, static_cast<word>(command.baud));
  FlashAccess access = IdentifyFlash(reading);
  int status = 0;
  switch (command.operation) {
    case Operation::read:
      ReadFlashInto(access, file);
      break;
    case Operation::write:
      WriteFlashFrom(access, image, file, backup);
      break;
    default:
      status = VerifyFlashAgainst(access, image, file);
      break;
  }
  ecu->Reset();  // unanswered; its result does not matter
  if (command.operation == Operation::read)
    con::writeLocal(tr("\nThe program flash was read successfully.\n"));
  else if (command.operation == Operation::write)
    con::writeLocal(tr("\nThe program flash was written successfully.\n"));
  return status;
}

}  // namespace cli
