// The calibration curve beside the grid, offscreen, against a scratch database holding the
// default plant: what its series hold for the points stored, how it follows the grid's edits
// before "Применить", and the mark of the signal's reading from the emulated acquisition.
#include "app/window/calibration_chart.h"

#include <gtest/gtest.h>

#include <QHeaderView>
#include <QLineSeries>
#include <QPushButton>
#include <QScatterSeries>
#include <QTableView>
#include <QValueAxis>
#include <algorithm>
#include <string>

#include "acquisition/control_thread.h"
#include "acquisition/signal_loader.h"
#include "app/display_format.h"
#include "app/window/calibration_page.h"
#include "app/window/window_test_support.h"
#include "plant/calibration.h"

namespace kalvix {
namespace {

using Points = std::vector<std::pair<double, double>>;

Points SeriesPoints(const QXYSeries* series) {
  Points points;
  for (const QPointF& p : series->points()) points.emplace_back(p.x(), p.y());
  return points;
}

// count points on the line value = 2 * raw, raw 0, 1, 2, ...
Points Line(int count) {
  Points points;
  for (int j = 0; j < count; ++j) points.emplace_back(j, 2.0 * j);
  return points;
}

class CalibrationChartTest : public ServiceDbTest {
 protected:
  void StorePoints(const std::string& name, const Points& points) {
    db_.Exec("delete from kalibr where SignalName='" + name + "'");
    if (points.empty()) return;
    std::string values;
    for (const auto& [raw, value] : points) {
      values += std::string(values.empty() ? "" : ", ") + "('" + name + "', " +
                std::to_string(raw) + ", " + std::to_string(value) + ")";
    }
    db_.Exec("insert into kalibr (SignalName, AVal, FVal) values " + values);
  }

  bool ReloadSignals() { return LoadSignalSet(service_->UserConnection(), service_->signals).ok(); }

  // Acquisition on the emulators, the signal's raw reading emulated.
  void StartEmulatedAcquisition(const std::string& name, double raw) {
    service_->control.JumoEmulFlag = true;
    service_->control.V120EmulFlag = true;
    service_->signals.EmulatorValues.SetSlot(service_->signals.SignalIndex(name), raw);
    StartControl(service_->acquisition);
  }

