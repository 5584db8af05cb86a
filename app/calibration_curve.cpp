/*
 * Rebuilds, from the grid's points, the table the signal loader would build and answers a chart's
 * questions from it. The constructor sorts indexes rather than points, so Points() and Suspects()
 * keep the grid's order. It then fills table_ and marks the first point of each raw value in
 * distinct_. Every other method reads only distinct_ and Convert.
 */
#include "app/calibration_curve.h"

#include <algorithm>
#include <cmath>
#include <numeric>

#include "acquisition/signal_loader.h"

namespace kalvix {
namespace {

int Sign(double x) { return (x > 0) - (x < 0); }

}  // namespace

CalibrationCurve::CalibrationCurve(std::vector<CurvePoint> points) : points_(std::move(points)) {
  loaded_.resize(points_.size());
  std::iota(loaded_.begin(), loaded_.end(), size_t{0});
  // The loader reads the points ordered by raw value and keeps the first ones.
  std::stable_sort(loaded_.begin(), loaded_.end(),
                   [this](size_t a, size_t b) { return points_[a].raw < points_[b].raw; });
  if (loaded_.size() > static_cast<size_t>(kMaxLoadedCalibrationPoints)) {
    loaded_.resize(kMaxLoadedCalibrationPoints);
  }
  for (size_t i : loaded_) {
    const int32_t j = table_.PointCount++;
    table_.AVal[j] = points_[i].raw;
    table_.FVal[j] = points_[i].value;
    // Equal raw values are adjacent after the sort, so only the first of each run is taken.
    if (distinct_.empty() || points_[distinct_.back()].raw != points_[i].raw) {
      distinct_.push_back(i);
    }
  }
}

RawRange CalibrationCurve::Range(double reading) const {
  RawRange range{0, 1};
  if (!distinct_.empty()) {
    const double low = points_[distinct_.front()].raw;
    const double high = points_[distinct_.back()].raw;
    // For raw 0 and 100 the margin is 25, giving -25..125. For a single raw 5 it is max(1, 1.25),
    // giving 3.75..6.25.
    const double margin = high > low ? (high - low) / 4 : std::max(1.0, std::abs(low) / 4);
    range = {low - margin, high + margin};
  }
  if (std::isfinite(reading)) {
    // A little room beyond the reading, so that its marker is not cut by the frame.
    const double room = (range.high - range.low) / 20;
    range.low = std::min(range.low, reading - room);
    range.high = std::max(range.high, reading + room);
  }
  return range;
}

std::vector<CurvePoint> CalibrationCurve::Segments() const {
  std::vector<CurvePoint> curve;
  curve.reserve(distinct_.size());
  // Values come from Convert, not the typed ones, so a shadowed duplicate's value never appears on
  // the curve.
  for (size_t i : distinct_) curve.push_back({points_[i].raw, Convert(points_[i].raw)});
  return curve;
}

std::vector<CurvePoint> CalibrationCurve::Below(const RawRange& range) const {
  if (distinct_.empty()) return {};
  const double lowest = points_[distinct_.front()].raw;
  // The negated comparison also gives nothing when range.low is NaN.
  if (!(range.low < lowest)) return {};
  return {{range.low, Convert(range.low)}, {lowest, Convert(lowest)}};
}

std::vector<CurvePoint> CalibrationCurve::Above(const RawRange& range) const {
  if (distinct_.empty()) return {};
  const double highest = points_[distinct_.back()].raw;
  if (!(range.high > highest)) return {};
  return {{highest, Convert(highest)}, {range.high, Convert(range.high)}};
}

std::vector<size_t> CalibrationCurve::Suspects() const {
  const size_t m = distinct_.size();
  if (m < 3) return {};
  const auto v = [this](size_t k) { return points_[distinct_[k]].value; };
  int balance = 0;
  // Rising segments add one and falling ones subtract one, while level ones add nothing. On a tie
  // the direction from the first point to the last decides.
  for (size_t k = 0; k + 1 < m; ++k) balance += Sign(v(k + 1) - v(k));
  const int trend = balance != 0 ? Sign(balance) : Sign(v(m - 1) - v(0));
  if (trend == 0) return {};
  // Whether the curve goes from a to b along the trend (or stays level).
  const auto along = [trend](double a, double b) { return Sign(b - a) * trend >= 0; };

  std::vector<size_t> suspects;
  for (size_t k = 0; k < m; ++k) {
    bool suspect;
    if (k == 0) {
      suspect = along(v(1), v(2)) && !along(v(0), v(1));
    } else if (k == m - 1) {
      suspect = along(v(m - 3), v(m - 2)) && !along(v(m - 2), v(m - 1));
    } else {
      // For 0,10,20,1000,40,50 at k=3, 20 to 40 rises but 1000 to 40 falls, so the point is
      // suspect. At k=2, 10 to 20 to 1000 all rise, so it is not.
      suspect = along(v(k - 1), v(k + 1)) && !(along(v(k - 1), v(k)) && along(v(k), v(k + 1)));
    }
    if (suspect) suspects.push_back(distinct_[k]);
  }
  // distinct_ is in raw order, but the indexes point into the grid, so they are put in ascending
  // grid order.
  std::sort(suspects.begin(), suspects.end());
  return suspects;
}

}  // namespace kalvix
