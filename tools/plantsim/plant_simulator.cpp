/*
 * Builds the two JUMO controllers, the V120 and the BK-003 from one layout and hands them to three
 * line servers, one per pseudo-terminal. It also turns the layout's signal names into calls on the
 * right device. Start opens every pseudo-terminal before it starts any thread, and any failure
 * goes through Stop, so Running (servers_[0] set) is true only after a full start. Fault changes
 * go both to the shared fault board, which the line threads read, and to the device for its write
 * faults.
 */
#include "tools/plantsim/plant_simulator.h"

#include <cctype>

namespace kalvix::plantsim {

namespace {

// Case-insensitive ASCII compare, e.g. "Temp1" matches "TEMP1". The unsigned char cast keeps
// toupper defined for bytes above 0x7F.
bool SameName(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (std::toupper(static_cast<unsigned char>(a[i])) !=
        std::toupper(static_cast<unsigned char>(b[i]))) {
      return false;
    }
  }
  return true;
}

// Picks the V120 operand area for a layout point: longs go to ML, bits to MB, and every other kind
// to MI.
VisionArea AreaOf(PointKind kind) {
  switch (kind) {
    case PointKind::kLong:
      return VisionArea::kML;
    case PointKind::kBit:
      return VisionArea::kMB;
    default:
      return VisionArea::kMI;
  }
}

// Thread names, at most 15 characters.
constexpr std::array<const char*, 3> kThreadNames = {"plantsim-jumo", "plantsim-v120",
                                                     "plantsim-bk003"};

}  // namespace

// The final return only covers a value outside the enum, which the switch does not name.
std::string_view LineName(Line line) {
  switch (line) {
    case Line::kModbus:
      return "jumo";
    case Line::kVision:
      return "v120";
    case Line::kBk003:
      return "bk003";
  }
  return "?";
}

// The devices read options_, the member, not the moved-from parameter; this works because options_
// is declared first. Seeds seed+1 to seed+4 give each device its own noise stream, and the line
// servers later take seed+10 and up.
PlantSimulator::PlantSimulator(PlantOptions options)
    : options_(std::move(options)),
      jumo1_(DeviceId::kJumo1, options_.jumo1Address, options_.layout, clock_, writes_,
             options_.seed + 1, options_.modelNoise),
      jumo2_(DeviceId::kJumo2, options_.jumo2Address, options_.layout, clock_, writes_,
             options_.seed + 2, options_.modelNoise),
      v120_(options_.v120Unit, options_.layout, clock_, writes_, options_.seed + 3,
            options_.modelNoise),
      bk003_(options_.bkDeviceNumber, options_.layout, clock_, options_.seed + 4,
             options_.modelNoise),
      modbus_({&jumo1_, &jumo2_}) {}

PlantSimulator::~PlantSimulator() { Stop(); }

bool PlantSimulator::Start(std::string* error) {
  // Returns at once when already running, and leaves *error untouched.
  if (Running()) return true;
  const std::array<LineResponder*, 3> responders = {&modbus_, &v120_, &bk003_};
  // Each slot follows the Line enum order: kThreadNames, responders and servers_ use the same
  // index. If a later pty fails, Stop drops the servers already built; they are not started, so
  // their Stop returns at once.
  for (size_t i = 0; i < servers_.size(); ++i) {
    std::unique_ptr<PtyEndpoint> pty = PtyEndpoint::Open(error);
    if (!pty) {
      Stop();
      return false;
    }
    servers_[i] = std::make_unique<LineServer>(kThreadNames[i], std::move(pty), *responders[i],
                                               faults_, frames_, options_.turnaroundMs,
                                               options_.seed + 10 + static_cast<uint32_t>(i));
  }
  for (auto& server : servers_) {
    // A failure here stops and joins the threads that already started, so nothing runs after a
    // false return.
    if (!server->Start(error)) {
      Stop();
      return false;
    }
  }
  return true;
}

void PlantSimulator::Stop() {
  // Every thread is joined before any server, and with it its pty, is destroyed.
  for (auto& server : servers_) {
    if (server) server->Stop();
  }
  for (auto& server : servers_) server.reset();
}

