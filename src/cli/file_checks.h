// What the command line judges of a dump's name beyond the dialogue's checks (which it runs
// first): a name from the command line can be empty, or too long for the file system, which no
// typed name of 79 characters is.
#pragma once

#include <string>

namespace cli {

// A dump (or a backup) can be made under `path`: the name names a file, and a temporary file
// beside it, as the read makes one, can be made there (it is removed at once). False with a
// one-line reason.
bool proveNewFile(const std::string& path, std::string& reason);

}  // namespace cli