  // Waits (at most a few of the page's refreshes) until the reading's mark is at raw.
  static bool MarkReaches(const CalibrationChart& chart, double raw) {
    return ProcessEventsUntil(
        [&] {
          const Points mark = SeriesPoints(chart.ReadingSeries());
          return mark.size() == 1 && mark[0].first == raw;
        },
        5000);
  }
};

// The stored points, the curve between them and the extrapolation from the left edge of the
// chart to the first point and from the last point to the right edge.
TEST_F(CalibrationChartTest, SeriesHoldTheStoredCurve) {
  struct Case {
    const char* name;
    Points stored;
    Points segments;
    Points below;
    Points above;
  };
  const Case cases[] = {
      {"identity",
       {{0, 0}, {100, 100}},
       {{0, 0}, {100, 100}},
       {{-25, -25}, {0, 0}},
       {{100, 100}, {125, 125}}},
      {"two points",
       {{4, 0}, {20, 100}},
       {{4, 0}, {20, 100}},
       {{0, -25}, {4, 0}},
       {{20, 100}, {24, 125}}},
      {"extrapolation both ends",
       {{0, 0}, {10, 100}, {20, 150}},
       {{0, 0}, {10, 100}, {20, 150}},
       {{-5, -50}, {0, 0}},
       {{20, 150}, {25, 175}}},
      {"equal AVal", {{5, 1}, {5, 9}}, {{5, 1}}, {{3.75, 1}, {5, 1}}, {{5, 1}, {6.25, 1}}},
      {"511 points", Line(511), Line(511), {{-127.5, -255}, {0, 0}}, {{510, 1020}, {637.5, 1275}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    StorePoints("PLS", c.stored);
    CalibrationPage page(*service_);
    ASSERT_NO_FATAL_FAILURE(ShowCalibrations(page, "PLS"));
    const CalibrationChart& chart = *page.ChartCalibr();
    Points points = SeriesPoints(chart.PointSeries());
    std::sort(points.begin(), points.end());
    EXPECT_EQ(points, c.stored);
    EXPECT_EQ(SeriesPoints(chart.SegmentSeries()), c.segments);
    EXPECT_EQ(SeriesPoints(chart.BelowSeries()), c.below);
    EXPECT_EQ(SeriesPoints(chart.AboveSeries()), c.above);
    EXPECT_EQ(chart.BelowSeries()->pen().style(), Qt::DashLine);
    EXPECT_EQ(chart.AboveSeries()->pen().style(), Qt::DashLine);
    EXPECT_EQ(chart.SegmentSeries()->pen().style(), Qt::SolidLine);
    EXPECT_TRUE(SeriesPoints(chart.SuspectSeries()).empty());
    EXPECT_TRUE(SeriesPoints(chart.ReadingSeries()).empty()) << "acquisition is stopped";
    EXPECT_EQ(chart.RawAxis()->min(), c.below.front().first) << "the dashes reach the edge";
    EXPECT_EQ(chart.RawAxis()->max(), c.above.back().first);
  }
}

// The mark follows the emulated reading through the poller into the raw values, at the
// value the running conversion gives it, also beyond the table; it goes when acquisition
// stops.
TEST_F(CalibrationChartTest, ReadingMarkFollowsTheEmulatedValue) {
  CalibrationPage page(*service_);
  ASSERT_NO_FATAL_FAILURE(ShowCalibrations(page, "PLS"));
  const CalibrationChart& chart = *page.ChartCalibr();
  EXPECT_TRUE(SeriesPoints(chart.ReadingSeries()).empty());
  const CalibrationTable& table =
      service_->signals.Signals()[service_->signals.SignalIndex("PLS")].calibration;

  StartEmulatedAcquisition("PLS", 11);
  ASSERT_TRUE(MarkReaches(chart, 11));
  EXPECT_EQ(SeriesPoints(chart.ReadingSeries()), (Points{{11, CalibrateValue(11, &table)}}));
  EXPECT_DOUBLE_EQ(CalibrateValue(11, &table), 1.53625) << "between (8, 1.39) and (12, 1.585)";
  EXPECT_EQ(chart.chart()->title().toStdString(), "11 → " + FormatFixed(1.53625, 3));

  // Beyond the last point (20 mA): the chart widens to the reading along the dashes.
  service_->signals.EmulatorValues.SetSlot(service_->signals.SignalIndex("PLS"), 23);
  ASSERT_TRUE(MarkReaches(chart, 23));
  EXPECT_EQ(SeriesPoints(chart.ReadingSeries()), (Points{{23, CalibrateValue(23, &table)}}));
  EXPECT_GT(chart.RawAxis()->max(), 23);
  EXPECT_EQ(chart.AboveSeries()->points().back().x(), chart.RawAxis()->max());
  EXPECT_GT(chart.ValueAxis()->max(), CalibrateValue(23, &table));

  StopControl(service_->acquisition);
  EXPECT_TRUE(ProcessEventsUntil([&] { return chart.ReadingSeries()->count() == 0; }, 5000));
}

// A point typed or deleted in the grid redraws the curve at once, with its suspect marks;
// the running conversion keeps its table until "Применить".
TEST_F(CalibrationChartTest, GridEditsRedrawBeforeApply) {
  StorePoints("PLS", {{0, 0}, {10, 100}, {20, 1000}, {30, 300}, {40, 400}});
  ASSERT_TRUE(ReloadSignals());
  CalibrationPage page(*service_);
  ASSERT_NO_FATAL_FAILURE(ShowCalibrations(page, "PLS"));
  const CalibrationChart& chart = *page.ChartCalibr();
  DbTableModel& model = *page.ClientDataSetCalibrEdit();
  QTableView* grid = page.DBGridEhKalibr();
  const CalibrationTable& running =
      service_->signals.Signals()[service_->signals.SignalIndex("PLS")].calibration;
  EXPECT_EQ(SeriesPoints(chart.SuspectSeries()), (Points{{20, 1000}})) << "1000 for 200";

  // The typo mended.
  ASSERT_NO_FATAL_FAILURE(TypeInto(grid, model.index(RowOf(model, 0, "20"), 1), "200"));
  EXPECT_TRUE(SeriesPoints(chart.SuspectSeries()).empty());
  EXPECT_EQ(SeriesPoints(chart.SegmentSeries()),
            (Points{{0, 0}, {10, 100}, {20, 200}, {30, 300}, {40, 400}}));

  // A new point counts once it has both values.
  page.findChild<QPushButton*>("ButAddRecord")->click();
  const int added = grid->currentIndex().row();
  ASSERT_NO_FATAL_FAILURE(TypeInto(grid, model.index(added, 0), "50"));
  EXPECT_EQ(chart.PointSeries()->count(), 5) << "no point without its physical value";
  ASSERT_NO_FATAL_FAILURE(TypeInto(grid, model.index(added, 1), "5"));
  EXPECT_EQ(chart.PointSeries()->count(), 6);
  EXPECT_EQ(SeriesPoints(chart.SegmentSeries()).back(), std::make_pair(50.0, 5.0));
  EXPECT_EQ(SeriesPoints(chart.SuspectSeries()), (Points{{50, 5}})) << "falls where all rise";

  // Deleted again.
  grid->setCurrentIndex(model.index(RowOf(model, 0, "50"), 0));
  page.findChild<QPushButton*>("ButDelRecord")->click();
  EXPECT_EQ(chart.PointSeries()->count(), 5);
  EXPECT_EQ(SeriesPoints(chart.SegmentSeries()).back(), std::make_pair(40.0, 400.0));
  EXPECT_TRUE(SeriesPoints(chart.SuspectSeries()).empty());

  EXPECT_DOUBLE_EQ(CalibrateValue(20, &running), 1000) << "until \"Применить\"";
}

// The designed controls keep their places at the page's size in the window; the chart takes
// the room right of the grid, which still shows both its columns whole.
TEST_F(CalibrationChartTest, ChartUsesTheRoomBesideTheGrid) {
  CalibrationPage page(*service_);
  page.resize(665, 420);
  ASSERT_NO_FATAL_FAILURE(ShowCalibrations(page, "PLS"));
  QApplication::processEvents();
  QTableView* grid = page.DBGridEhKalibr();
  const QRect gridRect(grid->mapTo(&page, QPoint(0, 0)), grid->size());
  const QRect chartRect(page.ChartCalibr()->mapTo(&page, QPoint(0, 0)), page.ChartCalibr()->size());
  EXPECT_GE(grid->viewport()->width(), grid->horizontalHeader()->length())
      << "both columns in view";
  EXPECT_LT(gridRect.left(), 10);
  EXPECT_GE(chartRect.left(), gridRect.right());
  EXPECT_GT(chartRect.width(), 250);
  EXPECT_EQ(chartRect.top(), gridRect.top());

  const auto rectOf = [&](const char* name) {
    auto* w = page.findChild<QWidget*>(name);
    return QRect(w->mapTo(&page, QPoint(0, 0)), w->size());
  };
  const QRect combo = rectOf("ComboBoxSignalName");
  EXPECT_LT(combo.bottom(), gridRect.top()) << "the name above the grid";
  const QRect add = rectOf("ButAddRecord");
  const QRect del = rectOf("ButDelRecord");
  const QRect save = rectOf("ButSave");
  for (const QRect& button : {add, del, save}) {
    EXPECT_GT(button.top(), gridRect.bottom()) << "the buttons below the grid";
    EXPECT_TRUE(page.rect().contains(button));
  }
  EXPECT_LT(add.right(), del.left());
  EXPECT_GT(save.left(), page.width() / 2) << "\"Применить\" at the right";
}

}  // namespace
}  // namespace kalvix
