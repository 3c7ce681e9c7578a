// A whole run of the real build/eeprom, for the end-to-end tests of the two-phase run and the
// fault-rate report: a scratch folder with the image files, the keys fed from a file, what the
// program printed and left behind, and its resource use. Runs may go on in parallel threads:
// the program is started with posix_spawn and its environment is made here, not in a forked
// copy of the caller.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace e2e {

using Bytes = std::vector<std::uint8_t>;

// A folder of its own, removed with everything in it.
class Scratch {
 public:
  Scratch() {
    std::string name = (std::filesystem::temp_directory_path() / "eeprom-run-XXXXXX").string();
    if (!::mkdtemp(name.data())) throw std::runtime_error("mkdtemp");
    path_ = name;
  }
  ~Scratch() {
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
  }
  Scratch(const Scratch&) = delete;
  Scratch& operator=(const Scratch&) = delete;

  const std::filesystem::path& path() const { return path_; }
  std::string operator/(const std::string& name) const { return (path_ / name).string(); }

 private:
  std::filesystem::path path_;
};

inline Bytes readBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return Bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

inline std::string readText(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

inline void writeBytes(const std::string& path, const Bytes& bytes) {
  std::ofstream(path, std::ios::binary)
      .write(reinterpret_cast<const char*>(bytes.data()),
             static_cast<std::streamsize>(bytes.size()));
}

// 512 bytes that no EEPROM holds by chance, the same for every `seed`.
inline Bytes randomImage(unsigned seed, std::size_t size = 512) {
  std::mt19937 random(seed);
  Bytes bytes(size);
  for (auto& b : bytes) b = static_cast<std::uint8_t>(random());
  return bytes;
}

struct RunResult {
  int status = -1;  // exit status; minus the signal's number when a signal ended it
  std::string out;  // standard output (UTF-8)
  std::string err;  // standard error: the trace and the virtual ECU's notes
  double wallSeconds = 0;
  double cpuSeconds = 0;  // user and system time of the program
  long peakKiB = 0;       // peak resident memory, as last seen while it ran
};

// The peak resident memory of a running process (VmHWM), 0 once it has ended. Not the
// rusage of the ended child: a spawned child's count starts from the spawner's own memory.
inline long peakResidentKiB(pid_t pid) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(status, line))
    if (line.rfind("VmHWM:", 0) == 0) return std::atol(line.c_str() + 6);
  return 0;
}

