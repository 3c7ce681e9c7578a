// An ECU's EEPROM contents kept in a file between runs of the virtual ECU.
//
// The file holds the EEPROM of bus 0, 512 bytes, as the program reads it; a Январь-5's file
// may hold 1024 bytes, bus 0 then bus 1. A file that does not exist yet leaves the EEPROMs as
// they are (the ECU's start pattern) and is created when the contents are kept. Keeping
// writes only when something changed or the file is new, and never in place: the bytes go to
// a temporary file in the same folder, which is flushed to disk and renamed over the file, so
// the file is always either the old contents or the new ones, whole. An existing file's
// permissions are kept; a symbolic link stays, the file it names gets the contents.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "ecu/ecu.h"

namespace sim {

class EepromFile {
 public:
  // Loads `path` into `ecu`'s EEPROMs; false with a one-line reason when the file cannot be
  // read or has the wrong size.
  bool load(const std::string& path, Ecu& ecu, std::string& error);
  // Writes `ecu`'s EEPROMs back to the file loaded (nothing when none was).
  bool keep(Ecu& ecu, std::string& error);

  const std::string& path() const { return path_; }

 private:
  std::vector<std::uint8_t> contents(Ecu& ecu) const;

  std::string path_;
  bool existed_ = false;
  int buses_ = 1;  // how many EEPROMs the file holds
  std::vector<std::uint8_t> loaded_;
};

}  // namespace sim
