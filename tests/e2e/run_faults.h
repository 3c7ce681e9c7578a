// One operation under seeded K-line faults on the virtual clock, judged as the operator would
// need it judged: for the end-to-end fault tests and the fault-rate report. The image written
// or the EEPROM read is 512 random bytes chosen by the seed; a write starts from an EEPROM
// that holds something else.
#pragma once

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "run_session.h"
#include "texts.h"

namespace e2e {

// The run's own messages, as a UTF-8 terminal shows them.
inline const std::string preparing = "Подготовка к загрузке ....\n";
inline const std::string noAdapter = "\nОшибка: не обнаружен программатор ВЕРСА-8.\r";
inline const std::string loadFailed = "\nОшибка записи/чтения.\r";
inline const std::string writeFailed = "\nОшибка записи.\r";
inline const std::string readFailed = "\nОшибка чтения.\r";

inline bool endsWith(const std::string& text, const std::string& end) {
  return text.size() >= end.size() && text.compare(text.size() - end.size(), end.size(), end) == 0;
}

// The program's output ends with `message` on its last line, and the line end after it.
inline bool endsWithMessage(const std::string& text, const std::string& message) {
  return endsWith(text, message + lastLineEnd);
}

// A failed read's message, with or without the note that names the file keeping the blocks
// read and checked before the failure
// ("\nПроверенные по CRC ЭБУ байты (N из 512) сохранены в файле NAME.part.\r").
inline bool endsWithReadFailure(const std::string& text, const std::string& dump) {
  if (endsWithMessage(text, readFailed)) return true;
  const std::string note = "\nПроверенные по CRC ЭБУ байты (";
  const std::string noteEnd = " из 512) сохранены в файле " + dump + ".part.\r" + lastLineEnd;
  const std::size_t at = text.rfind(readFailed + note);
  if (at == std::string::npos || !endsWith(text, noteEnd)) return false;
  const std::size_t digits = at + readFailed.size() + note.size();
  const std::size_t end = text.size() - noteEnd.size();
  return end > digits && text.find_first_not_of("0123456789", digits) == end;
}

// Whether the bytes the PC received, as a --trace=line listing shows them, hold `bytes` in a row.
inline bool traceHas(const std::string& trace, const std::vector<std::uint8_t>& bytes) {
  std::size_t matched = 0;
  for (std::size_t at = trace.find(" line rx 0x"); at != std::string::npos;
       at = trace.find(" line rx 0x", at + 1)) {
    const auto b = static_cast<std::uint8_t>(std::strtoul(trace.c_str() + at + 11, nullptr, 16));
    matched = b == bytes[matched] ? matched + 1 : (b == bytes[0] ? 1 : 0);
    if (matched == bytes.size()) return true;
  }
  return false;
}

struct FaultyRun {
  unsigned seed = 0;
  int status = -1;
  bool dataExact = false;    // the EEPROM or the dump holds exactly what it should
  bool eepromKept = false;   // a read left the EEPROM as it was
  bool partExact = true;     // a failed read's NAME.part, if any, holds the EEPROM's first bytes
  bool messageFits = false;  // the output ends with the message that the status calls for
  bool inDownload = false;   // it failed before the transfer began
  bool hazard = false;       // the virtual ECU flagged a hazard (a store outside its XRAM, a
                             // start elsewhere than 0xF420)
  std::string tail;          // the end of the output, for a failure's report
  // Measured only when the bootstrap image is given (the fault-rate report):
  double seconds = 0;            // the run's machine time
  bool started = false;          // the loader started a program
  bool startedImage = false;     // ... the whole image, at 0xF420 (the virtual ECU's own record)
  bool programAnswered = false;  // the started program answered a CRC request
};

// `rate` may carry more of the sim's sub-options after it ("0.01,side=ecu"). With `bootImage`,
// the run is traced for its machine time and the virtual ECU keeps what it started.
inline FaultyRun faultyRun(const std::string& program, const Board& board, bool read, unsigned seed,
                           const std::string& rate, const Bytes* bootImage = nullptr) {
  Scratch folder;
  const Bytes image = randomImage(seed), other = randomImage(seed + 100000);
  writeBytes(folder / "ee.bin", read ? image : other);
  if (!read) writeBytes(folder / "image.bin", image);
  std::string port = std::string("--com1=sim:") + board.name + ",eeprom=ee.bin,faults=" + rate +
                     ",seed=" + std::to_string(seed);
  std::vector<std::string> arguments = {"--virtual-time"};
  if (bootImage) {
    port += ",started=started.bin";
    arguments.push_back("--trace=line");
  }
  arguments.push_back(port);
  const RunResult r =
      runIn(folder.path().string(), program, arguments,
            sessionKeys(read ? board.readKey : board.writeKey, read ? "dump" : "image.bin"));

  FaultyRun o;
  o.seed = seed;
  o.status = r.status;
  const Bytes eeprom = readBytes(folder / "ee.bin");
  o.dataExact = read ? readBytes(folder / "dump.abs") == image : eeprom == image;
  o.eepromKept = !read || eeprom == image;
  const Bytes part = readBytes(folder / "dump.abs.part");
  o.partExact = part.size() <= image.size() && std::equal(part.begin(), part.end(), image.begin());
  if (r.status == 0) {
    o.messageFits = endsWithMessage(r.out, read ? readDone : written);
  } else {
    o.inDownload = endsWithMessage(r.out, noAdapter) || endsWithMessage(r.out, loadFailed);
    o.messageFits = o.inDownload || (read ? endsWithReadFailure(r.out, "dump.abs")
                                          : endsWithMessage(r.out, writeFailed));
  }
  o.hazard = r.err.find("hazard") != std::string::npos;
  o.tail = r.out.substr(r.out.size() > 120 ? r.out.size() - 120 : 0);
  if (bootImage) {
    o.seconds = static_cast<double>(lastTraceTime(r.err)) / 1e6;
    const Bytes started = readBytes(folder / "started.bin");
    o.started = started.size() >= 2 + bootImage->size();
    o.startedImage = o.started && started[0] == 0xF4 && started[1] == 0x20 &&
                     std::equal(bootImage->begin(), bootImage->end(), started.begin() + 2);
    // The head of an answer to a CRC request: the program ran and answered.
    o.programAnswered = traceHas(r.err, {0x50, 0x58, 0x99});
  }
  return o;
}

// How many runs go side by side: six, so that tests leave the rest of a shared machine free, or
// FAULT_RUNS_JOBS (a report on a machine of its own).
inline unsigned sideBySide() {
  const char* jobs = std::getenv("FAULT_RUNS_JOBS");
  const int n = jobs != nullptr ? std::atoi(jobs) : 0;
  return n > 0 ? static_cast<unsigned>(n)
               : std::max(1u, std::min(std::thread::hardware_concurrency(), 6u));
}

// The seeds first .. first + count - 1, run side by side.
inline std::vector<FaultyRun> faultyRuns(const std::string& program, const Board& board, bool read,
                                         unsigned first, unsigned count, const std::string& rate,
                                         const Bytes* bootImage = nullptr) {
  std::vector<FaultyRun> runs(count);
  std::atomic<unsigned> next{0};
  std::vector<std::thread> workers;
  const unsigned threads = sideBySide();
  for (unsigned t = 0; t < threads; ++t) {
    workers.emplace_back([&] {
      for (unsigned i; (i = next++) < count;)
        runs[i] = faultyRun(program, board, read, first + i, rate, bootImage);
    });
  }
  for (std::thread& w : workers) w.join();
  return runs;
}

}  // namespace e2e
