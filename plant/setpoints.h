// The operator's task: the density and load set-points and the flags that hand them to the
// pollers. The control thread applies new tasks; the window thread may set the values when
// the operator enters a task; the JUMO and V120 pollers clear the write flags and settle the
// confirmations. Every field is atomic or guards itself for that reason.
#ifndef KALVIX_PLANT_SETPOINTS_H_
#define KALVIX_PLANT_SETPOINTS_H_

#include <atomic>
#include <cstdint>

#include "plant/setpoint_confirmation.h"
#include "util/date_time.h"

namespace kalvix {

struct Setpoints {
  std::atomic<double> PlszSetpoint{0};  // suspension density
  std::atomic<double> TnzSetpoint{0};   // plant load, t/h
  std::atomic<DateTime> LastTaskTime{0};  // RecMoment of the last task applied
  std::atomic<bool> JumoWritePending{false};
  std::atomic<int32_t> JumoWriteCountdown{0};
  std::atomic<bool> TnzWritePending{false};
  // Begun by the control thread before it raises a write flag, settled by the read-back.
  SetpointConfirmation PlszConfirmation;  // the JUMO controllers' density set-point
  SetpointConfirmation TnzConfirmation;   // the V120's load set-point
};

}  // namespace kalvix

#endif  // KALVIX_PLANT_SETPOINTS_H_
