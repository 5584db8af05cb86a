#include "app/window/chart_style.h"

#include <QChart>
#include <QValueAxis>

namespace kalvix {
namespace {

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

}  // namespace kalvix
