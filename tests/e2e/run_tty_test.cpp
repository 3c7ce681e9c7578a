// The two-phase run on the real clock through the kernel's tty layer: ecu-sim plays the K-line
// adapter and a Январь-5 behind a pseudo-terminal, and the program reads the EEPROM through it
// and then writes it. The time-outs here only keep a broken run from hanging; nothing here
// measures time.
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>

#include "program.h"
#include "run_session.h"
#include "texts.h"

using namespace e2e;

namespace {

// ecu-sim in the background with its pseudo-terminal linked at `link`.
class EcuSim {
 public:
  EcuSim(const Scratch& folder, const std::string& board, const std::string& eeprom)
      : link_(folder / "tty") {
    const std::string program = EEPROM_BINARY_DIR "/ecu-sim";
    std::string args[] = {program, "--board=" + board, "--eeprom=" + eeprom, "--pty=" + link_};
    char* argv[] = {args[0].data(), args[1].data(), args[2].data(), args[3].data(), nullptr};
    posix_spawn_file_actions_t files;
    posix_spawn_file_actions_init(&files);
    posix_spawn_file_actions_addopen(&files, 1, "/dev/null", O_WRONLY, 0);
    const std::string err = folder / ".ecu-sim.err";
    posix_spawn_file_actions_addopen(&files, 2, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (::posix_spawn(&pid_, program.c_str(), &files, nullptr, argv, environ) != 0) pid_ = -1;
    posix_spawn_file_actions_destroy(&files);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (pid_ > 0 && !std::filesystem::is_symlink(link_) &&
           std::chrono::steady_clock::now() < deadline)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  ~EcuSim() {
    if (pid_ > 0) stop();
  }

  bool ready() const { return pid_ > 0 && std::filesystem::is_symlink(link_); }
  const std::string& link() const { return link_; }

  // Ends it as an operator would with Ctrl-C; its exit status.
  int stop() {
    ::kill(pid_, SIGTERM);
    int wstatus = 0;
    ::waitpid(pid_, &wstatus, 0);
    pid_ = -1;
    return WIFEXITED(wstatus) ? WEXITSTATUS(wstatus) : -1;
  }

 private:
  std::string link_;
  pid_t pid_ = -1;
};

}  // namespace

// Each run needs a fresh ecu-sim, as a car needs its ignition switched off and on again: the
// bootstrap program of the first run is still running in the controller after it.
TEST(RunOnATty, ReadThenWriteAJ5ThroughEcuSim) {
  Scratch folder;
  const Bytes original = randomImage(7), image = randomImage(8);
  writeBytes(folder / "ee.bin", original);
  writeBytes(folder / "image.bin", image);
  struct Step {
    std::string keys;
    const std::string& message;
    const Bytes& eeprom;  // after the run
  };
  for (const Step& step : {Step{sessionKeys('2', "dump"), readDone, original},
                           Step{sessionKeys('1', "image.bin"), written, image}}) {
    SCOPED_TRACE(step.keys);
    EcuSim ecuSim(folder, "j5", folder / "ee.bin");
    ASSERT_TRUE(ecuSim.ready());
    const RunResult r =
        runIn(folder.path().string(), programPath(), {"--com1=" + ecuSim.link()}, step.keys);
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_NE(r.out.find(step.message), std::string::npos);
    EXPECT_EQ(ecuSim.stop(), 0);
    EXPECT_FALSE(std::filesystem::exists(ecuSim.link())) << "ecu-sim removes its link";
    EXPECT_EQ(readBytes(folder / "ee.bin"), step.eeprom);
  }
  EXPECT_EQ(readBytes(folder / "dump.abs"), original);
}
