#include "messages.h"

#include <libintl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <clocale>
#include <cstdarg>
#include <cstdio>
#include <vector>

#ifndef EEPROM_LOCALEDIR
#define EEPROM_LOCALEDIR "/usr/local/share/locale"
#endif

namespace platform {

namespace {

constexpr const char* domain = "eeprom";

bool isFile(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// The folder of the running program, from the kernel rather than argv[0], which the caller
// chooses.
std::string programFolder() {
  std::vector<char> path(4096);
  const ssize_t n = ::readlink("/proc/self/exe", path.data(), path.size() - 1);
  if (n <= 0) return {};
  const std::string exe(path.data(), static_cast<std::size_t>(n));
  const std::size_t slash = exe.rfind('/');
  return slash == std::string::npos ? std::string() : exe.substr(0, slash);
}

// An installed program finds its catalogs relative to itself, so that a package unpacked
// under any prefix (or a DESTDIR) speaks its language; a program in the build finds the
// catalogs the build made beside it. The Russian catalog is the sign that they are ours.
std::string catalogFolder() {
  const std::string folder = programFolder();
  if (!folder.empty()) {
    for (const std::string& candidate : {folder + "/../share/locale", folder + "/locale"})
      if (isFile(candidate + "/ru/LC_MESSAGES/eeprom.mo")) return candidate;
  }
  return EEPROM_LOCALEDIR;
}

}  // namespace

void setUpLanguage() {
  std::setlocale(LC_CTYPE, "");
  std::setlocale(LC_MESSAGES, "");
  ::bindtextdomain(domain, catalogFolder().c_str());
}

const char* tr(const char* english) { return ::dgettext(domain, english); }

const char* trn(const char* one, const char* many, unsigned long n) {
  return ::dngettext(domain, one, many, n);
}

std::string format(const char* format, ...) {
  va_list args;
  va_start(args, format);
  va_list again;
  va_copy(again, args);
  const int n = std::vsnprintf(nullptr, 0, format, args);
  va_end(args);
  std::string text(n > 0 ? static_cast<std::size_t>(n) : 0, '\0');
  if (n > 0) std::vsnprintf(text.data(), text.size() + 1, format, again);
  va_end(again);
  return text;
}

}  // namespace platform
