/*
 * Turns one text line from an operator into a change on a PlantSimulator and a reply text.
 * RunControlCommand splits the line into whitespace-separated words and lowercases the command
 * word. It hands fault, set, free and get to their handlers and answers writes, status, help and
 * quit itself. Every reply ends in a newline, and failures begin with "error: ". Each handler
 * checks all its words before it calls the plant, so a malformed command reaches no setter. Only
 * quit and exit set the quit flag of the result.
 */
#include "tools/plantsim/control_commands.h"

#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <vector>

namespace kalvix::plantsim {

namespace {

// Any run of whitespace separates words, and leading, trailing or repeated blanks yield no empty
// word, so "  set  F16 2 " gives exactly three words.
std::vector<std::string> Words(std::string_view line) {
  std::vector<std::string> words;
  size_t i = 0;
  while (i < line.size()) {
    while (i < line.size() && std::isspace(static_cast<unsigned char>(line[i]))) ++i;
    const size_t start = i;
    while (i < line.size() && !std::isspace(static_cast<unsigned char>(line[i]))) ++i;
    if (i > start) words.emplace_back(line.substr(start, i - start));
  }
  return words;
}

// The cast to unsigned char keeps bytes above 127 from reaching tolower as negative values.
std::string Lower(std::string text) {
  for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return text;
}

// Whole unsigned number, decimal or 0x hexadecimal, within limit.
std::optional<uint32_t> ParseUnsigned(const std::string& text, uint32_t limit) {
  // Signs are refused here because strtoull would accept them and negate in unsigned arithmetic,
  // letting "-0" through as 0.
  if (text.empty() || text[0] == '-' || text[0] == '+') return std::nullopt;
  errno = 0;
  char* end = nullptr;
  // Base 0 reads "0x10" as 16, but it also reads a leading zero as octal, so "010" is 8.
  const unsigned long long value = std::strtoull(text.c_str(), &end, 0);
  // The end check refuses trailing text such as "12ms", errno catches overflow, and the limit
  // refuses 70000 where 0xFFFF is the limit.
  if (errno != 0 || *end != '\0' || value > limit) return std::nullopt;
  return static_cast<uint32_t>(value);
}

// A finite number; a comma is taken as the decimal point too.
std::optional<double> ParseValue(std::string text) {
  // With both separators present, as in "1,000.5", the text becomes "1.000.5" and fails the end
  // check below.
  for (char& c : text) {
    if (c == ',') c = '.';
  }
  if (text.empty()) return std::nullopt;
  errno = 0;
  char* end = nullptr;
  const double value = std::strtod(text.c_str(), &end);
  // isfinite refuses the "nan" and "inf" that strtod accepts.
  if (errno != 0 || *end != '\0' || !std::isfinite(value)) return std::nullopt;
  return value;
}

// At most nine significant digits with trailing zeros dropped, so 2.5 prints as "2.5" and 1.0 as
// "1".
std::string FormatValue(double value) {
  char text[32];
  std::snprintf(text, sizeof text, "%.9g", value);
  return text;
}

// Neither helper sets quit; both end the text with a newline.
CommandResult Error(const std::string& text) { return {"error: " + text + "\n", false}; }
CommandResult Ok(const std::string& text) { return {text + "\n", false}; }

// The devices a fault command names: "jumo" is both JUMO controllers, "all" every device.
std::vector<DeviceId> FaultTargets(const std::string& name) {
  if (name == "all") return {kAllDevices.begin(), kAllDevices.end()};
  if (name == "jumo") return {DeviceId::kJumo1, DeviceId::kJumo2};
  if (const std::optional<DeviceId> device = DeviceFromName(name)) return {*device};
  return {};
}

// Expects "fault DEVICE KIND [ARG]", so three or four words.
CommandResult Fault(PlantSimulator& plant, const std::vector<std::string>& words) {
  if (words.size() < 3 || words.size() > 4) {
    return Error(
        "usage: fault DEVICE silent|noise N|corrupt|truncate N|slow MS|ignore-writes|"
        "write-exception|off");
  }
  // Device and kind are lowercased, so "JUMO1" and "Silent" work.
  const std::vector<DeviceId> targets = FaultTargets(Lower(words[1]));
  if (targets.empty()) return Error("unknown device " + words[1]);
  const std::string kind = Lower(words[2]);
  const std::string arg = words.size() == 4 ? Lower(words[3]) : "";

  // Switch faults (silent, corrupt, the write faults) take an optional on/off; amounts take a
  // number, 0 = off.
  std::optional<bool> onOff;
  std::optional<uint32_t> amount;
  // For a switch fault, a missing argument or "on" means on, and "off" means off. Anything else,
  // such as "2", leaves onOff empty and is refused.
  if (kind == "silent" || kind == "corrupt" || kind == "ignore-writes" ||
      kind == "write-exception") {
    if (arg.empty() || arg == "on") onOff = true;
    if (arg == "off") onOff = false;
    if (!onOff) return Error(kind + " takes on or off");
  } else if (kind == "noise" || kind == "truncate" || kind == "slow") {
    // Slow takes up to 600000 ms, and noise and truncate take up to 4096 bytes. A missing argument
    // gives an empty string, which ParseUnsigned refuses.
    amount = ParseUnsigned(arg, kind == "slow" ? 600000 : 4096);
    if (!amount) return Error(kind + " needs a number");
  } else if (kind != "off" || !arg.empty()) {
    return Error("unknown fault " + words[2]);
  }

  // The write faults belong to the devices that take writes: "all" means those of them.
  std::vector<DeviceId> hit = targets;
  // The BK-003 is dropped for both write faults, and the V120 for write-exception as well. So
  // "fault all write-exception" reaches jumo1 and jumo2, and "fault v120 write-exception" empties
  // the list and is refused.
  if (kind == "ignore-writes" || kind == "write-exception") {
    std::erase_if(hit, [&kind](DeviceId device) {
      return device == DeviceId::kBk003 || (kind == "write-exception" && device == DeviceId::kV120);
    });
    if (hit.empty()) return Error(kind + " does not apply to " + words[1]);
  }

  std::string report;
  for (DeviceId device : hit) {
    // The change starts from the device's current set, so faults combine: "fault jumo1 silent"
    // after "noise 20" reports "silent, noise 20".
    FaultSet faults = plant.Fault(device);
    if (kind == "off") faults = FaultSet{};
    if (kind == "silent") faults.silent = *onOff;
    if (kind == "corrupt") faults.corruptChecksum = *onOff;
    if (kind == "ignore-writes") faults.ignoreWrites = *onOff;
    if (kind == "write-exception") faults.writeException = *onOff;
    if (kind == "noise") faults.noiseBytes = *amount;
    if (kind == "truncate") faults.truncateBytes = *amount;
    if (kind == "slow") faults.delayMs = *amount;
    plant.SetFault(device, faults);
    // One report line per device hit, listing all its faults after the change and not only the new
    // one.
    report += std::string(DeviceName(device)) + ": " + DescribeFaults(faults) + "\n";
  }
  return {report, false};
}

// Three word counts lead to three forms: a layout signal by name (3 words), a JUMO register or
// BK-003 field (4 words), or a V120 operand (5 words).
CommandResult Set(PlantSimulator& plant, const std::vector<std::string>& words) {
  if (words.size() == 3) {
    const std::optional<double> value = ParseValue(words[2]);
    if (!value) return Error("not a number: " + words[2]);
    // The signal name goes to the plant as typed, and the reply echoes it as typed.
    if (!plant.SetSignal(words[1], *value)) {
      return Error("no signal " + words[1] + " or value out of its range");
    }
    return Ok(words[1] + " = " + FormatValue(*value));
  }
  if (words.size() == 4 || words.size() == 5) {
    const std::string device = Lower(words[1]);
    // In every device form the value is the last word.
    const std::optional<double> value = ParseValue(words.back());
    if (!value) return Error("not a number: " + words.back());
    bool done = false;
    if ((device == "jumo1" || device == "jumo2") && words.size() == 4) {
      // The 0xFFFF limit makes the cast to uint16_t below lossless; "0x10" reaches the float point
      // at register 16.
      const std::optional<uint32_t> reg = ParseUnsigned(words[2], 0xFFFF);
      if (!reg) return Error("not a register: " + words[2]);
      done = plant.Jumo(*DeviceFromName(device)).SetValue(static_cast<uint16_t>(*reg), *value);
    } else if (device == "v120" && words.size() == 5) {
      const std::optional<VisionArea> area = VisionAreaFromName(words[2]);
      const std::optional<uint32_t> address = ParseUnsigned(words[3], 0xFFFF);
      if (!area || !address) return Error("usage: set v120 MB|MI|ML ADDRESS VALUE");
      done = plant.V120().SetValue(*area, *address, *value);
    } else if (device == "bk003" && words.size() == 4) {
      const std::string field = Lower(words[2]);
      // An unknown field name maps to 0, which the next line refuses.
      const uint16_t offset = field == "status"    ? kBkStatusOffset
                              : field == "counter" ? kBkCounterOffset
                              : field == "rate"    ? kBkRateOffset
                                                   : 0;
      if (offset == 0) return Error("bk003 fields: status, counter, rate");
      done = plant.Bk003().SetValue(offset, *value);
    } else {
      return Error(
          "usage: set SIGNAL VALUE | set jumo1|jumo2 REG VALUE | "
          "set v120 MB|MI|ML ADDR VALUE | set bk003 status|counter|rate VALUE");
    }
    // done is false when the device refuses the operand or the value.
    if (!done) return Error("no such operand or value out of its range");
    return Ok("ok");
  }
  return Error("usage: set SIGNAL VALUE (see help)");
}

// "all" is matched case-insensitively; any other word is passed to ReleaseSignal as typed.
CommandResult Free(PlantSimulator& plant, const std::vector<std::string>& words) {
  if (words.size() != 2) return Error("usage: free SIGNAL|all");
  if (Lower(words[1]) == "all") {
    plant.ReleaseAll();
    return Ok("every signal follows the model");
  }
  if (!plant.ReleaseSignal(words[1])) return Error("no signal " + words[1]);
  return Ok(words[1] + " follows the model");
}

CommandResult Get(PlantSimulator& plant, const std::vector<std::string>& words) {
  if (words.size() != 2) return Error("usage: get SIGNAL");
  const std::optional<double> value = plant.SignalValue(words[1]);
  if (!value) return Error("no signal " + words[1]);
  return Ok(words[1] + " = " + FormatValue(*value));
}

// One line per serial line with its port path, then one per device with its request and reply
// counts and its current faults.
std::string Status(const PlantSimulator& plant) {
  std::string text;
  for (Line line : kAllLines) {
    text += std::string(LineName(line)) + " " + plant.PortPath(line) + "\n";
  }
  for (DeviceId device : kAllDevices) {
    text += std::string(DeviceName(device)) + ": requests " +
            std::to_string(plant.Requests(device)) + ", replies " +
            std::to_string(plant.Replies(device)) + ", faults " +
            DescribeFaults(plant.Fault(device)) + "\n";
  }
  return text;
}

}  // namespace

// The tests look up each command word here preceded by two spaces, so an entry must keep that
// indent.
std::string ControlHelp() {
  return "Commands (one per line):\n"
         "  fault DEVICE silent [on|off]  the device ignores requests\n"
         "  fault DEVICE noise N          N stray bytes before each reply (0: off)\n"
         "  fault DEVICE corrupt [on|off] wrong checksum in each reply\n"
         "  fault DEVICE truncate N       the last N bytes of each reply are not sent (0: off)\n"
         "  fault DEVICE slow MS          each reply MS milliseconds late (0: off)\n"
         "  fault DEVICE ignore-writes [on|off]  writes answered but not taken\n"
         "  fault jumo1|jumo2|jumo write-exception [on|off]  writes refused (exception 04)\n"
         "  fault DEVICE off              all faults of the device off\n"
         "      DEVICE: jumo1, jumo2, jumo (both), v120, bk003, all\n"
         "  set SIGNAL VALUE              hold a signal of the layout at VALUE\n"
         "  set jumo1|jumo2 REG VALUE     a register (the float or integer starting there)\n"
         "  set v120 MB|MI|ML ADDR VALUE  an operand of the V120\n"
         "  set bk003 status|counter|rate VALUE\n"
         "  free SIGNAL|all               the signal follows the plant model again\n"
         "  get SIGNAL                    the signal's current value\n"
         "  writes                        print the writes received so far\n"
         "  status                        lines, request counts and faults\n"
         "  help                          this list\n"
         "  quit                          stop the simulator\n"
         "Numbers: registers and addresses in decimal or 0x hex; values with . or ,\n";
}

CommandResult RunControlCommand(PlantSimulator& plant, std::string_view line) {
  const std::vector<std::string> words = Words(line);
  // A blank line or a first word starting with '#' returns a default-built result. words[0][0]
  // always exists because Words never yields an empty word.
  if (words.empty() || words[0][0] == '#') return {};
  const std::string command = Lower(words[0]);
  if (command == "fault") return Fault(plant, words);
  if (command == "set") return Set(plant, words);
  if (command == "free") return Free(plant, words);
  if (command == "get") return Get(plant, words);
  if (command == "writes") return {plant.FormatWrites(), false};
  if (command == "status") return {Status(plant), false};
  if (command == "help") return {ControlHelp(), false};
  // These are the only commands that set quit.
  if (command == "quit" || command == "exit") return {"stopping\n", true};
  return Error("unknown command " + words[0] + " (help lists the commands)");
}

}  // namespace kalvix::plantsim
