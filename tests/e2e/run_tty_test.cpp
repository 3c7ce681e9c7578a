// The two-phase run on the real clock through the kernel's tty layer: ecu-sim plays the K-line
// adapter and a Январь-5 behind a pseudo-terminal, and the program reads the EEPROM through it
// and then writes it. The time-outs here only keep a broken run from hanging; nothing here
// measures time.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "program.h"
#include "run_session.h"
#include "texts.h"

using namespace e2e;

// Each run needs a fresh ecu-sim, as a car needs its ignition switched off and on again: the
// bootstrap program of the first run is still running in the controller after it.
TEST(RunOnATty, ReadThenWriteAJ5ThroughEcuSim) {
  Scratch folder;
  const Bytes original = randomImage(7), image = randomImage(8);
  writeBytes(folder / "ee.bin", original);
  writeBytes(folder / "image.bin", image);
  struct Step {
    std::string keys;
    const std::string& message;
    const Bytes& eeprom;  // after the run
  };
  for (const Step& step : {Step{sessionKeys('2', "dump"), readDone, original},
                           Step{sessionKeys('1', "image.bin"), written, image}}) {
    SCOPED_TRACE(step.keys);
    EcuSim ecuSim(EEPROM_BINARY_DIR "/ecu-sim", folder, "j5", folder / "ee.bin");
    ASSERT_TRUE(ecuSim.ready());
    const RunResult r =
        runIn(folder.path().string(), programPath(), {"--com1=" + ecuSim.link()}, step.keys);
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_NE(r.out.find(step.message), std::string::npos);
    EXPECT_EQ(ecuSim.stop(), 0);
    EXPECT_FALSE(std::filesystem::exists(ecuSim.link())) << "ecu-sim removes its link";
    EXPECT_EQ(readBytes(folder / "ee.bin"), step.eeprom);
  }
  EXPECT_EQ(readBytes(folder / "dump.abs"), original);
}
