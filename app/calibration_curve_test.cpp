/*
 * Tests CalibrationCurve through tables of cases. Each drawing case checks that the points come
 * back as given and checks the range with no reading, the segments, both extrapolations over that
 * range, and sample conversions. One test widens the range around a reading. Another checks which
 * points Suspects() picks, including shadowed points and grid-order indexes.
 */
#include "app/calibration_curve.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <ostream>

namespace kalvix {

// Lets gtest print a CurvePoint in failure messages; it is found beside the type in its namespace.
void PrintTo(const CurvePoint& p, std::ostream* os) {
  *os << "(" << p.raw << ", " << p.value << ")";
}

namespace {

using Points = std::vector<CurvePoint>;

// raw 0, 1, 2, ... with these values.
Points AtUnitSteps(std::initializer_list<double> values) {
  Points points;
  // The raw value is the count before the push, so raws run 0, 1, 2 and so on.
  for (double v : values) points.push_back({static_cast<double>(points.size()), v});
  return points;
}

// count points on the line value = 2 * raw, raw 0, 1, 2, ...
Points Line(int count) {
  Points points;
  for (int j = 0; j < count; ++j) points.push_back({double(j), 2.0 * j});
  return points;
}

struct DrawingCase {
  const char* name;
  Points points;  // in grid order
  // Expected from Range() with no reading; below and above are the extrapolations over this range.
  RawRange range;
  Points segments;
  Points below;
  Points above;
  std::vector<std::pair<double, double>> conversions;  // raw -> value
};

TEST(CalibrationCurveTest, DrawsPointsSegmentsAndBothExtrapolations) {
  Points line511 = Line(511);
  // A 512th point is never loaded: the curve ends at the 511th and goes on along its line.
  Points line512 = Line(511);
  // This point's raw value comes 512th in sorted order, past the loaded limit. Conversion at 511
  // therefore follows the line to 1022, not -5000.
  line512.push_back({511, -5000});
  // For "two points" the span 4..20 gives a margin of 4, so the range is 0..24. The slope is
  // 100/16 = 6.25, so below starts at 0 - 4 × 6.25 = -25. For "equal AVal inside", 12 lies on the
  // segment (10,100)–(20,300), giving 140.
  const DrawingCase cases[] = {
      {"identity",
       {{0, 0}, {100, 100}},
       {-25, 125},
       {{0, 0}, {100, 100}},
       {{-25, -25}, {0, 0}},
       {{100, 100}, {125, 125}},
       {{37.5, 37.5}, {-10, -10}, {250, 250}}},
      {"two points",
       {{4, 0}, {20, 100}},
       {0, 24},
       {{4, 0}, {20, 100}},
       {{0, -25}, {4, 0}},
       {{20, 100}, {24, 125}},
       {{12, 50}}},
      {"extrapolation both ends",
       {{0, 0}, {10, 100}, {20, 150}},
       {-5, 25},
       {{0, 0}, {10, 100}, {20, 150}},
       {{-5, -50}, {0, 0}},
       {{20, 150}, {25, 175}},
       {{10, 100}, {15, 125}, {25, 175}, {-5, -50}}},
      {"equal AVal only: level",
       {{5, 1}, {5, 9}},
       {3.75, 6.25},
       {{5, 1}},
       {{3.75, 1}, {5, 1}},
       {{5, 1}, {6.25, 1}},
       {{7, 1}, {3, 1}}},
      {"equal AVal inside: the first wins",
       {{0, 0}, {10, 100}, {10, 200}, {20, 300}},
       {-5, 25},
       {{0, 0}, {10, 100}, {20, 300}},
       {{-5, -50}, {0, 0}},
       {{20, 300}, {25, 400}},
       {{10, 100}, {12, 140}}},
      {"equal AVal typed later: still after the loaded one",
       {{0, 0}, {10, 100}, {20, 300}, {10, 200}},
       {-5, 25},
       {{0, 0}, {10, 100}, {20, 300}},
       {{-5, -50}, {0, 0}},
       {{20, 300}, {25, 400}},
       {{10, 100}}},
      {"one point", {{3, 7}}, {2, 4}, {{3, 7}}, {{2, 7}, {3, 7}}, {{3, 7}, {4, 7}}, {{-100, 7}}},
      {"no points", {}, {0, 1}, {}, {}, {}, {{5, 0}}},
      {"a point typed below the others",
       {{10, 100}, {20, 200}, {0, 0}},
       {-5, 25},
       {{0, 0}, {10, 100}, {20, 200}},
       {{-5, -50}, {0, 0}},
       {{20, 200}, {25, 250}},
       {{5, 50}}},
      {"511 points",
       line511,
       {-127.5, 637.5},
       line511,
       {{-127.5, -255}, {0, 0}},
       {{510, 1020}, {637.5, 1275}},
       {{300.5, 601}}},
      {"512 points: the last is not loaded",
       line512,
       {-127.5, 637.5},
       line511,
       {{-127.5, -255}, {0, 0}},
       {{510, 1020}, {637.5, 1275}},
       {{511, 1022}}},
  };
  for (const DrawingCase& c : cases) {
    SCOPED_TRACE(c.name);
    // Constructed from the case's points in grid order, so sorting and truncation happen inside
    // the curve.
    const CalibrationCurve curve(c.points);
    EXPECT_EQ(curve.Points(), c.points);
    EXPECT_EQ(curve.Range(), c.range);
    EXPECT_EQ(curve.Segments(), c.segments);
    EXPECT_EQ(curve.Below(curve.Range()), c.below);
    EXPECT_EQ(curve.Above(curve.Range()), c.above);
    for (const auto& [raw, value] : c.conversions) {
      // A tolerance comparison, since interpolated values need not come out exactly.
      EXPECT_DOUBLE_EQ(curve.Convert(raw), value) << "raw " << raw;
    }
  }
}

// The drawing follows a reading outside the table, so its marker sits on a drawn line.
TEST(CalibrationCurveTest, RangeTakesInTheReading) {
  const CalibrationCurve curve({{0, 0}, {100, 100}});
  const double nan = std::numeric_limits<double>::quiet_NaN();
  EXPECT_EQ(curve.Range(50), (RawRange{-25, 125}));
  EXPECT_EQ(curve.Range(nan), (RawRange{-25, 125}));
  // The range before the reading is -25..125, so the room is 150 / 20 = 7.5 and the high end is
  // 307.5.
  EXPECT_EQ(curve.Range(300), (RawRange{-25, 307.5}));
  EXPECT_EQ(curve.Range(-200), (RawRange{-207.5, 125}));
  EXPECT_EQ(curve.Above(curve.Range(300)), (Points{{100, 100}, {307.5, 307.5}}));
  // The range ends exactly at the last raw value, and only a strictly greater end is extrapolated.
  EXPECT_TRUE(curve.Above(RawRange{-25, 100}).empty()) << "the range ends at the last point";
  // With no points the range is {0, 1}, the room is 0.05, and a reading of 10 ends it at 10.05.
  EXPECT_EQ(CalibrationCurve().Range(10), (RawRange{0, 10.05}));
  EXPECT_TRUE(std::isnan(curve.Convert(nan))) << "no value for no reading";
}

TEST(CalibrationCurveTest, MarksPointsWhereTheCurveTurnsAgainstItsNeighbours) {
  struct Case {
    const char* name;
    Points points;  // in grid order
    std::vector<size_t> suspects;
  };
  // In "too low", the segments rise, fall, rise, rise, so the trend is up. Point 1 sits between 0
  // and 10 but is followed by a fall, and point 2 follows that fall, so both are marked. In
  // "indexes are the grid's", the raw-sorted values are 0, 1000, 20, 30, and the suspect at raw 10
  // is reported as grid index 2.
  const Case cases[] = {
      {"1000 for 100 inside", AtUnitSteps({0, 10, 20, 1000, 40, 50}), {3}},
      {"typo at the first point", AtUnitSteps({1000, 10, 20, 30}), {0}},
      {"typo at the last point", AtUnitSteps({0, 10, 20, 2}), {3}},
      {"falling table with a typo", AtUnitSteps({100, 80, 60, 600, 20}), {3}},
      // Either point may be the wrong one: both ends of the falling segment are shown.
      {"too low, either neighbour could be wrong", AtUnitSteps({0, 50, 10, 150, 200}), {1, 2}},
      {"rising with a level stretch", AtUnitSteps({0, 10, 10, 20}), {}},
      {"falling", AtUnitSteps({100, 50, 0}), {}},
      {"level", AtUnitSteps({5, 5, 5}), {}},
      {"two points against each other", AtUnitSteps({10, 0}), {}},
      {"a point the conversion never uses is not judged",
       {{0, 0}, {10, 100}, {10, -500}, {20, 200}},
       {}},
      {"indexes are the grid's", {{0, 0}, {20, 20}, {10, 1000}, {30, 30}}, {2}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh curve per case, so no state carries over between cases.
    EXPECT_EQ(CalibrationCurve(c.points).Suspects(), c.suspects);
  }
}

}  // namespace
}  // namespace kalvix
