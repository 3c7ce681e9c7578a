#include "operations.h"

#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <utility>
#include <vector>

#include "backup.h"
#include "compare.h"
#include "console.h"
#include "flash_ops.h"
#include "images.h"
#include "keyboard.h"
#include "messages.h"
#include "modes.h"
#include "port_name.h"
#include "ports.h"
#include "progress.h"
#include "run.h"
#include "signals.h"
#include "target_check.h"
#include "write_file_check.h"

namespace cli {

namespace {

using platform::format;
using platform::tr;

// The run's serial port: the command line's PORT is COM1, the others are absent.
constexpr int comPort = 1;

// Standard input that is not a terminal is not the operator's keyboard: a script's data must
// not be taken for keys (an Esc byte would stop the transfer).
class NoKeys : public platform::KeySource {
 public:
  bool hit() override { return false; }
  int get() override { return dos::keyEndOfInput; }
};

int failed(const std::string& reason) {
  std::fprintf(stderr, "eeprom: %s\n", reason.c_str());
  return 1;
}

}  // namespace

bool setUpPlatform(const Command& command, const std::string& port, std::string& error) {
  platform::PlatformOptions options = command.platform;
  options.ports = {port, "none", "none", "none"};
  // Messages name the port as the user typed it.
  options.portOptions[0] = "--port=" + command.port;
  options.portLabels[0] = "eeprom";
  std::array<std::unique_ptr<platform::LineBackend>, 4> ports;
  if (!platform::makePorts(options, ports, error)) return false;
  if (ports[0]) ports[0]->setQuiet(command.quiet);
  platform::setUpMachine(options, ports);
  if (::isatty(STDIN_FILENO))
    platform::Machine::current().setKeySource(platform::makeConsoleKeys());
  else
    platform::Machine::current().setKeySource(std::make_unique<NoKeys>());
  con::setQuiet(command.quiet);
  progress::showOnlyWhenComplete(!::isatty(STDOUT_FILENO));
  return true;
}

namespace {

std::vector<std::uint8_t> readAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::vector<std::uint8_t>(std::istreambuf_iterator<char>(in),
                                   std::istreambuf_iterator<char>());
}

// A private folder for the dump that a verify compares. It goes when the run leaves
// runTransfer, on every way out: a failure, Esc or a signal unwinds through it as ProgramEnd.
class VerifyFolder {
 public:
  VerifyFolder() = default;
  VerifyFolder(const VerifyFolder&) = delete;
  VerifyFolder& operator=(const VerifyFolder&) = delete;
  ~VerifyFolder() {
    // A read that failed kept its blocks there, and its message names them.
    if (path_.empty() || lastSavedFragment().bytes > 0) return;
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
  }

