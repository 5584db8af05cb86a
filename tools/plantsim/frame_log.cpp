/*
 * Adds, copies and clears the logged request frames under one mutex. Add copies the bytes before
 * locking and, once kFrameLogCapacity frames are held, drops the oldest.
 */
#include "tools/plantsim/frame_log.h"

namespace kalvix::plantsim {

void FrameLog::Add(DeviceId device, std::span<const uint8_t> bytes) {
  RequestFrame frame{device, std::vector<uint8_t>(bytes.begin(), bytes.end())};
  std::lock_guard lock(mutex_);
  if (frames_.size() >= kFrameLogCapacity) frames_.pop_front();
  frames_.push_back(std::move(frame));
}

std::vector<RequestFrame> FrameLog::Snapshot() const {
  std::lock_guard lock(mutex_);
  return {frames_.begin(), frames_.end()};
}

void FrameLog::Clear() {
  std::lock_guard lock(mutex_);
  frames_.clear();
}

}  // namespace kalvix::plantsim
