// The backup's name: beside the file or in the folder given, the time in it, and never the
// name of a file that is there already.
#include "backup.h"

#include <gtest/gtest.h>

#include <set>

TEST(BackupName, TheTimeAndANumberWhileTheNameIsTaken) {
  std::tm when{};
  when.tm_year = 2024 - 1900;
  when.tm_mon = 4;
  when.tm_mday = 1;
  when.tm_hour = 9;
  when.tm_min = 30;
  when.tm_sec = 5;
  struct Case {
    const char* file;
    const char* folder;
    std::set<std::string> taken;
    std::string name;
  } cases[] = {
      {"car.bin", "", {}, "car.bin.before-20240501-093005.abs"},
      {"dumps/Car 1.BIN", "", {}, "dumps/Car 1.BIN.before-20240501-093005.abs"},
      {"dumps/car.bin", "/backups", {}, "/backups/car.bin.before-20240501-093005.abs"},
      {"car.bin", "old/", {}, "old/car.bin.before-20240501-093005.abs"},
      {"car.bin",
       "",
       {"car.bin.before-20240501-093005.abs", "car.bin.before-20240501-093005-2.abs"},
       "car.bin.before-20240501-093005-3.abs"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(cli::backupName(c.file, c.folder, when,
                              [&](const std::string& n) { return c.taken.count(n) > 0; }),
              c.name);
  }
  EXPECT_EQ(cli::backupName("car.bin", "", when, [](const std::string&) { return true; }), "")
      << "no name at all rather than one that is taken";
}