  bool make(std::string& error) {
    std::error_code e;
    std::string name = (std::filesystem::temp_directory_path(e) / "eeprom-verify-XXXXXX").string();
    if (e || ::mkdtemp(name.data()) == nullptr) {
      error =
          format(tr("cannot make a temporary folder for the comparison: %s"), std::strerror(errno));
      return false;
    }
    path_ = name;
    return true;
  }

  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

// The backup, then the write: a backup that fails stops the run before the first byte of the
// file is written; a write that fails says where the EEPROM's earlier contents are.
void writeWithBackup(int readMode, int writeMode, const std::vector<byte>& image,
                     const std::string& backup) {
  setFailureNote(
      format(tr("\nNothing was written to the EEPROM: its backup %s could not be made.\n"),
             backup.c_str()));
  ReadImage(readMode, backup.c_str());
  con::writeLocal(format(tr("\nBackup of the EEPROM: %s\n"), backup.c_str()));
  setFailureNote(
      format(tr("\nThe EEPROM's contents before the write are in %s.\n"), backup.c_str()));
  WriteImage(writeMode, image);
  setFailureNote({});
}

// The EEPROM's first bytes against the file's: the differing ones listed as compare lists them.
int compareWithFile(const std::string& dump, const std::string& file,
                    const std::vector<byte>& image) {
  const std::vector<std::uint8_t> eeprom = readAll(dump);
  std::string report;
  std::uint64_t count = 0;
  for (std::size_t i = 0; i < image.size() && i < eeprom.size(); ++i) {
    if (image[i] == eeprom[i]) continue;
    ++count;
    report += differenceLine(i, eeprom[i], image[i]);
  }
  if (count == 0) {
    con::writeLocal(format(tr("\nThe EEPROM holds %s (%zu bytes).\n"), file.c_str(), image.size()));
    return 0;
  }
  // The list is the failure's message, so -q does not hide it.
  con::setQuiet(false);
  con::writeLocal(
      format(tr("\nThe EEPROM differs from %s (address, EEPROM, file):\n"), file.c_str()) + report +
      differenceCount(count, image.size()));
  return 1;
}

// A name longer than the file system takes, with the names made beside it.
std::string tooLongName(const std::string& path) {
  return format(tr("%s: the name is too long for the file system"), path.c_str());
}

}  // namespace

std::string commandLineReason(const TargetCheck& target, const std::string& path) {
  switch (target.verdict) {
    case TargetVerdict::noName:
      return format(tr("'%s' names no file"), path.c_str());
    case TargetVerdict::cannotMake:
      return format(tr("%s: no file can be made there: %s"), path.c_str(),
                    std::strerror(target.error));
    case TargetVerdict::tooLong:
      return tooLongName(path);
    default:
      return {};
  }
}

int judgeBackup(const Command& command, std::string& backup) {
  const std::string& file = command.files[0];
  const std::time_t now = std::time(nullptr);
  std::tm when{};
  ::localtime_r(&now, &when);
  backup = backupName(file, command.backupDir, when, nameTaken);
  if (backup.empty())
    return failed(format(tr("%s: every backup name of this second is taken"), file.c_str()));
  const TargetCheck target = checkDumpTarget(backup, con::shownFileName(backup));
  if (const std::string reason = commandLineReason(target, backup); !reason.empty())
    return failed(format(tr("no backup possible: %s"), reason.c_str()));
  setFailureNote(tr("\nNo backup can be made there, so nothing was written.\n"));
  if (target.verdict != TargetVerdict::ok) stop(target.message.c_str());
  setFailureNote({});
  return 0;
}

namespace {

// Everything that can be judged before the download, by the dialogue's checks: their messages
// stop the program as in the dialogue, but for what only a command line can get wrong.
// 0 when the run may begin, else the exit status; `backup` is the backup's name, if any,
// `image` the bytes of the file to write or compare, as they were judged, and `verify` the
// folder of a verify's dump.
int judgeBeforeTheDownload(const Command& command, std::string& backup, std::vector<byte>& image,
                           VerifyFolder& verify) {
  const std::string& file = command.files[0];
  std::string error;
  const std::string shown = con::shownFileName(file);
  if (command.operation == Operation::read) {
    const TargetCheck target = checkDumpTarget(file, shown);
    if (const std::string reason = commandLineReason(target, file); !reason.empty())
      return failed(reason);
    if (target.verdict != TargetVerdict::ok) stop(target.message.c_str());
  } else {
    WriteFileCheck check = checkWriteFile(file, shown);
    if (check.verdict == WriteFileVerdict::tooLong) return failed(tooLongName(file));
    if (check.verdict != WriteFileVerdict::ok) stop(check.message.c_str());
    image = std::move(check.image);
  }
  if (command.operation == Operation::write && !command.noBackup) {
    if (const int status = judgeBackup(command, backup); status != 0) return status;
  }
  if (command.operation == Operation::verify && !verify.make(error)) return failed(error);
  return 0;
}

}  // namespace

int runTransfer(const Command& command) {
  if (command.memory == Memory::flash) return runFlashTransfer(command);
  // Before anything is made or the terminal goes into key mode: from here on a signal takes
  // the program's own way out.
  platform::signals::catchTermination();
  const bool j5 = command.ecu == "j5";
  const int readMode = j5 ? readJ5 : readM7;
  const int writeMode = j5 ? writeJ5 : writeM7;
  const std::string& file = command.files[0];

  std::string port, error;
  // A port that does not exist fails the operation (status 1) however it is written.
  if (!resolvePort(command.port, port, error)) return failed(error);
  // The loader's test byte sent to the console would end up on somebody's screen.
  if (!command.console && !port.starts_with("sim:") && isSystemConsole(port))
    return failed(format(tr("--port=%s is the system console: what is sent there ends up on its "
                            "screen; give --console if it is meant"),
                         command.port.c_str()));
  std::string backup;
  std::vector<byte> image;
  VerifyFolder verify;
  if (const int refused = judgeBeforeTheDownload(command, backup, image, verify)) return refused;

  if (!setUpPlatform(command, port, error)) {
    std::fprintf(stderr, "eeprom: %s\n", error.c_str());
    return 2;
  }

  const int mode = command.operation == Operation::write ? writeMode : readMode;
  con::printf("%s", modeInfo(mode).title + 1);  // no menu stands above it
  StartRun(mode, comPort, static_cast<word>(command.baud));
  switch (command.operation) {
    case Operation::read:
      ReadImage(readMode, file.c_str());
      EndRun(readMode);
      return 0;
    case Operation::write:
      if (backup.empty())
        WriteImage(writeMode, image);
      else
        writeWithBackup(readMode, writeMode, image, backup);
      EndRun(writeMode);
      return 0;
    default: {
      const std::string dump = verify.path() + "/eeprom.abs";
      ReadImage(readMode, dump.c_str());
      EndRun(readMode);
      return compareWithFile(dump, file, image);
    }
  }
}

}  // namespace cli
