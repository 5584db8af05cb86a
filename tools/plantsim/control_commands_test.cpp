/*
 * Drives RunControlCommand against a PlantSimulator that is built but never started, with one
 * layout point on a JUMO, the V120 and the BK-003. The first test runs its cases in order on one
 * plant, so each case sees the faults and held values the earlier ones left. For each case it
 * checks that the output contains the expected text and, where given, a predicate on the plant.
 * The second test feeds malformed commands, expects each reply to begin with "error: " and then
 * finds every fault and value unchanged. The third checks the quit flag and that help lists each
 * command.
 */
#include "tools/plantsim/control_commands.h"

#include <gtest/gtest.h>

#include <functional>

namespace kalvix::plantsim {
namespace {

using D = DeviceId;
using K = PointKind;

// With modelNoise off, a freed signal reads back exactly the first argument, as the "free F16"
// case expects 10.0.
Waveform Fixed(double value) { return Waveform{value, 0, 600, 0, 0, 0}; }

PlantOptions Options() {
  PlantOptions options;
  // F16 sits at register 16, so "set jumo1 0x10 1.25" reaches it.
  options.layout = {
      {"F16", D::kJumo1, 16, K::kFloat, true, false, Fixed(10.0)},
      {"MI5", D::kV120, 5, K::kInt, false, false, Fixed(255)},
      {"RATE", D::kBk003, kBkRateOffset, K::kInt, false, false, Fixed(500)},
  };
  // Without model noise, the exact == comparisons on read-back values hold.
  options.modelNoise = false;
  return options;
}

// output is matched as a substring; holds may be null when only the text is checked.
struct CommandCase {
  const char* line;
  const char* output;  // expected part of the output
  std::function<bool(PlantSimulator&)> holds;
};

// The simulator is not started: the commands change its devices and faults all the same,
// and no thread runs.
TEST(ControlCommands, ChangeFaultsAndValues) {
  // The order matters. For example, "fault jumo noise 0" expects "jumo2: none" only because jumo2
  // had no fault but the noise set two cases before.
  const std::vector<CommandCase> cases = {
      {"fault jumo noise 20", "jumo1: noise 20\njumo2: noise 20\n",
       [](PlantSimulator& p) { return p.Fault(D::kJumo2).noiseBytes == 20; }},
      {"fault JUMO1 silent", "jumo1: silent, noise 20",
       [](PlantSimulator& p) { return p.Fault(D::kJumo1).silent; }},
      {"fault jumo1 silent off", "jumo1: noise 20",
       [](PlantSimulator& p) { return !p.Fault(D::kJumo1).silent; }},
      {"fault v120 corrupt", "v120: corrupt",
       [](PlantSimulator& p) { return p.Fault(D::kV120).corruptChecksum; }},
      {"fault bk003 truncate 1", "bk003: truncate 1",
       [](PlantSimulator& p) { return p.Fault(D::kBk003).truncateBytes == 1; }},
      {"fault bk003 slow 300", "bk003: truncate 1, slow 300",
       [](PlantSimulator& p) { return p.Fault(D::kBk003).delayMs == 300; }},
      {"fault jumo noise 0", "jumo2: none",
       [](PlantSimulator& p) { return p.Fault(D::kJumo2) == FaultSet{}; }},
      {"fault all off", "bk003: none",
       [](PlantSimulator& p) {
         // Both devices faulted earlier in the sequence are back to the empty set after "all off".
         return p.Fault(D::kBk003) == FaultSet{} && p.Fault(D::kV120) == FaultSet{};
       }},
      // The write faults go only to devices that take writes: "all" skips the BK-003, and the
      // V120 has no exception reply.
      {"fault all ignore-writes", "v120: ignore-writes",
       [](PlantSimulator& p) {
         // jumo2 gets ignore-writes, while the BK-003 is left out and stays fault-free.
         return p.Fault(D::kJumo2).ignoreWrites && p.Fault(D::kBk003) == FaultSet{};
       }},
      {"fault all write-exception", "jumo2: ignore-writes, write-exception",
       [](PlantSimulator& p) { return !p.Fault(D::kV120).writeException; }},
      {"fault all off", "jumo1: none", nullptr},
      {"set jumo1 0x10 1.25", "ok", [](PlantSimulator& p) { return p.SignalValue("F16") == 1.25; }},
      {"set f16 2,5", "f16 = 2.5", [](PlantSimulator& p) { return p.SignalValue("F16") == 2.5; }},
      {"free F16", "F16 follows the model",
       [](PlantSimulator& p) { return p.SignalValue("F16") == 10.0; }},
      {"set v120 mi 5 77", "ok",
       [](PlantSimulator& p) { return p.V120().Value(VisionArea::kMI, 5) == 77.0; }},
      {"set v120 MB 4095 1", "ok",
       [](PlantSimulator& p) { return p.V120().Value(VisionArea::kMB, 4095) == 1.0; }},
      {"set bk003 rate 700", "ok",
       [](PlantSimulator& p) { return p.SignalValue("RATE") == 700.0; }},
      {"free all", "every signal", [](PlantSimulator& p) { return p.SignalValue("MI5") == 255.0; }},
      {"get RATE", "RATE = 500", nullptr},
      {"writes", "no writes received", nullptr},
      {"", "", nullptr},
      {"# a comment", "", nullptr},
  };
  // One plant serves all cases so that state carries from one case to the next.
  PlantSimulator plant(Options());
  for (const CommandCase& c : cases) {
    SCOPED_TRACE(c.line);
    const CommandResult result = RunControlCommand(plant, c.line);
    // An empty expected text always matches, so the blank and comment lines check only that quit
    // stays false.
    EXPECT_NE(result.output.find(c.output), std::string::npos) << result.output;
    EXPECT_FALSE(result.quit);
    if (c.holds) {
      EXPECT_TRUE(c.holds(plant));
    }
  }
}

TEST(ControlCommands, RefuseWhatTheyCannotDoAndChangeNothing) {
  // Each line fails a different check: an unknown name, a missing or signed number, an argument a
  // switch fault does not take, a write fault on an excluded device, or a value or address the
  // device refuses.
  const char* const lines[] = {
      "fault pump silent",
      "fault jumo noise",
      "fault jumo noise -1",
      "fault jumo melt",
      "fault jumo silent 2",
      "fault jumo off now",
      "fault bk003 ignore-writes",
      "fault v120 write-exception",
      "fault jumo1 write-exception 1",
      "set NOPE 1",
      "set F16 abc",
      "set F16 nan",
      "set jumo1 70000 1",
      "set jumo1 16",
      "set v120 MX 5 1",
      "set v120 MI 2048 1",
      "set v120 MB 3 2",
      "set bk003 speed 1",
      "set bk003 rate 65536",
      "free NOPE",
      "get NOPE",
      "launch",
  };
  PlantSimulator plant(Options());
  for (const char* line : lines) {
    SCOPED_TRACE(line);
    const CommandResult result = RunControlCommand(plant, line);
    EXPECT_EQ(result.output.rfind("error: ", 0), 0u) << result.output;
  }
  // The refused commands left every device with the empty fault set and the held values as built.
  for (DeviceId device : kAllDevices) EXPECT_EQ(plant.Fault(device), FaultSet{});
  EXPECT_EQ(plant.SignalValue("F16"), 10.0);
  EXPECT_EQ(plant.SignalValue("RATE"), 500.0);
}

TEST(ControlCommands, QuitAndHelp) {
  PlantSimulator plant(Options());
  EXPECT_TRUE(RunControlCommand(plant, "quit").quit);
  const std::string help = RunControlCommand(plant, "help").output;
  for (const char* word : {"fault", "set", "free", "get", "writes", "status", "quit"}) {
    // The two leading spaces match the indent of ControlHelp's entries.
    EXPECT_NE(help.find(std::string("  ") + word), std::string::npos) << word;
  }
}

}  // namespace
}  // namespace kalvix::plantsim
