// The trend on the plant-state page, offscreen, against a scratch database holding the
// default plant: the minute history of the selected signal and the cycles since, and a window
// that goes on serving while the history's query waits on the server.
#include <gtest/gtest.h>

#include <QElapsedTimer>
#include <QTimer>
#include <chrono>
#include <memory>
#include <string>

#include "app/window/form_main.h"
#include "app/window/plant_state_page.h"
#include "app/window/trend_chart.h"
#include "app/window/window_test_support.h"
#include "persistence/sql_literal.h"
#include "testing/test_database.h"

namespace kalvix {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

constexpr DateTime kMinute = 60 / kSecondsPerDay;
constexpr int kGridRowOfSlot0 = 2;

class TrendTest : public ServiceDbTest {
 protected:
  void SetUp() override {
    ServiceDbTest::SetUp();
    if (HasFatalFailure()) return;
    slot_ = service_->signals.SignalIndex("Y_VODA");
    ASSERT_LT(slot_, service_->signals.SignalCount());
    userSession_ = service_->db.user.SessionId();
  }
  void TearDown() override {
    work_.Execute("unlock tables");
    ServiceDbTest::TearDown();
  }

  // Minute rows k = fromAgo..toAgo minutes before newest, with Y_VODA = k and PLS = -k.
  void SeedHistory(DateTime newest, int fromAgo, int toAgo) {
    for (int k = fromAgo; k <= toAgo; ++k) {
      const std::string moment =
          SqlString(FormatDateTime("yyyy-mm-dd hh:nn:00", newest - k * kMinute));
      db_.Exec("insert into pu_data (RecMoment, Y_VODA, PLS) values (" + moment + ", " +
               std::to_string(k) + ", " + std::to_string(-k) + ")");
    }
  }
  std::unique_ptr<PlantStatePage> ShowPage() {
    auto page = std::make_unique<PlantStatePage>(*service_);
    page->resize(665, 420);
    page->show();
    page->Refresh();
    return page;
  }
  static void Select(PlantStatePage& page, int slot) {
    page.StringGridPAF->setCurrentCell(slot + kGridRowOfSlot0, 1);
  }
  // Another session holds pu_data, so the trend's query waits for it.
  void LockHistory() { ASSERT_TRUE(work_.Execute("lock tables pu_data write").ok()); }
  bool UserQueryWaitsForLock() {
    return ProcessEventsUntil([&] { return WaitsForTableLock(db_, userSession_); }, 5000);
  }

