// The backup of a write: what the EEPROM held before it, read in the same run right before
// the write, kept beside the file (or in a folder of the user's choice) under a name that
// says when: car.bin.before-20240501-093000.abs, car.bin.before-20240501-093000-2.abs ...
#pragma once

#include <ctime>
#include <functional>
#include <string>

namespace cli {

// The backup's name for `file`, in `folder` (empty: the file's own folder), at `when`; a name
// that `taken` says exists gets -2, -3 ... before ".abs". Empty when every such name is taken.
std::string backupName(const std::string& file, const std::string& folder, const std::tm& when,
                       const std::function<bool(const std::string&)>& taken);

// Whether something (a file, a folder, a dangling symbolic link) has that name.
bool nameTaken(const std::string& path);

}  // namespace cli
