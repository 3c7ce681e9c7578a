// The pseudo-terminal that ecu-sim plays the adapter on: the master side is ours, the slave
// side is the serial device the other program opens, reached through a symbolic link.
#pragma once

#include <string>

#include "kline/serial_frame.h"

namespace ecusim {

class Pty {
 public:
  Pty() = default;
  Pty(const Pty&) = delete;
  Pty& operator=(const Pty&) = delete;
  ~Pty();

  // Makes the pair, puts the slave in raw mode (8N2, 38400 Bd until the other side sets its
  // own) and keeps a descriptor of it open, so that the line does not hang up while no
  // program has it open. False with the reason.
  bool open(std::string& error);
  // Points `link` at the slave. An existing symbolic link is replaced; any other file of that
  // name is left alone and refused.
  bool makeLink(const std::string& link, std::string& error);
  // Removes the link if it still points at this pty.
  void removeLink();

  int master() const { return master_; }
  const std::string& slavePath() const { return slavePath_; }

 private:
  int master_ = -1;
  int slave_ = -1;
  std::string slavePath_;
  std::string link_;
};

// The format the slave side is set to, read from the master (TCGETS2, so that rates without
// a B-constant come through). `hungUp` when its rate is 0 (B0: the modem lines dropped).
bool readSlaveFormat(int master, sim::SerialFormat& format, bool& hungUp);
// Raw mode, 8 data bits, two stop bits, 38400 Bd.
bool setRaw(int fd);

}  // namespace ecusim
