// The charts' look, shared by the window's curves: the window's face, a size smaller, on
// titles and axes; a plain white plot with thin margins, no legend (the pages are small; each
// series is told apart by its colour and dash).
#ifndef KALVIX_APP_WINDOW_CHART_STYLE_H_
#define KALVIX_APP_WINDOW_CHART_STYLE_H_

#include <QColor>
#include <QPen>

#include "app/window/window_style.h"

class QChart;
class QValueAxis;

namespace kalvix {

// Pens of the curves: what is measured or stored solid navy, what is inferred dashed.
QPen CurvePen();
QPen ExtrapolatedPen();
// A thin dotted line from a marked value to the axes.
QPen GuidePen(const QColor& colour);

void ApplyChartStyle(QChart* chart);
// A value axis in the charts' face, its labels with at most four significant digits.
void ApplyAxisStyle(QValueAxis* axis);
// Shows exactly low to high (a curve drawn to the edge stays at the edge), with ticks at
// round numbers (1, 2 or 5 times a power of ten apart, four to ten of them).
void SetAxisRange(QValueAxis* axis, double low, double high);

}  // namespace kalvix

#endif  // KALVIX_APP_WINDOW_CHART_STYLE_H_
