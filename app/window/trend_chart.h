// TrendChart: the selected signal's last hour as a curve over a time axis - the minute history
// read in the background (persistence/history_trend.h), then the values of each cycle since
// the selection. The window never waits for the history: the reader's answer comes back as a
// queued call and the curve is redrawn then.
//
// Threads: window thread only; the reader's thread only posts to it. The reader is stopped
// before the chart goes, so no answer arrives afterwards.
#ifndef KALVIX_APP_WINDOW_TREND_CHART_H_
#define KALVIX_APP_WINDOW_TREND_CHART_H_

#include <QChartView>
#include <QDateTimeAxis>
#include <QLineSeries>
#include <QValueAxis>
#include <string>

#include "app/signal_trend.h"
#include "persistence/db_connection.h"
#include "persistence/history_trend.h"

namespace kalvix {

class TrendChart : public QChartView {
  Q_OBJECT

 public:
  // user must outlive the chart.
  explicit TrendChart(DbConnection& user, QWidget* parent = nullptr);
  ~TrendChart() override;

  // Shows signalName's trend: its hour is asked for at once, the cycles follow.
  void Select(const std::string& signalName);
  // One cycle's value of the selected signal.
  void AddCurrent(DateTime stamp, double value);
  // Ends the history reader (at once, also with a query under way); the chart then shows
  // cycles only. Before the service closes the user connection.
  void StopReading();

  const std::string& SignalName() const { return trend_.SignalName(); }
  const QLineSeries* Series() const { return series_; }
  // Whether the history of the current selection has come (or failed).
  bool HistoryAnswered() const { return historyAnswered_; }

 private:
  void TakeHistory();
  void Redraw();

  SignalTrend trend_;
  bool historyAnswered_ = false;
  QLineSeries* series_;
  QDateTimeAxis* timeAxis_;
  QValueAxis* valueAxis_;
  HistoryTrendReader reader_;
};

// A date-time as the milliseconds since the epoch that the chart's time axis counts.
qreal ChartTime(DateTime moment);

}  // namespace kalvix

#endif  // KALVIX_APP_WINDOW_TREND_CHART_H_
