// CalibrationCurve: what a signal's calibration points do to its readings, in the form a
// chart draws it. The points are taken as the grid holds them (possibly just typed, not yet
// applied); every value on the curve is the service's own conversion (CalibrateValue) of the
// table the signal set would load from them: ascending raw value, equal ones in their order,
// at most kMaxLoadedCalibrationPoints. So the curve shows what "Применить" would put to work,
// extrapolation and ignored points included.
//
// A value type, no thread of its own; cheap enough to rebuild on every edit (511 points).
#ifndef KALVIX_APP_CALIBRATION_CURVE_H_
#define KALVIX_APP_CALIBRATION_CURVE_H_

#include <cstddef>
#include <limits>
#include <vector>

#include "plant/calibration.h"

namespace kalvix {

struct CurvePoint {
  double raw = 0;
  double value = 0;
  friend bool operator==(const CurvePoint&, const CurvePoint&) = default;
};

// The raw values a drawing covers, low <= high.
struct RawRange {
  double low = 0;
  double high = 0;
  friend bool operator==(const RawRange&, const RawRange&) = default;
};

class CalibrationCurve {
 public:
  CalibrationCurve() = default;
  // The points in the grid's order.
  explicit CalibrationCurve(std::vector<CurvePoint> points);

  // As given.
  const std::vector<CurvePoint>& Points() const { return points_; }

  // The physical value of a raw reading once these points are loaded.
  double Convert(double raw) const { return CalibrateValue(raw, &table_); }

  // The table's span with a quarter of it on either side (for a table of one raw value, a
  // quarter of that value, at least 1); when `reading` is a number and lies outside, widened
  // to it and a twentieth of the range beyond. {0, 1} without points.
  RawRange Range(double reading = std::numeric_limits<double>::quiet_NaN()) const;

  // The curve from the lowest raw value of the table to the highest: one vertex per distinct
  // raw value, at its converted value (a point shadowed by an earlier one of the same raw
  // value lies off it). Empty without points.
  std::vector<CurvePoint> Segments() const;

  // The extrapolated parts: from range.low to the lowest point, and from the highest point to
  // range.high; two vertices each, or none where the range does not reach past the table.
  std::vector<CurvePoint> Below(const RawRange& range) const;
  std::vector<CurvePoint> Above(const RawRange& range) const;

  // Indexes into Points() of the points where the curve turns against its neighbours: it
  // falls there while the neighbours on either side rise (or rises while they fall), in the
  // direction most of the table's segments take. A single mistyped value (1000 for 100) is
  // found this way; a table that simply turns round is not accused. Only the points the
  // conversion uses are judged.
  std::vector<size_t> Suspects() const;

 private:
  std::vector<CurvePoint> points_;
  // Indexes into points_ of the loaded table's points, ascending raw value, equal ones in
  // grid order.
  std::vector<size_t> loaded_;
  // Of those, the first of each distinct raw value: the ones the conversion goes through.
  std::vector<size_t> distinct_;
  CalibrationTable table_;
};

}  // namespace kalvix

#endif  // KALVIX_APP_CALIBRATION_CURVE_H_
