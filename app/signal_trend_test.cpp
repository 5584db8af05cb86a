#include "app/signal_trend.h"

#include <gtest/gtest.h>

#include <vector>

namespace kalvix {
namespace {

constexpr DateTime kMinute = 60 / kSecondsPerDay;
constexpr DateTime kSecond = 1 / kSecondsPerDay;
constexpr DateTime kT = 46000;  // some day, midnight

TEST(SignalTrendTest, HistoryThenTheCyclesSinceTheSelection) {
  struct Case {
    const char* name;
    std::vector<TrendPoint> history;
    std::vector<TrendPoint> current;  // added in this order
    std::vector<TrendPoint> expected;
  };
  const std::vector<Case> cases = {
      {"history alone", {{kT, 1}, {kT + kMinute, 2}}, {}, {{kT, 1}, {kT + kMinute, 2}}},
      {"cycles alone", {}, {{kT, 5}, {kT + kSecond, 6}}, {{kT, 5}, {kT + kSecond, 6}}},
      // The current minute's row comes from the same cycles the window saw: it gives way.
      {"history overlapping the cycles",
       {{kT, 1}, {kT + kMinute, 2}},
       {{kT + 30 * kSecond, 7}, {kT + 31 * kSecond, 8}},
       {{kT, 1}, {kT + 30 * kSecond, 7}, {kT + 31 * kSecond, 8}}},
      {"a cycle seen twice, and no cycle yet",
       {},
       {{0, 9}, {kT, 5}, {kT, 5}, {kT - kSecond, 4}, {kT + kSecond, 6}},
       {{kT, 5}, {kT + kSecond, 6}}},
      // Selected for more than an hour: the history has aged out, and so have the oldest
      // cycles.
      {"an hour of cycles",
       {{kT - kMinute, 1}},
       {{kT, 5}, {kT + 2 * kMinute, 6}, {kT + kMinute + kTrendSpan, 7}},
       {{kT + 2 * kMinute, 6}, {kT + kMinute + kTrendSpan, 7}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SignalTrend trend;
    trend.Select("PLS");
    trend.SetHistory("PLS", c.history);
    for (const TrendPoint& p : c.current) trend.AddCurrent(p.moment, p.value);
    EXPECT_EQ(trend.Series(), c.expected);
  }
}

TEST(SignalTrendTest, AnOlderSelectionsHistoryIsIgnored) {
  SignalTrend trend;
  trend.Select("PLS");
  trend.AddCurrent(kT, 5);
  trend.Select("Y_VODA");
  EXPECT_TRUE(trend.Series().empty());
  trend.SetHistory("PLS", {{kT - kMinute, 1}});
  EXPECT_TRUE(trend.Series().empty());
  trend.SetHistory("Y_VODA", {{kT - kMinute, 2}});
  EXPECT_EQ(trend.Series(), (std::vector<TrendPoint>{{kT - kMinute, 2}}));
}

}  // namespace
}  // namespace kalvix