// BK-003 gets nothing beyond the board entry because it has no write faults of its own. For the
// JUMOs, ignore-writes and write-exception act inside ServePdu.
void PlantSimulator::SetFault(DeviceId device, const FaultSet& faults) {
  faults_.Set(device, faults);
  switch (device) {
    case DeviceId::kJumo1:
    case DeviceId::kJumo2:
      Jumo(device).SetWriteFaults(faults.ignoreWrites, faults.writeException);
      break;
    case DeviceId::kV120:
      v120_.SetIgnoreWrites(faults.ignoreWrites);
      break;
    case DeviceId::kBk003:
      break;
  }
}

std::string PlantSimulator::PortPath(Line line) const {
  // Indexes servers_ by the enum value, the same order Start used.
  const auto& server = servers_[static_cast<size_t>(line)];
  return server ? server->SlavePath() : std::string();
}

JumoController& PlantSimulator::Jumo(DeviceId device) {
  // Any device other than kJumo2 gives jumo1_, so callers pass only JUMO ids.
  return device == DeviceId::kJumo2 ? jumo2_ : jumo1_;
}

const LayoutPoint* PlantSimulator::FindPoint(std::string_view name) const {
  // For duplicate names, the first point in layout order wins.
  for (const LayoutPoint& point : options_.layout) {
    if (SameName(point.name, name)) return &point;
  }
  return nullptr;
}

bool PlantSimulator::SetSignal(std::string_view name, double value) {
  const LayoutPoint* point = FindPoint(name);
  if (point == nullptr) return false;
  // point->address means something different per device: the first register on a JUMO, the operand
  // number within the area AreaOf picks on the V120, and the BK-003's own address.
  switch (point->device) {
    case DeviceId::kJumo1:
    case DeviceId::kJumo2:
      return Jumo(point->device).SetValue(point->address, value);
    case DeviceId::kV120:
      return v120_.SetValue(AreaOf(point->kind), point->address, value);
    case DeviceId::kBk003:
      return bk003_.SetValue(point->address, value);
  }
  return false;
}

bool PlantSimulator::ReleaseSignal(std::string_view name) {
  const LayoutPoint* point = FindPoint(name);
  if (point == nullptr) return false;
  switch (point->device) {
    case DeviceId::kJumo1:
    case DeviceId::kJumo2:
      return Jumo(point->device).Release(point->address);
    case DeviceId::kV120:
      return v120_.Release(AreaOf(point->kind), point->address);
    case DeviceId::kBk003:
      return bk003_.Release(point->address);
  }
  return false;
}

void PlantSimulator::ReleaseAll() {
  jumo1_.ReleaseAll();
  jumo2_.ReleaseAll();
  v120_.ReleaseAll();
  bk003_.ReleaseAll();
}

std::optional<double> PlantSimulator::SignalValue(std::string_view name) {
  const LayoutPoint* point = FindPoint(name);
  if (point == nullptr) return std::nullopt;
  switch (point->device) {
    case DeviceId::kJumo1:
    case DeviceId::kJumo2:
      return Jumo(point->device).Value(point->address);
    case DeviceId::kV120:
      return v120_.Value(AreaOf(point->kind), point->address);
    case DeviceId::kBk003:
      return bk003_.Value(point->address);
  }
  return std::nullopt;
}

// Both JUMOs share the Modbus line's server. The result is null while not running, so Requests and
// Replies then give 0.
const LineServer* PlantSimulator::ServerOf(DeviceId device) const {
  switch (device) {
    case DeviceId::kJumo1:
    case DeviceId::kJumo2:
      return servers_[static_cast<size_t>(Line::kModbus)].get();
    case DeviceId::kV120:
      return servers_[static_cast<size_t>(Line::kVision)].get();
    case DeviceId::kBk003:
      return servers_[static_cast<size_t>(Line::kBk003)].get();
  }
  return nullptr;
}

uint64_t PlantSimulator::Requests(DeviceId device) const {
  const LineServer* server = ServerOf(device);
  return server ? server->Requests(device) : 0;
}

uint64_t PlantSimulator::Replies(DeviceId device) const {
  const LineServer* server = ServerOf(device);
  return server ? server->Replies(device) : 0;
}

}  // namespace kalvix::plantsim
