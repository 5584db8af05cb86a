// The read-back of set-points: after the last write of a task the poller reads each value it
// wrote back from the controller and compares it with what went out (the float's bits, the
// integer). This file holds the comparison's outcome, its texts and how a task is settled;
// the exchanges are the pollers' own.
//
// Equal everywhere: the task is confirmed, the log says "Задание подтверждено: ...". Any
// value different, or unread: one journal row per such value, "Задание не подтверждено:
// <signal> записано <value>, прочитано <value>" (", прочитать не удалось" without an
// answer; "; запись отклонена контроллером" added when the controller refused the write),
// and the module's ledger counts it. A read-back that a newer task overtook settles nothing
// and says nothing.
#ifndef KALVIX_DEVICES_SETPOINT_READBACK_H_
#define KALVIX_DEVICES_SETPOINT_READBACK_H_

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "devices/bus_ledger.h"
#include "plant/setpoint_confirmation.h"

namespace kalvix {

// Writes one row into the service's journal. The pollers get it from the layer that owns the
// journal; empty: no journal (the rows are dropped).
using JournalHook = std::function<void(std::string_view message)>;

inline constexpr const char* kTextSetpointConfirmed = "Задание подтверждено: ";
inline constexpr const char* kTextSetpointUnconfirmed = "Задание не подтверждено: ";
inline constexpr const char* kTextWriteUnconfirmed = "Запись не подтверждена: ";

// One value read back.
struct ReadbackResult {
  std::string signal;
  std::string written;              // as the texts show it
  std::optional<std::string> read;  // empty: no answer
  bool equal = false;               // the value read is the value written, bit for bit
  bool refused = false;             // the controller answered the write with an exception
  BusLedger* ledger = nullptr;      // of the module it came from; counts it when unequal
};

// "<signal> записано <w>, прочитано <r>", ", прочитать не удалось" without an answer, and
// "; запись отклонена контроллером" after a refused write; "<signal> = <w>" when equal.
std::string DescribeReadback(const ReadbackResult& result);

// A single-precision value as the texts show it: its shortest decimal form, in the display
// format.
std::string FormatSingle(float value);

// Settles `task` from its results. Confirmed when every result is equal: posts the confirmed
// text. Otherwise journals each unequal result and counts it in its ledger. Nothing at all
// when `task` is no longer the latest. False when nothing was settled.
bool SettleReadback(SetpointConfirmation& confirmation, uint64_t task,
                    const std::vector<ReadbackResult>& results, const JournalHook& journal);

// A value written on every pass (not a task): read back once it has gone out twice in a row
// unchanged. Which call of Written should be followed by a read-back.
class RepeatedWriteWatch {
 public:
  // True when this write repeats the previous one for the first time.
  bool Written(int64_t value);

 private:
  std::optional<int64_t> last_;
  int repeats_ = 0;
};

}  // namespace kalvix

#endif  // KALVIX_DEVICES_SETPOINT_READBACK_H_
