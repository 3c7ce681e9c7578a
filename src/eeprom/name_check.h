// Whether a typed file name can be carried by the console: the program shows and keeps names
// in code page 866, so a name with a character it cannot hold would become another name (two
// such names the same one), and a control character would be cut off or act on the screen.
#pragma once

#include <string>

enum class NameVerdict {
  ok,
  notCp866,  // a character that code page 866 cannot hold
  control,   // a control character (NUL among them)
};

struct NameCheck {
  NameVerdict verdict;
  std::string message;  // the console's message (code page 866); empty when ok
};

// A name in code page 866, as the console's line reader gives it.
NameCheck checkName(const std::string& cp866);
// A name in the host's character set (a command line's): its code page 866 form in `cp866`.
NameCheck checkHostName(const std::string& host, std::string& cp866);
// The message for a name that code page 866 cannot hold.
NameCheck notCp866Name();