  int slot_ = 0;
  unsigned long userSession_ = 0;
};

// The series: the rows of the last hour in time order (rows before it left out), then one
// point per cycle seen since the selection.
TEST_F(TrendTest, SelectedSignalShowsItsLastHourThenItsCycles) {
  const DateTime now = Now();
  // The row an hour back may fall either side of the boundary as the clock runs; leave it out.
  SeedHistory(now, 1, 58);
  SeedHistory(now, 61, 90);
  auto page = ShowPage();
  Select(*page, slot_);
  EXPECT_EQ(page->ChartTrend->SignalName(), "Y_VODA");
  ASSERT_TRUE(ProcessEventsUntil([&] { return page->ChartTrend->HistoryAnswered(); }, 10000));

  const QLineSeries* series = page->ChartTrend->Series();
  ASSERT_EQ(series->count(), 58);
  for (int i = 0; i < 58; ++i) {
    const int k = 58 - i;
    const DateTime minute = EncodeDateTime([&] {
      DateTimeParts parts = DecodeDateTime(now - k * kMinute);
      parts.second = parts.millisecond = 0;
      return parts;
    }());
    EXPECT_EQ(series->at(i).x(), ChartTime(minute)) << i;
    EXPECT_EQ(series->at(i).y(), k) << i;
  }

  ValueSet& values = service_->signals.InstantValues;
  const DateTime cycle = Now();
  values.SetStamp(cycle);
  values.SetSlot(slot_, 42.5);
  page->Refresh();
  page->Refresh();  // the same cycle seen twice adds nothing
  values.SetStamp(cycle + 1 / kSecondsPerDay);
  values.SetSlot(slot_, 43.5);
  page->Refresh();
  ASSERT_EQ(series->count(), 60);
  EXPECT_EQ(series->at(58), QPointF(ChartTime(cycle), 42.5));
  EXPECT_EQ(series->at(59), QPointF(ChartTime(cycle + 1 / kSecondsPerDay), 43.5));
}

// The designed controls keep their places: the grid at the top left, the choice of values to
// its right at the top; the trend lies below them.
TEST_F(TrendTest, TrendTakesTheSpaceBelowTheDesignedControls) {
  auto page = ShowPage();
  const QRect grid = page->StringGridPAF->geometry();
  const QRect chart = page->ChartTrend->geometry();
  EXPECT_LE(grid.left(), 12);
  EXPECT_LE(grid.top(), 12);
  EXPECT_GE(page->RadioButtonLastState->geometry().left(), grid.right());
  EXPECT_LT(page->RadioButtonAvState->geometry().bottom(), chart.top());
  EXPECT_GT(chart.top(), grid.bottom());
  EXPECT_GE(chart.height(), 120);
  EXPECT_GE(chart.width(), grid.width());
}

// While the history's query waits for a lock another session holds, the selection has
// returned and the window's timers keep firing; the curve comes when the lock goes.
TEST_F(TrendTest, SlowHistoryQueryLeavesTheWindowServing) {
  SeedHistory(Now(), 1, 3);
  auto page = ShowPage();
  LockHistory();
  Select(*page, slot_);
  ASSERT_TRUE(UserQueryWaitsForLock());

  int ticks = 0;
  QTimer timer;
  QObject::connect(&timer, &QTimer::timeout, [&] { ++ticks; });
  timer.start(20);
  EXPECT_TRUE(ProcessEventsUntil([&] { return ticks >= 25; }, 10000));
  EXPECT_TRUE(UserQueryWaitsForLock());  // still waiting all that while
  EXPECT_FALSE(page->ChartTrend->HistoryAnswered());

  ASSERT_TRUE(work_.Execute("unlock tables").ok());
  ASSERT_TRUE(ProcessEventsUntil([&] { return page->ChartTrend->HistoryAnswered(); }, 10000));
  EXPECT_EQ(page->ChartTrend->Series()->count(), 3);
}

// Closing the page, or ending the program, while the history's query waits on the server
// returns at once, not at the connection's read time-out.
TEST_F(TrendTest, ClosingWithAQueryUnderWayReturnsPromptly) {
  const auto bound = std::chrono::seconds(DbConnection::kReadTimeoutSeconds) / 3;
  {
    SCOPED_TRACE("the page goes");
    auto page = ShowPage();
    LockHistory();
    Select(*page, slot_);
    ASSERT_TRUE(UserQueryWaitsForLock());
    const auto started = Clock::now();
    page.reset();
    EXPECT_LT(Clock::now() - started, bound);
    ASSERT_TRUE(work_.Execute("unlock tables").ok());
  }
  {
    SCOPED_TRACE("the program ends");
    TFormMain window(*service_, QuickLoadConfigTiming());
    window.show();
    ASSERT_TRUE(ProcessEventsUntil([&] { return service_->startup.StartupTick >= 10; }, 15000));
    ASSERT_TRUE(service_->db.user.Connected());
    userSession_ = service_->db.user.SessionId();
    LockHistory();
    Select(*window.TabSheetPU_state, slot_);
    ASSERT_TRUE(UserQueryWaitsForLock());
    const auto started = Clock::now();
    window.RequestEnd();
    EXPECT_TRUE(window.Ended());
    EXPECT_LT(Clock::now() - started, bound);
  }
}

}  // namespace
}  // namespace kalvix
