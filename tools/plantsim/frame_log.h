// The record of the requests the simulated devices took as their own: which device and the
// frame's bytes exactly as they came over the line, in the order they came. Tests compare it
// with the frames the service is meant to send. It keeps the latest kFrameLogCapacity frames,
// so a simulator left running does not grow without end.
//
// Thread-safe: the line threads add frames while others read them.
#ifndef KALVIX_TOOLS_PLANTSIM_FRAME_LOG_H_
#define KALVIX_TOOLS_PLANTSIM_FRAME_LOG_H_

#include <cstdint>
#include <deque>
#include <mutex>
#include <span>
#include <vector>

#include "tools/plantsim/device_id.h"

namespace kalvix::plantsim {

inline constexpr size_t kFrameLogCapacity = 10000;

struct RequestFrame {
  DeviceId device = DeviceId::kJumo1;
  std::vector<uint8_t> bytes;
};

class FrameLog {
 public:
  void Add(DeviceId device, std::span<const uint8_t> bytes);
  std::vector<RequestFrame> Snapshot() const;
  void Clear();

 private:
  mutable std::mutex mutex_;
  std::deque<RequestFrame> frames_;  // guarded by mutex_
};

}  // namespace kalvix::plantsim

#endif  // KALVIX_TOOLS_PLANTSIM_FRAME_LOG_H_
