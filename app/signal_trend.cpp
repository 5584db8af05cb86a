/*
 * Keeps the selected signal's history rows and the values seen each cycle, and merges them into
 * one series. The cycle values win where the two overlap.
 */
#include "app/signal_trend.h"

#include <utility>

namespace kalvix {

void SignalTrend::Select(const std::string& signalName) {
  signalName_ = signalName;
  // Both are cleared so the new signal never shows the old one's points.
  history_.clear();
  current_.clear();
}

void SignalTrend::SetHistory(const std::string& signalName, std::vector<TrendPoint> points) {
  if (signalName == signalName_) history_ = std::move(points);
}

bool SignalTrend::AddCurrent(DateTime stamp, double value) {
  // Stamps must rise strictly; 0 means no cycle has run yet.
  if (stamp <= 0 || (!current_.empty() && stamp <= current_.back().moment)) return false;
  current_.push_back({stamp, value});
  while (current_.front().moment < stamp - kTrendSpan) current_.pop_front();
  return true;
}

std::vector<TrendPoint> SignalTrend::Series() const {
  std::vector<TrendPoint> series;
  const DateTime firstCurrent = current_.empty() ? 0 : current_.front().moment;
  DateTime newest = current_.empty() ? 0 : current_.back().moment;
  // With no cycle values the hour is counted back from the newest history point.
  if (current_.empty() && !history_.empty()) newest = history_.back().moment;
  for (const TrendPoint& p : history_) {
    // History rows at or after the first cycle value are replaced by the cycles.
    if (firstCurrent != 0 && p.moment >= firstCurrent) break;
    if (p.moment >= newest - kTrendSpan) series.push_back(p);
  }
  series.insert(series.end(), current_.begin(), current_.end());
  return series;
}

}  // namespace kalvix
