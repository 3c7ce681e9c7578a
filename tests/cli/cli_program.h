// The real build/eeprom (or build/ecu-sim) started from its command line in a scratch folder,
// in an environment the test chooses, with what it printed collected.
#pragma once

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace clitest {

using Bytes = std::vector<std::uint8_t>;

// A folder of its own, removed with everything in it.
class Scratch {
 public:
  Scratch() {
    std::string name = (std::filesystem::temp_directory_path() / "eeprom-cli-XXXXXX").string();
    if (!::mkdtemp(name.data())) throw std::runtime_error("mkdtemp");
    path_ = name;
  }
  ~Scratch() {
    std::error_code ignored;
    std::filesystem::permissions(path_, std::filesystem::perms::owner_all,
                                 std::filesystem::perm_options::add, ignored);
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

inline void writeBytes(const std::string& path, const Bytes& bytes) {
  std::ofstream(path, std::ios::binary)
      .write(reinterpret_cast<const char*>(bytes.data()),
             static_cast<std::streamsize>(bytes.size()));
}

// What the virtual ECU's EEPROM holds when no file is given: byte i = (7 i + 3) & 0xFF.
inline Bytes simPattern() {
  Bytes bytes(512);
  for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<std::uint8_t>(i * 7 + 3);
  return bytes;
}

// 512 bytes that differ from the pattern almost everywhere, the same for every `seed`.
inline Bytes otherImage(unsigned seed) {
  Bytes bytes(512);
  for (std::size_t i = 0; i < bytes.size(); ++i)
    bytes[i] = static_cast<std::uint8_t>((i * 13 + seed * 31 + 101) ^ 0x5A);
  return bytes;
}

struct Result {
  int status = -1;  // exit status; minus the signal's number when a signal ended it
  std::string out, err;
};

// The surroundings of a run: English in UTF-8 unless the test says otherwise.
inline std::vector<std::string> plainEnvironment() {
  std::vector<std::string> env = {"LC_ALL=C.UTF-8", "TERM=dumb", "ASAN_OPTIONS=exitcode=99",
                                  "UBSAN_OPTIONS=exitcode=99"};
  if (const char* path = std::getenv("PATH")) env.push_back(std::string("PATH=") + path);
  return env;
}

// Runs `program` with `arguments` in `folder`, standard input from /dev/null. A program still
// running after two minutes is killed: a watchdog against a hang, not a measure of speed.
inline Result run(const std::string& program, const std::vector<std::string>& arguments,
                  const std::string& folder,
                  std::vector<std::string> environment = plainEnvironment()) {
  const std::string out = folder + "/.out", err = folder + "/.err";
  posix_spawn_file_actions_t files;
  posix_spawn_file_actions_init(&files);
  posix_spawn_file_actions_addopen(&files, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&files, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  posix_spawn_file_actions_addopen(&files, 2, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  posix_spawn_file_actions_addchdir_np(&files, folder.c_str());
  std::vector<char*> envp;
  for (std::string& e : environment) envp.push_back(e.data());
  envp.push_back(nullptr);
  std::vector<std::string> args = {program};
  args.insert(args.end(), arguments.begin(), arguments.end());
  std::vector<char*> argv;
  for (std::string& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  pid_t pid = -1;
  const int spawned =
      ::posix_spawn(&pid, program.c_str(), &files, nullptr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&files);
  if (spawned != 0) throw std::runtime_error("posix_spawn " + program);
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(2);
  int wstatus = 0;
  while (::waitpid(pid, &wstatus, WNOHANG) == 0) {
    if (std::chrono::steady_clock::now() > deadline) {
      ::kill(pid, SIGKILL);
      ::waitpid(pid, &wstatus, 0);
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  Result r;
  r.status = WIFEXITED(wstatus) ? WEXITSTATUS(wstatus) : -WTERMSIG(wstatus);
  std::ifstream o(out, std::ios::binary), e(err, std::ios::binary);
  r.out.assign(std::istreambuf_iterator<char>(o), std::istreambuf_iterator<char>());
  r.err.assign(std::istreambuf_iterator<char>(e), std::istreambuf_iterator<char>());
  std::filesystem::remove(out);
  std::filesystem::remove(err);
  return r;
}

inline const std::string eeprom = EEPROM_BINARY_DIR "/eeprom";
inline const std::string ecuSim = EEPROM_BINARY_DIR "/ecu-sim";

}  // namespace clitest
