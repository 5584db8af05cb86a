// The read-back of set-points against the simulated plant: a task the controllers take is
// confirmed; one they answer but do not keep, or refuse, gives one journal row with both
// values; the designed write frames go out unchanged before the read-back.
#include <gtest/gtest.h>

#include <algorithm>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "devices/jumo_poller.h"
#include "devices/setpoint_readback.h"
#include "devices/v120_poller.h"
#include "testing/poller_test_plant.h"
#include "tools/plantsim/control_commands.h"
#include "tools/plantsim/modbus_crc.h"
#include "tools/plantsim/register_order.h"
#include "tools/plantsim/v120_controller.h"
#include "util/number_format.h"

namespace kalvix {
namespace {

using plantsim::DeviceId;

// The plant's own set-points before any task: what a controller that keeps its value returns.
constexpr double kPlantDensity = 1.6;
constexpr double kPlantLoad = 350;

class SetpointReadbackTest : public testing::PlantPollerTest {
 protected:
  void Command(const std::string& line) {
    const plantsim::CommandResult result = plantsim::RunControlCommand(*plant_, line);
    ASSERT_EQ(result.output.rfind("error", 0), std::string::npos) << line << ": " << result.output;
  }

  JournalHook Journal() {
    return [this](std::string_view row) {
      std::lock_guard lock(mutex_);
      rows_.emplace_back(row);
    };
  }
  std::vector<std::string> Rows() {
    std::lock_guard lock(mutex_);
    return rows_;
  }

  JumoPollerContext Jumo() {
    return {control_, signals_, setpoints_, counters_, &modbus_, ledgers_, Journal()};
  }
  V120PollerContext V120() {
    return {control_, signals_, setpoints_, counters_, vision_, ledgers_, false, Journal()};
  }

  // A density task as the control thread applies it, written on MaxWriteCount + 1 passes
  // (MaxWriteCount 2), the last of which reads it back.
  void DensityTask(double value) {
    setpoints_.PlszConfirmation.Begin();
    setpoints_.JumoWriteCountdown = 2;
    signals_.OutputValues.SetSlot(Slot("_PLSZ"), value);
    setpoints_.JumoWritePending = true;
    for (int pass = 0; pass < 3; ++pass) JumoWrite(Jumo());
    ASSERT_FALSE(setpoints_.JumoWritePending.load());
  }

  // A load task, written once and read back in the same pass.
  void LoadTask(double value) {
    setpoints_.TnzConfirmation.Begin();
    setpoints_.TnzSetpoint = value;
    setpoints_.TnzWritePending = true;
    V120Write(V120());
    ASSERT_FALSE(setpoints_.TnzWritePending.load());
  }

