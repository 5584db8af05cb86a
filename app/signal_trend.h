// SignalTrend: the points a trend shows for the selected signal - its last hour from the minute
// history, then the values the window has seen each cycle since the signal was selected - as
// one series in time order, never longer than an hour.
//
// Threads: the window thread's; it keeps no reference to the service.
#ifndef KALVIX_APP_SIGNAL_TREND_H_
#define KALVIX_APP_SIGNAL_TREND_H_

#include <deque>
#include <string>
#include <vector>

#include "persistence/history_trend.h"

namespace kalvix {

class SignalTrend {
 public:
  // Starts over for signalName, with no points.
  void Select(const std::string& signalName);
  const std::string& SignalName() const { return signalName_; }

  // The hour read from the history; an answer for another signal than the selected one (an
  // older selection's) is ignored.
  void SetHistory(const std::string& signalName, std::vector<TrendPoint> points);

  // One cycle's value; true when kept. A stamp not after the last one kept (the same cycle
  // seen again, or no cycle yet: stamp 0) is ignored.
  bool AddCurrent(DateTime stamp, double value);

  // The history points before the first current value, then the current values; points
  // more than an hour older than the newest are left out.
  std::vector<TrendPoint> Series() const;

 private:
  std::string signalName_;
  std::vector<TrendPoint> history_;
  std::deque<TrendPoint> current_;
};

}  // namespace kalvix

#endif  // KALVIX_APP_SIGNAL_TREND_H_
