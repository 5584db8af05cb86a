/*
 * Keeps one numbered confirmation view behind a mutex. Begin raises the task number and resets the
 * view to unknown. Settle writes a result only for the current nonzero task, and Read returns a
 * copy.
 */
#include "plant/setpoint_confirmation.h"

#include <utility>

namespace kalvix {

uint64_t SetpointConfirmation::Begin() {
  std::lock_guard lock(mutex_);
  const uint64_t task = view_.task + 1;
  // The reset clears the previous task's time and text; then the new number is put back.
  view_ = ConfirmationView{};
  view_.task = task;
  return view_.task;
}

uint64_t SetpointConfirmation::Task() const {
  std::lock_guard lock(mutex_);
  return view_.task;
}

bool SetpointConfirmation::Settle(uint64_t task, bool confirmed, DateTime time, std::string text) {
  std::lock_guard lock(mutex_);
  // Task 0 means none begun, so a Settle before any Begin is refused even though both numbers are
  // 0.
  if (task != view_.task || task == 0) return false;
  view_.state = confirmed ? ConfirmationState::kConfirmed : ConfirmationState::kUnconfirmed;
  view_.time = time;
  view_.text = std::move(text);
  return true;
}

ConfirmationView SetpointConfirmation::Read() const {
  std::lock_guard lock(mutex_);
  return view_;
}

}  // namespace kalvix
