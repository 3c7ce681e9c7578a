// What a run judges of its files before the download, so that a doomed run never leaves the
// bootstrap program running in the ECU: the file to write, the target of a read, the folder
// of a backup. Each gives false with a one-line reason.
#pragma once

#include <string>

namespace cli {

// An image to write (or to verify against): a regular file, not empty, no larger than the
// EEPROM.
bool checkImageFile(const std::string& path, std::string& reason);

// A dump's target: its folder exists and takes new files (a temporary file beside the target
// is made and removed); the target is absent, or a regular file (or a symbolic link to one)
// that may be replaced.
bool checkDumpTarget(const std::string& path, std::string& reason);

// A folder that new files are to go in.
bool checkFolder(const std::string& folder, std::string& reason);

// The folder part of a path ("." for a bare name).
std::string folderOf(const std::string& path);

}  // namespace cli
