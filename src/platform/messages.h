// The program's own messages in the user's language: English texts, looked up in the catalog
// of the locale's language through GNU gettext (domain "eeprom"). The operator dialogue and
// the run keep their Russian texts in every locale; they do not pass through here.
#pragma once

#include <string>

namespace platform {

// Takes the language and the character set from the locale (LANG, LC_ALL, LC_MESSAGES) and
// finds the catalogs: beside the program as installed (<prefix>/bin/../share/locale), in the
// build (<build>/locale), else where the build was to install them. Once, at start. Numbers
// keep the C locale's form: "0.002" is a rate in every language.
void setUpLanguage();

// The message in the user's language (the English text where no catalog has it).
const char* tr(const char* english) __attribute__((format_arg(1)));
// The form for `n` of a message with a count ("1 byte differs", "2 bytes differ").
const char* trn(const char* one, const char* many, unsigned long n)
    __attribute__((format_arg(1), format_arg(2)));

// printf-style formatting into a string.
std::string format(const char* format, ...) __attribute__((format(printf, 1, 2)));

}  // namespace platform
