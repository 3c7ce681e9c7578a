#include "name_check.h"

#include <cstdio>

#include "cp866.h"
#include "terminal.h"

namespace {

constexpr const char* notCp866 =
    "Ошибка: в имени файла есть знак, которого нет в кодовой странице 866.\r"_cp866.c_str();
constexpr auto control = "Ошибка: в имени файла есть управляющий знак с кодом 0x%02X.\r"_cp866;

}  // namespace

NameCheck checkName(const std::string& cp866) {
  for (char c : cp866) {
    const auto code = static_cast<unsigned char>(c);
    if (code < 0x20 || code == 0x7F) {
      char message[sizeof control.bytes + 4];
      std::snprintf(message, sizeof message, control.c_str(), code);
      return {NameVerdict::control, message};
    }
  }
  return {NameVerdict::ok, {}};
}

NameCheck checkHostName(const std::string& host, std::string& cp866) {
  if (!platform::terminal::toCp866Exact(host, cp866)) return notCp866Name();
  return checkName(cp866);
}

NameCheck notCp866Name() { return {NameVerdict::notCp866, notCp866}; }