  std::mutex mutex_;
  std::vector<std::string> rows_;  // guarded by mutex_
};

TEST_F(SetpointReadbackTest, TaskIsConfirmedOrJournaledWithBothValues) {
  const std::string density = FormatDisplay(1.45);
  const std::string plantDensity = FormatDisplay(kPlantDensity);
  struct Case {
    const char* fault;  // a command of the plant's console, or none
    bool density;       // a density task (JUMO 1), else a load task (V-120)
    std::string row;    // the journal row expected, empty: confirmed
  };
  const Case cases[] = {
      {"", true, ""},
      {"", false, ""},
      {"fault jumo1 ignore-writes", true,
       "Задание не подтверждено: _PLSZ записано " + density + ", прочитано " + plantDensity},
      {"fault v120 ignore-writes", false,
       "Задание не подтверждено: _TNZ записано 280, прочитано 350"},
      {"fault jumo1 write-exception", true,
       "Задание не подтверждено: _PLSZ записано " + density + ", прочитано " + plantDensity +
           "; запись отклонена контроллером"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.fault[0] != '\0' ? c.fault : c.density ? "density" : "load");
    Command("fault all off");
    ASSERT_TRUE(plant_->SetSignal("_PLSZ", kPlantDensity));
    ASSERT_TRUE(plant_->SetSignal("_TNZ", kPlantLoad));
    if (c.fault[0] != '\0') Command(c.fault);
    {
      std::lock_guard lock(mutex_);
      rows_.clear();
    }
    const Module module = c.density ? kModuleJumo1 : kModuleV120;
    const uint64_t unconfirmedBefore = ledgers_[module].Read().unconfirmed;
    DrainEvents();

    if (c.density) {
      DensityTask(1.45);
    } else {
      LoadTask(280);
    }

    const SetpointConfirmation& confirmation =
        c.density ? setpoints_.PlszConfirmation : setpoints_.TnzConfirmation;
    const ConfirmationView view = confirmation.Read();
    const uint64_t unconfirmed = ledgers_[module].Read().unconfirmed - unconfirmedBefore;
    const std::vector<std::string> events = DrainEvents();
    if (c.row.empty()) {
      EXPECT_TRUE(Rows().empty());
      EXPECT_EQ(view.state, ConfirmationState::kConfirmed);
      EXPECT_GT(view.time, 0);
      const std::string logged = c.density ? "Задание подтверждено: _PLSZ = " + density
                                           : "Задание подтверждено: _TNZ = 280";
      EXPECT_NE(std::find(events.begin(), events.end(), logged), events.end());
      EXPECT_EQ(unconfirmed, 0u);
    } else {
      EXPECT_EQ(Rows(), std::vector<std::string>{c.row});
      EXPECT_EQ(view.state, ConfirmationState::kUnconfirmed);
      EXPECT_EQ(view.text, c.row);
      EXPECT_EQ(unconfirmed, 1u);
    }
  }
}

// The read-back adds one request after the task's last write and changes nothing before it:
// the writes are the designed frames, as many as designed, in their place among the reads.
TEST_F(SetpointReadbackTest, WriteFramesBeforeTheReadbackAreTheDesignedOnes) {
  const TSignalSet& plsz = signals_.Signals()[static_cast<size_t>(Slot("_PLSZ"))];
  auto withCrc = [](std::vector<uint8_t> frame) {
    const uint16_t crc = plantsim::ModbusCrc(frame);
    frame.push_back(static_cast<uint8_t>(crc & 0xFF));
    frame.push_back(static_cast<uint8_t>(crc >> 8));
    return frame;
  };
  const auto words = plantsim::EncodeFloat(
      1.45f, plantsim::RegisterOrderFromFlags(plsz.InverseBytes, plsz.InverseWords));
  const std::vector<uint8_t> write =
      withCrc({0x01, 0x10, 0x00, 0x08, 0x00, 0x02, 0x04, static_cast<uint8_t>(words[0] >> 8),
               static_cast<uint8_t>(words[0]), static_cast<uint8_t>(words[1] >> 8),
               static_cast<uint8_t>(words[1])});
  const std::vector<uint8_t> readBack = withCrc({0x01, 0x03, 0x00, 0x08, 0x00, 0x02});

  plant_->ClearFrames();
  setpoints_.PlszConfirmation.Begin();
  setpoints_.JumoWriteCountdown = 2;
  signals_.OutputValues.SetSlot(Slot("_PLSZ"), 1.45);
  setpoints_.JumoWritePending = true;
  for (int pass = 0; pass < 4; ++pass) RunJumoPass(Jumo());

  std::vector<std::vector<uint8_t>> jumo1;
  for (const plantsim::RequestFrame& f : plant_->Frames()) {
    if (f.device == DeviceId::kJumo1) jumo1.push_back(f.bytes);
  }
  std::vector<size_t> writesAt;
  std::vector<size_t> readBacksAt;
  for (size_t i = 0; i < jumo1.size(); ++i) {
    if (jumo1[i][1] == 0x10) {
      EXPECT_EQ(jumo1[i], write) << "write " << writesAt.size();
      writesAt.push_back(i);
    }
    if (jumo1[i] == readBack) readBacksAt.push_back(i);
  }
  ASSERT_EQ(writesAt.size(), 3u) << "MaxWriteCount + 1 writes";
  // Each pass reads JUMO 1's inputs, then writes: the third write is the last request of its
  // pass but for the read-back right after it; the fourth pass only reads.
  ASSERT_EQ(readBacksAt, std::vector<size_t>{writesAt.back() + 1});
  const size_t inputsOfJumo1 = writesAt[0];
  EXPECT_EQ(writesAt[1] - writesAt[0], inputsOfJumo1 + 1);
  EXPECT_EQ(writesAt[2] - writesAt[1], inputsOfJumo1 + 1);
  EXPECT_EQ(jumo1.size(), readBacksAt[0] + 1 + inputsOfJumo1);
  EXPECT_EQ(setpoints_.PlszConfirmation.Read().state, ConfirmationState::kConfirmed);
}

// The V-120's pass writes "_TNZ" and "_TNK23" as designed, then reads the task back.
TEST_F(SetpointReadbackTest, V120WriteFramesComeBeforeTheReadback) {
  auto request = [](const std::string& command) {
    const std::string body = "01" + command;
    const std::string text = "/" + body + plantsim::VisionChecksum(body) + "\r";
    return std::vector<uint8_t>(text.begin(), text.end());
  };
  signals_.AveragedValues.SetSlot(Slot("TNK23"), 80);
  plant_->ClearFrames();
  LoadTask(280);

  std::vector<std::vector<uint8_t>> v120;
  for (const plantsim::RequestFrame& f : plant_->Frames()) {
    if (f.device == DeviceId::kV120) v120.push_back(f.bytes);
  }
  const std::vector<std::vector<uint8_t>> expected = {
      request("SW006E010118"),  // _TNZ = 280 at MI 110
      request("SW006F010050"),  // _TNK23 = 80 at MI 111
      request("RW006E01"),      // the read-back of _TNZ
  };
  EXPECT_EQ(v120, expected);
}

// A value written every pass is read back once it has gone out twice unchanged, and only
// then; a mismatch there is posted, never journaled.
TEST_F(SetpointReadbackTest, Tnk23IsReadBackOnceItRepeats) {
  Command("fault v120 ignore-writes");
  ASSERT_TRUE(plant_->SetSignal("_TNK23", 5));
  signals_.AveragedValues.SetSlot(Slot("TNK23"), 80);
  control_.StopRequest = false;
  std::thread poller([this] { RunV120Poller(V120()); });
  const std::string mismatch = "Запись не подтверждена: _TNK23 записано 80, прочитано 5";
  std::vector<std::string> events;
  const bool seen = WaitFor(
      [&] {
        for (std::string& e : DrainEvents()) events.push_back(std::move(e));
        return plant_->Requests(DeviceId::kV120) > 0 &&
               std::count(events.begin(), events.end(), mismatch) > 0;
      },
      std::chrono::seconds(10));
  // Two passes more: the value still repeats, and is not read again.
  const int32_t passes = counters_.V120CycleCounter.load();
  WaitFor([&] { return counters_.V120CycleCounter.load() >= passes + 2; },
          std::chrono::seconds(10));
  control_.StopRequest = true;
  poller.join();
  for (std::string& e : DrainEvents()) events.push_back(std::move(e));

  EXPECT_TRUE(seen);
  EXPECT_EQ(std::count(events.begin(), events.end(), mismatch), 1);
  EXPECT_TRUE(Rows().empty());
  EXPECT_EQ(ledgers_[kModuleV120].Read().unconfirmed, 1u);
}

// Tasks arriving while the poller runs, some of them during a read-back: the last task wins,
// settled by its own read-back with its own value, and no row denies any of them.
TEST_F(SetpointReadbackTest, LastOfTasksArrivingDuringTheWritesWins) {
  control_.StopRequest = false;
  std::thread poller([this] { RunJumoPoller(Jumo()); });
  const double values[] = {1.41, 1.42, 1.43, 1.44, 1.45, 1.46};
  uint64_t last = 0;
  for (double value : values) {
    // As the control thread applies a task (MaxWriteCount 0: one pass writes and reads back).
    last = setpoints_.PlszConfirmation.Begin();
    setpoints_.JumoWriteCountdown = 0;
    signals_.OutputValues.SetSlot(Slot("_PLSZ"), value);
    setpoints_.JumoWritePending = true;
    std::this_thread::sleep_for(std::chrono::milliseconds(370));
  }
  const bool settled = WaitFor(
      [&] { return setpoints_.PlszConfirmation.Read().state != ConfirmationState::kUnknown; },
      std::chrono::seconds(10));
  control_.StopRequest = true;
  poller.join();

  ASSERT_TRUE(settled);
  const ConfirmationView view = setpoints_.PlszConfirmation.Read();
  EXPECT_EQ(view.task, last);
  EXPECT_EQ(view.state, ConfirmationState::kConfirmed);
  EXPECT_EQ(view.text, "Задание подтверждено: _PLSZ = " + FormatDisplay(1.46));
  EXPECT_TRUE(Rows().empty());
}

TEST(SetpointReadback, TextsSayWhatCameBack) {
  struct Case {
    ReadbackResult result;
    const char* text;
  };
  const Case cases[] = {
      {{"_PLSZ", "1.45", "1.45", true, false}, "_PLSZ = 1.45"},
      {{"_PLSZ", "1.45", "1.6", false, false}, "_PLSZ записано 1.45, прочитано 1.6"},
      {{"_TNZ", "280", std::nullopt, false, false}, "_TNZ записано 280, прочитать не удалось"},
      {{"_PLSZ", "1.45", std::nullopt, false, true},
       "_PLSZ записано 1.45, прочитать не удалось; запись отклонена контроллером"},
  };
  for (const Case& c : cases) EXPECT_EQ(DescribeReadback(c.result), c.text);
  // The float as it was written, not the double it widens to.
  EXPECT_EQ(FormatSingle(1.45f), FormatDisplay(1.45));
  EXPECT_EQ(FormatSingle(-0.1f), FormatDisplay(-0.1));
}

// A read-back that a newer task overtook settles nothing: no row, no count, and the newer
// task stays open until its own read-back.
TEST(SetpointReadback, OvertakenTaskSettlesNothing) {
  SetpointConfirmation confirmation;
  BusLedger ledger;
  std::vector<std::string> rows;
  const JournalHook journal = [&rows](std::string_view row) { rows.emplace_back(row); };
  const ReadbackResult unequal{"_PLSZ", "1.45", "1.6", false, false, &ledger};
  const ReadbackResult equal{"_PLSZ", "1.45", "1.45", true, false, &ledger};

  const uint64_t old = confirmation.Begin();
  const uint64_t newer = confirmation.Begin();
  EXPECT_FALSE(SettleReadback(confirmation, old, {unequal}, journal));
  EXPECT_FALSE(SettleReadback(confirmation, old, {equal}, journal));
  EXPECT_TRUE(rows.empty());
  EXPECT_EQ(ledger.Read().unconfirmed, 0u);
  EXPECT_EQ(confirmation.Read().state, ConfirmationState::kUnknown);

  EXPECT_TRUE(SettleReadback(confirmation, newer, {equal, unequal}, journal));
  EXPECT_EQ(confirmation.Read().state, ConfirmationState::kUnconfirmed);
  EXPECT_EQ(rows, std::vector<std::string>{"Задание не подтверждено: _PLSZ записано 1.45, "
                                           "прочитано 1.6"});
  EXPECT_EQ(ledger.Read().unconfirmed, 1u);
}

}  // namespace
}  // namespace kalvix
