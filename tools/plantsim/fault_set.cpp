/*
 * Holds the reply-side fault logic and the per-device fault store. DescribeFaults turns a FaultSet
 * into the text the control commands print. ApplyFaults copies a device's reply, damages its
 * checksum, cuts bytes off its end and puts random noise in front, in that order. FaultBoard keeps
 * one FaultSet per device behind a mutex, so one thread can change faults while another reads
 * them.
 */
#include "tools/plantsim/fault_set.h"

#include <algorithm>

namespace kalvix::plantsim {

namespace {

// The BK-003 answer has no checksum; this byte (the counter's most significant) is damaged.
constexpr size_t kBkCorruptedByte = 4;

// The value of a hexadecimal digit written in upper case, as the hex-text checksum uses.
int HexDigit(uint8_t c) { return c <= '9' ? c - '0' : c - 'A' + 10; }

void CorruptChecksum(const DeviceReply& reply, std::vector<uint8_t>& bytes) {
  switch (reply.checksumForm) {
    case ChecksumForm::kNone:
      // Short replies are left whole instead of being read past their end.
      if (bytes.size() > kBkCorruptedByte) bytes[kBkCorruptedByte] ^= 0x5A;
      return;
    case ChecksumForm::kBinary:
      // Each checksum byte is inverted, so the damaged sum always differs from the right one.
      if (reply.checksumAt + reply.checksumLength > bytes.size()) return;
      for (size_t i = 0; i < reply.checksumLength; ++i) bytes[reply.checksumAt + i] ^= 0xFF;
      return;
    case ChecksumForm::kHexText: {
      // The next value, still two upper-case digits: the frame stays well-formed and only
      // the sum is wrong.
      if (reply.checksumLength != 2 || reply.checksumAt + 2 > bytes.size()) return;
      constexpr char kHex[] = "0123456789ABCDEF";
      uint8_t* digits = &bytes[reply.checksumAt];
      // The sum goes up by one and wraps within a byte: "3F" becomes "40" and "FF" becomes "00".
      const int value = (HexDigit(digits[0]) * 16 + HexDigit(digits[1]) + 1) & 0xFF;
      digits[0] = static_cast<uint8_t>(kHex[value >> 4]);
      digits[1] = static_cast<uint8_t>(kHex[value & 0x0F]);
      return;
    }
  }
}

}  // namespace

std::string DescribeFaults(const FaultSet& faults) {
  std::string text;
  auto add = [&text](const std::string& part) {
    if (!text.empty()) text += ", ";
    text += part;
  };
  if (faults.silent) add("silent");
  if (faults.noiseBytes > 0) add("noise " + std::to_string(faults.noiseBytes));
  if (faults.corruptChecksum) add("corrupt");
  if (faults.truncateBytes > 0) add("truncate " + std::to_string(faults.truncateBytes));
  if (faults.delayMs > 0) add("slow " + std::to_string(faults.delayMs));
  if (faults.ignoreWrites) add("ignore-writes");
  if (faults.writeException) add("write-exception");
  return text.empty() ? "none" : text;
}

std::vector<uint8_t> ApplyFaults(const DeviceReply& reply, const FaultSet& faults,
                                 std::mt19937& rng) {
  std::vector<uint8_t> body = reply.bytes;
  if (faults.corruptChecksum) CorruptChecksum(reply, body);
  // Truncation comes after corruption, so it may cut off the damaged bytes. A count larger than
  // the reply leaves nothing.
  body.resize(body.size() - std::min<size_t>(faults.truncateBytes, body.size()));

  std::vector<uint8_t> out;
  out.reserve(faults.noiseBytes + body.size());
  std::uniform_int_distribution<int> byte(0, 255);
  // Bytes listed in noiseExcluded are drawn again instead of being sent, so exactly noiseBytes
  // allowed bytes precede the body.
  while (out.size() < faults.noiseBytes) {
    const auto candidate = static_cast<uint8_t>(byte(rng));
    if (std::find(reply.noiseExcluded.begin(), reply.noiseExcluded.end(), candidate) ==
        reply.noiseExcluded.end()) {
      out.push_back(candidate);
    }
  }
  out.insert(out.end(), body.begin(), body.end());
  return out;
}

// Returns a copy, so the caller reads a consistent set after the lock is released.
FaultSet FaultBoard::Get(DeviceId device) const {
  std::lock_guard lock(mutex_);
  return faults_[DeviceIndex(device)];
}

void FaultBoard::Set(DeviceId device, const FaultSet& faults) {
  std::lock_guard lock(mutex_);
  faults_[DeviceIndex(device)] = faults;
}

}  // namespace kalvix::plantsim
