// Whether a controller holds the set-point of the latest task: after the last write of a task
// its poller reads the value back and settles the task confirmed (the controller returned
// the value written) or unconfirmed (another value, no answer). The control thread begins a
// task before it raises the write flags; the poller settles it; the window shows it.
//
// Tasks are numbered: a poller settles the number it took when it began the writes it reads
// back, and a settlement for any task but the latest is dropped, so a read-back that a newer
// task overtook neither confirms nor denies the newer one.
//
// Threads: any thread; one short lock around a few fields and a text (never held across an
// exchange or a wait).
#ifndef KALVIX_PLANT_SETPOINT_CONFIRMATION_H_
#define KALVIX_PLANT_SETPOINT_CONFIRMATION_H_

#include <cstdint>
#include <mutex>
#include <string>

#include "util/date_time.h"

namespace kalvix {

enum class ConfirmationState {
  kUnknown,      // no task yet, or its read-back has not come
  kConfirmed,    // the controller returned the value written
  kUnconfirmed,  // another value, or no answer
};

struct ConfirmationView {
  uint64_t task = 0;  // 0: no task begun
  ConfirmationState state = ConfirmationState::kUnknown;
  DateTime time = 0;  // when it was settled
  std::string text;   // what the log or the journal said
};

class SetpointConfirmation {
 public:
  // A new task: the state becomes unknown; its number is returned.
  uint64_t Begin();
  // The latest task's number, taken by the poller when it begins the writes it reads back.
  uint64_t Task() const;
  // Settles task `task`; false (and nothing changes) when it is not the latest.
  bool Settle(uint64_t task, bool confirmed, DateTime time, std::string text);
  ConfirmationView Read() const;

 private:
  mutable std::mutex mutex_;
  ConfirmationView view_;  // guarded by mutex_
};

}  // namespace kalvix

#endif  // KALVIX_PLANT_SETPOINT_CONFIRMATION_H_
