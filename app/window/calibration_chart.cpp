/*
 * Draws a CalibrationCurve in a Qt chart view. The constructor builds every series and both axes
 * once. SetCurve fills the series that depend only on the points and keeps their value extent in
 * curveLow_ and curveHigh_. Both it and SetReading end in Redraw, which recomputes the raw range,
 * the extrapolations, both axis ranges, the reading's mark and guide, and the title.
 */
#include "app/window/calibration_chart.h"

#include <QChart>
#include <QLineSeries>
#include <QScatterSeries>
#include <QValueAxis>
#include <algorithm>
#include <cmath>

#include "app/display_format.h"
#include "app/window/chart_style.h"

namespace kalvix {
namespace {

// The vertices a series can draw: a value the conversion could not give (NaN) is left out.
QList<QPointF> Drawable(const std::vector<CurvePoint>& points) {
  QList<QPointF> list;
  list.reserve(static_cast<qsizetype>(points.size()));
  for (const CurvePoint& p : points) {
    if (std::isfinite(p.raw) && std::isfinite(p.value)) list.append({p.raw, p.value});
  }
  return list;
}

// Only y values are widened here; the raw axis takes its range from RawRange.
void Widen(const QList<QPointF>& points, double& low, double& high) {
  for (const QPointF& p : points) {
    low = std::min(low, p.y());
    high = std::max(high, p.y());
  }
}

QScatterSeries* Dots(const QColor& colour, QScatterSeries::MarkerShape shape, double size) {
  auto* series = new QScatterSeries;
  series->setMarkerShape(shape);
  series->setMarkerSize(size);
  series->setColor(colour);
  series->setBorderColor(colour);
  return series;
}

QLineSeries* Line(const QPen& pen) {
  auto* series = new QLineSeries;
  series->setPen(pen);
  return series;
}

QChart* StyledChart() {
  auto* chart = new QChart;
  ApplyChartStyle(chart);
  return chart;
}

}  // namespace

// The view owns the chart given to its constructor, and the chart its series and axes. (A
// chart set later with setChart would leave the view's default one unowned.)
CalibrationChart::CalibrationChart(QWidget* parent) : QChartView(StyledChart(), parent) {
  setObjectName("ChartCalibr");
  setRenderHint(QPainter::Antialiasing);
  QChart* chart = this->chart();

  segments_ = Line(CurvePen());
  below_ = Line(ExtrapolatedPen());
  above_ = Line(ExtrapolatedPen());
  guide_ = Line(GuidePen(kGreen));
  points_ = Dots(kNavy, QScatterSeries::MarkerShapeCircle, 7);
  // A ring around the point, drawn over it, so the point itself stays visible.
  suspects_ = Dots(kRed, QScatterSeries::MarkerShapeCircle, 15);
  // A transparent fill leaves only the red ring drawn.
  suspects_->setColor(Qt::transparent);
  QPen ring(kRed, 2);
  suspects_->setPen(ring);
  readingMark_ = Dots(kGreen, QScatterSeries::MarkerShapeRectangle, 10);

  rawAxis_ = new QValueAxis;
  valueAxis_ = new QValueAxis;
  ApplyAxisStyle(rawAxis_);
  ApplyAxisStyle(valueAxis_);
  chart->addAxis(rawAxis_, Qt::AlignBottom);
  chart->addAxis(valueAxis_, Qt::AlignLeft);
  // In drawing order: lines under the dots, the mark on top.
  for (QXYSeries* series : std::initializer_list<QXYSeries*>{segments_, below_, above_, guide_,
                                                             points_, suspects_, readingMark_}) {
    chart->addSeries(series);
    series->attachAxis(rawAxis_);
    series->attachAxis(valueAxis_);
  }
  // Run with no points and no reading, the value extent is 0..0. The room is then max(1, 0) = 1,
  // so the value axis starts at -1..1.
  Redraw();
}

void CalibrationChart::SetCurve(CalibrationCurve curve) {
  curve_ = std::move(curve);
  const QList<QPointF> points = Drawable(curve_.Points());
  const QList<QPointF> segments = Drawable(curve_.Segments());
  QList<QPointF> suspects;
  // Suspects are grid indexes and are drawn at the typed value, where the ring circles the dot.
  for (size_t i : curve_.Suspects()) {
    const CurvePoint& p = curve_.Points()[i];
    suspects.append({p.raw, p.value});
  }
  points_->replace(points);
  segments_->replace(segments);
  suspects_->replace(suspects);
  // Starting inverted, an empty curve leaves low above high, which Redraw treats as nothing to
  // draw.
  curveLow_ = HUGE_VAL;
  curveHigh_ = -HUGE_VAL;
  Widen(points, curveLow_, curveHigh_);
  Widen(segments, curveLow_, curveHigh_);
  Redraw();
}

void CalibrationChart::SetReading(double raw) {
  // NaN never equals itself, so a repeated NaN needs its own test to be ignored.
  if (raw == reading_ || (std::isnan(raw) && std::isnan(reading_))) return;
  reading_ = raw;
  Redraw();
}

void CalibrationChart::Redraw() {
  // Without points no mark is drawn, even for a finite reading.
  const bool marked = std::isfinite(reading_) && !curve_.Points().empty();
  const RawRange range = curve_.Range(marked ? reading_ : std::nan(""));
  const QList<QPointF> below = Drawable(curve_.Below(range));
  const QList<QPointF> above = Drawable(curve_.Above(range));
  below_->replace(below);
  above_->replace(above);

  double low = curveLow_;
  double high = curveHigh_;
  Widen(below, low, high);
  Widen(above, low, high);
  const double value = marked ? curve_.Convert(reading_) : std::nan("");
  const bool onCurve = std::isfinite(value);
  if (onCurve) Widen({{reading_, value}}, low, high);
  // The negated comparison also catches NaN bounds.
  if (!(low <= high)) {  // nothing to draw
    low = 0;
    high = 1;
  }
  // Values 0..100 get 5 either side, giving -5..105. A single level value of 1 gets max(1, 0.05) =
  // 1, giving 0..2.
  const double room = high > low ? (high - low) / 20 : std::max(1.0, std::abs(low) / 20);
  low -= room;
  high += room;
  SetAxisRange(rawAxis_, range.low, range.high);
  SetAxisRange(valueAxis_, low, high);

  if (onCurve) {
    readingMark_->replace(QList<QPointF>{{reading_, value}});
    // A vertical line from the bottom of the value axis up to the mark, then a horizontal one to
    // the left edge of the raw range.
    guide_->replace(QList<QPointF>{{reading_, low}, {reading_, value}, {range.low, value}});
    chart()->setTitle(
        QString::fromStdString(FormatFixed(reading_, 3) + " → " + FormatFixed(value, 3)));
  } else {
    readingMark_->clear();
    guide_->clear();
    chart()->setTitle(QString());
  }
}

}  // namespace kalvix