// Runs `program` with `arguments` in `folder`, standard input the bytes of `keys`. A program
// still running after `patience` is killed and reported as the signal's status: a watchdog
// against a hang, not a measure of speed.
inline RunResult runIn(const std::string& folder, const std::string& program,
                       const std::vector<std::string>& arguments, const std::string& keys,
                       std::chrono::seconds patience = std::chrono::seconds(300)) {
  const std::string in = folder + "/.keys", out = folder + "/.out", err = folder + "/.err";
  std::ofstream(in, std::ios::binary) << keys;

  posix_spawn_file_actions_t files;
  posix_spawn_file_actions_init(&files);
  posix_spawn_file_actions_addopen(&files, 0, in.c_str(), O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&files, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  posix_spawn_file_actions_addopen(&files, 2, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  posix_spawn_file_actions_addchdir_np(&files, folder.c_str());

  // The same surroundings whoever runs the test; under the sanitizers a finding must not pass
  // for the program's own failure status 1.
  std::vector<std::string> environment = {"LC_ALL=C.UTF-8", "TERM=dumb", "INPUTRC=/dev/null",
                                          "ASAN_OPTIONS=exitcode=99", "UBSAN_OPTIONS=exitcode=99"};
  if (const char* path = std::getenv("PATH")) environment.push_back(std::string("PATH=") + path);
  std::vector<char*> envp;
  for (std::string& e : environment) envp.push_back(e.data());
  envp.push_back(nullptr);
  std::vector<std::string> args = {program};
  args.insert(args.end(), arguments.begin(), arguments.end());
  std::vector<char*> argv;
  for (std::string& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);

  RunResult result;
  const auto start = std::chrono::steady_clock::now();
  pid_t pid = -1;
  const int spawned =
      ::posix_spawn(&pid, program.c_str(), &files, nullptr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&files);
  if (spawned != 0) throw std::runtime_error("posix_spawn " + program);

  const int exitFd = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
  int wstatus = 0;
  rusage usage{};
  for (;;) {
    const pid_t done = ::wait4(pid, &wstatus, WNOHANG, &usage);
    if (done == pid) break;
    result.peakKiB = std::max(result.peakKiB, peakResidentKiB(pid));
    if (std::chrono::steady_clock::now() - start > patience) {
      ::kill(pid, SIGKILL);
      ::wait4(pid, &wstatus, 0, &usage);
      break;
    }
    // Woken at once when the program ends, so that its wall time is not rounded up.
    pollfd ended{exitFd, POLLIN, 0};
    if (exitFd < 0 || ::poll(&ended, 1, 1) < 0)
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  if (exitFd >= 0) ::close(exitFd);
  result.wallSeconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  auto seconds = [](const timeval& t) { return static_cast<double>(t.tv_sec) + t.tv_usec / 1e6; };
  result.cpuSeconds = seconds(usage.ru_utime) + seconds(usage.ru_stime);
  if (WIFEXITED(wstatus)) result.status = WEXITSTATUS(wstatus);
  if (WIFSIGNALED(wstatus)) result.status = -WTERMSIG(wstatus);
  result.out = readText(out);
  result.err = readText(err);
  return result;
}

// The two boards of the virtual ECU and the menu keys of their two operations.
struct Board {
  const char* name;  // "j5" or "m7", as in --com1=sim:j5
  char writeKey;     // the main menu's key for writing this ECU's EEPROM
  char readKey;
};
inline constexpr Board j5{"j5", '1', '2'};
inline constexpr Board m7{"m7", '3', '4'};

// The keys of a whole session: the operation, the file name, the port.
inline std::string sessionKeys(char operation, const std::string& file, char port = '1') {
  return std::string(1, operation) + file + "\n" + std::string(1, port);
}

// The time of the last event in a --trace listing ("T io out ..."), in microseconds.
inline std::uint64_t lastTraceTime(const std::string& trace) {
  std::uint64_t last = 0;
  std::size_t line = 0;
  while (line < trace.size()) {
    const std::size_t end = trace.find('\n', line);
    char* stop = nullptr;
    const unsigned long long t = std::strtoull(trace.c_str() + line, &stop, 10);
    if (stop != trace.c_str() + line && *stop == ' ') last = t;
    if (end == std::string::npos) break;
    line = end + 1;
  }
  return last;
}

// ecu-sim in the background, its pseudo-terminal linked at `link` in `folder`, its EEPROM
// kept in the file `eeprom`.
class EcuSim {
 public:
  EcuSim(const std::string& program, const Scratch& folder, const std::string& board,
         const std::string& eeprom)
      : link_(folder / "tty") {
    std::string args[] = {program, "--board=" + board, "--eeprom=" + eeprom, "--pty=" + link_};
    char* argv[] = {args[0].data(), args[1].data(), args[2].data(), args[3].data(), nullptr};
    posix_spawn_file_actions_t files;
    posix_spawn_file_actions_init(&files);
    posix_spawn_file_actions_addopen(&files, 1, "/dev/null", O_WRONLY, 0);
    const std::string err = folder / ".ecu-sim.err";
    posix_spawn_file_actions_addopen(&files, 2, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (::posix_spawn(&pid_, program.c_str(), &files, nullptr, argv, environ) != 0) pid_ = -1;
    posix_spawn_file_actions_destroy(&files);
    // A watchdog against a tool that never comes up.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (pid_ > 0 && !std::filesystem::is_symlink(link_) &&
           std::chrono::steady_clock::now() < deadline)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  ~EcuSim() {
    if (pid_ > 0) stop();
  }
  EcuSim(const EcuSim&) = delete;
  EcuSim& operator=(const EcuSim&) = delete;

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

// How long a run lasts in machine time on the virtual clock, in microseconds: the run once
// more with its port accesses traced, up to the last of them (the adapter's power going off
// at the end). The virtual clock makes the traced run's timeline the same as an untraced one.
inline std::uint64_t simulatedMicros(const std::string& folder, const std::string& program,
                                     std::vector<std::string> arguments, const std::string& keys) {
  arguments.insert(arguments.begin(), "--trace=io");
  return lastTraceTime(runIn(folder, program, arguments, keys).err);
}

}  // namespace e2e
