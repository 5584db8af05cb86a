// CalibrationChart: one signal's conversion drawn beside the calibration grid. The points as
// dots, the curve between them solid, the extrapolation beyond the first and last point
// dashed, the suspect points ringed in red, and the signal's current raw reading with its
// converted value as a green square on the curve, with dotted guides to the axes and both
// numbers in the title.
//
// Window thread only. It draws what it is given and reads nothing itself: the page hands it
// the grid's points and, once a second, the reading.
#ifndef KALVIX_APP_WINDOW_CALIBRATION_CHART_H_
#define KALVIX_APP_WINDOW_CALIBRATION_CHART_H_

#include <QChartView>
#include <limits>

#include "app/calibration_curve.h"

class QLineSeries;
class QScatterSeries;
class QValueAxis;

namespace kalvix {

class CalibrationChart : public QChartView {
  Q_OBJECT

 public:
  explicit CalibrationChart(QWidget* parent = nullptr);

  // Draws these points' curve; a marked reading moves onto it.
  void SetCurve(CalibrationCurve curve);
  // Marks a raw reading and its converted value; NaN takes the mark away.
  void SetReading(double raw);

  const CalibrationCurve& Curve() const { return curve_; }
  double Reading() const { return reading_; }

  QScatterSeries* PointSeries() const { return points_; }
  QLineSeries* SegmentSeries() const { return segments_; }
  QLineSeries* BelowSeries() const { return below_; }
  QLineSeries* AboveSeries() const { return above_; }
  QScatterSeries* SuspectSeries() const { return suspects_; }
  QScatterSeries* ReadingSeries() const { return readingMark_; }
  QValueAxis* RawAxis() const { return rawAxis_; }
  QValueAxis* ValueAxis() const { return valueAxis_; }

 private:
  // The parts that depend on the reading: the range, the extrapolations, the mark, the axes.
  void Redraw();

  CalibrationCurve curve_;
  double reading_ = std::numeric_limits<double>::quiet_NaN();
  // The values of the curve's points and segments, so that a new reading does not walk them.
  double curveLow_ = 0;
  double curveHigh_ = 0;

  // All owned by the chart.
  QScatterSeries* points_;
  QLineSeries* segments_;
  QLineSeries* below_;
  QLineSeries* above_;
  QScatterSeries* suspects_;
  QLineSeries* guide_;
  QScatterSeries* readingMark_;
  QValueAxis* rawAxis_;
  QValueAxis* valueAxis_;
};

}  // namespace kalvix

#endif  // KALVIX_APP_WINDOW_CALIBRATION_CHART_H_
