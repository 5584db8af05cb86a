/*
 * Draws the selected signal's trend in a Qt chart view. Select resets the trend and asks the
 * background reader for the signal's history. AddCurrent appends the values of each cycle.
 * TakeHistory is reached through a queued call from the reader's callback and merges the history
 * it answers. Each of these ends in Redraw, which rebuilds the whole series from trend_.Series()
 * and sets both axis ranges again. historyAnswered_ is cleared on each selection and set only when
 * an answer for the current signal is taken.
 */
#include "app/window/trend_chart.h"

#include <QChart>
#include <QDateTime>
#include <QMetaObject>
#include <algorithm>
#include <chrono>
#include <cmath>

#include "app/window/window_style.h"
#include "journal/event_log.h"

namespace kalvix {

// duration_cast truncates to whole milliseconds, so points and axis bounds are on the same
// millisecond scale.
qreal ChartTime(DateTime moment) {
  return static_cast<qreal>(
      std::chrono::duration_cast<std::chrono::milliseconds>(ToTimePoint(moment).time_since_epoch())
          .count());
}

TrendChart::TrendChart(DbConnection& user, QWidget* parent)
    // The chart given here, not set later: a view made without one makes its own, which
    // setChart would leave to the caller to delete.
    : QChartView(new QChart, parent),
      series_(new QLineSeries),
      timeAxis_(new QDateTimeAxis),
      valueAxis_(new QValueAxis),
      reader_(user, [this] {
        // On the reader's thread: only a queued call, which Qt drops if the chart is gone.
        QMetaObject::invokeMethod(this, &TrendChart::TakeHistory, Qt::QueuedConnection);
      }) {
  setObjectName("ChartTrend");
  QChart* chart = this->chart();
  chart->legend()->hide();
  chart->setMargins(QMargins(2, 2, 2, 2));
  chart->setBackgroundRoundness(0);
  QFont font = WindowFont();
  font.setPixelSize(10);
  chart->setTitleFont(font);
  chart->addSeries(series_);
  timeAxis_->setFormat("hh:mm");
  timeAxis_->setTickCount(7);  // every 10 minutes over the hour
  timeAxis_->setLabelsFont(font);
  valueAxis_->setLabelsFont(font);
  valueAxis_->setLabelFormat("%.6g");
  chart->addAxis(timeAxis_, Qt::AlignBottom);
  chart->addAxis(valueAxis_, Qt::AlignLeft);
  series_->attachAxis(timeAxis_);
  series_->attachAxis(valueAxis_);
  QPen pen(QColor(0x1f, 0x5f, 0xa8));
  pen.setWidthF(1.5);
  series_->setPen(pen);
  setRenderHint(QPainter::Antialiasing);
  Redraw();
}

// Stopping in the body ends the reader while every member and the view are still whole, before any
// of them is destroyed.
TrendChart::~TrendChart() { StopReading(); }

void TrendChart::Select(const std::string& signalName) {
  trend_.Select(signalName);
  // An answer still due for an earlier selection cannot set this flag, because TakeHistory drops
  // answers whose name differs from the current signal.
  historyAnswered_ = false;
  reader_.Request(signalName);
  Redraw();
}

void TrendChart::AddCurrent(DateTime stamp, double value) {
  // Values that arrive before any selection are ignored. The chart is redrawn only when
  // trend_.AddCurrent reports that the point was taken.
  if (!trend_.SignalName().empty() && trend_.AddCurrent(stamp, value)) Redraw();
}

void TrendChart::StopReading() { reader_.Stop(); }

void TrendChart::TakeHistory() {
  std::optional<HistoryTrendReader::Answer> answer = reader_.TakeAnswer();
  // Example: select A, then B, then A's answer arrives; the names differ, so it is dropped and
  // HistoryAnswered stays false until B's answer comes.
  if (!answer || answer->signalName != trend_.SignalName()) return;
  historyAnswered_ = true;
  // A failed read still counts as answered and still goes to SetHistory, so the chart goes on with
  // the cycles.
  if (!answer->status.ok()) {
    PostEvent("*** История сигнала " + answer->signalName +
              " не прочитана: " + answer->status.Describe() + " ***");
  }
  trend_.SetHistory(answer->signalName, std::move(answer->points));
  Redraw();
}

void TrendChart::Redraw() {
  const std::vector<TrendPoint> points = trend_.Series();
  QList<QPointF> list;
  list.reserve(static_cast<qsizetype>(points.size()));
  double low = 0;
  double high = 0;
  for (const TrendPoint& p : points) {
    // The first point seeds both bounds. With no points, low and high stay 0.
    if (list.isEmpty()) low = high = p.value;
    low = std::min(low, p.value);
    high = std::max(high, p.value);
    list.append(QPointF(ChartTime(p.moment), p.value));
  }
  series_->replace(list);
  chart()->setTitle(QString::fromStdString(trend_.SignalName()));
  // The axis ends at the later of now and the last point, so a point stamped ahead of the clock
  // stays in view; it starts kTrendSpan before that end.
  const DateTime end = points.empty() ? Now() : std::max(points.back().moment, Now());
  timeAxis_->setRange(
      QDateTime::fromMSecsSinceEpoch(static_cast<qint64>(ChartTime(end - kTrendSpan))),
      QDateTime::fromMSecsSinceEpoch(static_cast<qint64>(ChartTime(end))));
  // A flat curve still gets a band to sit in.
  const double margin = high > low ? (high - low) * 0.05 : std::max(1.0, std::abs(high) * 0.05);
  // Examples: values 10 to 20 give a margin of 0.5 and a range of 9.5 to 20.5. A flat 200 gives
  // 190 to 210. A flat 0, or no points at all, gives -1 to 1.
  valueAxis_->setRange(low - margin, high + margin);
  valueAxis_->applyNiceNumbers();  // round ticks, as on a recorder's chart paper
}

}  // namespace kalvix
