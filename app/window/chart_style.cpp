#include "app/window/chart_style.h"

#include <QChart>
#include <QValueAxis>
#include <cmath>

namespace kalvix {
namespace {

// The round step that cuts span into at most ten parts.
double RoundStep(double span) {
  const double rough = span / 10;
  const double power = std::pow(10.0, std::floor(std::log10(rough)));
  for (double factor : {1.0, 2.0, 5.0}) {
    if (factor * power >= rough) return factor * power;
  }
  return 10 * power;
}

QFont ChartFont() {
  QFont font = WindowFont();
  font.setPixelSize(11);
  return font;
}

}  // namespace

QPen CurvePen() { return QPen(kNavy, 2); }

QPen ExtrapolatedPen() {
  QPen pen(kNavy, 2);
  pen.setStyle(Qt::DashLine);
  return pen;
}

QPen GuidePen(const QColor& colour) {
  QPen pen(colour, 1);
  pen.setStyle(Qt::DotLine);
  return pen;
}

void ApplyChartStyle(QChart* chart) {
  chart->legend()->hide();
  chart->setTitleFont(ChartFont());
  chart->setTitleBrush(kNavy);
  chart->setBackgroundRoundness(0);
  chart->setMargins(QMargins(2, 2, 2, 2));
}

void ApplyAxisStyle(QValueAxis* axis) {
  axis->setLabelsFont(ChartFont());
  axis->setLabelsBrush(kNavy);
  axis->setLabelFormat("%.4g");
}

void SetAxisRange(QValueAxis* axis, double low, double high) {
  // Fixed ticks while the range changes: the old interval over a much wider new range would
  // lay out thousands of ticks first.
  axis->setTickType(QValueAxis::TicksFixed);
  axis->setRange(low, high);
  const double span = high - low;
  if (!(span > 0) || !std::isfinite(span)) return;
  axis->setTickAnchor(0);
  axis->setTickInterval(RoundStep(span));
  axis->setTickType(QValueAxis::TicksDynamic);
}

}  // namespace kalvix
