#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <string>
#include <vector>

#include "persistence/history_trend.h"
#include "persistence/sql_literal.h"
#include "testing/test_database.h"
#include "testing/wait_for.h"

namespace kalvix {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

constexpr DateTime kMinute = 60 / kSecondsPerDay;

// The reader on a user connection of its own; the fixture's work connection plays the other
// session that holds pu_data locked.
class HistoryTrendReaderTest : public DbTest {
 protected:
  void SetUp() override {
    DbTest::SetUp();
    if (HasFatalFailure()) return;
    user_.SetParams(db_.Params());
    ASSERT_TRUE(user_.Connect().ok());
    userSession_ = user_.SessionId();
  }
  void TearDown() override {
    reader_.Stop();
    work_.Execute("unlock tables");
    user_.Disconnect();
    DbTest::TearDown();
  }

  // Minute rows at minuteStart - k minutes for k in `ago` (negative: after it), with PLS = k
  // and Y_VODA = -k; k = 0 leaves both NULL.
  void Seed(DateTime minuteStart, int from, int to) {
    for (int k = from; k <= to; ++k) {
      const std::string moment =
          SqlString(FormatDateTime("yyyy-mm-dd hh:nn:ss", minuteStart - k * kMinute));
      const std::string pls = k == 0 ? "NULL" : std::to_string(k);
      const std::string voda = k == 0 ? "NULL" : std::to_string(-k);
      db_.Exec("insert into pu_data (RecMoment, PLS, Y_VODA) values (" + moment + ", " + pls +
               ", " + voda + ")");
    }
  }
  void LockHistory() { ASSERT_TRUE(work_.Execute("lock tables pu_data write").ok()); }
  // The reader's query waits for the lock held by the work connection.
  bool QueryWaitsForLock() {
    return WaitFor([&] { return WaitsForTableLock(db_, userSession_); }, 5000ms, 10ms);
  }
  std::optional<HistoryTrendReader::Answer> AwaitAnswer() {
    std::optional<HistoryTrendReader::Answer> answer;
    WaitFor([&] { return (answer = reader_.TakeAnswer()).has_value(); }, 10000ms, 5ms);
    return answer;
  }

  DbConnection user_;
  unsigned long userSession_ = 0;
  std::atomic<int> answered_{0};
  HistoryTrendReader reader_{user_, [this] { ++answered_; }};
};

TEST(HistoryTrendQueryTest, NamesTheSignalsColumnAndTheHour) {
  const DateTime now = EncodeDateTime({2026, 12, 12, 12, 45, 30, 0});
  EXPECT_EQ(HistoryTrendQuery("Y_VODA", now),
            "select RecMoment, `Y_VODA` from pu_data where RecMoment >= '2026-12-12 11:45:30'"
            " and RecMoment <= '2026-12-12 12:45:30' order by RecMoment");
}

// Rows before the hour, after `now` and with a NULL value stay out; each signal reads its own
// column.
TEST_F(HistoryTrendReaderTest, ReadsTheSignalsRowsOfTheLastHour) {
  const DateTime minuteStart = EncodeDateTime({2026, 12, 12, 12, 45, 0, 0});
  const DateTime now = minuteStart + 30 / kSecondsPerDay;
  Seed(minuteStart, -2, 90);
  struct Case {
    const char* signal;
    double sign;
  };
  for (const Case& c : {Case{"PLS", 1}, Case{"Y_VODA", -1}}) {
    SCOPED_TRACE(c.signal);
    const uint64_t request = reader_.Request(c.signal, now);
    const auto answer = AwaitAnswer();
    ASSERT_TRUE(answer.has_value());
    EXPECT_EQ(answer->request, request);
    EXPECT_EQ(answer->signalName, c.signal);
    ASSERT_TRUE(answer->status.ok()) << answer->status.Describe();
    std::vector<TrendPoint> expected;
    for (int k = 59; k >= 1; --k) expected.push_back({minuteStart - k * kMinute, c.sign * k});
    ASSERT_EQ(answer->points.size(), expected.size());
    for (size_t i = 0; i < expected.size(); ++i) {
      EXPECT_NEAR(answer->points[i].moment, expected[i].moment, 0.5 / kSecondsPerDay) << i;
      EXPECT_EQ(answer->points[i].value, expected[i].value) << i;
    }
  }
}

TEST_F(HistoryTrendReaderTest, SignalWithoutColumnAnswersWithTheServersError) {
  reader_.Request("NO_SUCH", Now());
  const auto answer = AwaitAnswer();
  ASSERT_TRUE(answer.has_value());
  EXPECT_EQ(answer->status.kind, DbErrorKind::kRejected);
  EXPECT_TRUE(answer->points.empty());
  EXPECT_TRUE(user_.Connected());
}

TEST_F(HistoryTrendReaderTest, NoSessionAnswersAtOnceWithoutOpeningOne) {
  user_.Disconnect();
  user_.Want();  // wanted, but the reader leaves the reopening to the connection's owner
  reader_.Request("PLS", Now());
  const auto answer = AwaitAnswer();
  ASSERT_TRUE(answer.has_value());
  EXPECT_EQ(answer->status.kind, DbErrorKind::kNotConnected);
  EXPECT_FALSE(user_.Connected());
}

// While the first query waits for the lock, two more requests come: the second is dropped
// unrun, the first's answer thrown away; only the newest is answered.
TEST_F(HistoryTrendReaderTest, NewestRequestSupersedesOlderOnes) {
  Seed(Now(), 1, 3);
  LockHistory();
  reader_.Request("PLS", Now());
  ASSERT_TRUE(QueryWaitsForLock());
  reader_.Request("Y_VODA", Now());
  const uint64_t newest = reader_.Request("Q_SUSP", Now());
  EXPECT_FALSE(reader_.TakeAnswer().has_value());
  ASSERT_TRUE(work_.Execute("unlock tables").ok());
  const auto answer = AwaitAnswer();
  ASSERT_TRUE(answer.has_value());
  EXPECT_EQ(answer->request, newest);
  EXPECT_EQ(answer->signalName, "Q_SUSP");
  reader_.Stop();
  EXPECT_EQ(answered_.load(), 1);
}

// Stopping while the query waits on the server ends it at once, not at the connection's read
// time-out; no answer follows and the cut-off session is closed.
TEST_F(HistoryTrendReaderTest, StopCutsAWaitingQueryShort) {
  LockHistory();
  reader_.Request("PLS", Now());
  ASSERT_TRUE(QueryWaitsForLock());
  const auto started = Clock::now();
  reader_.Stop();
  EXPECT_LT(Clock::now() - started, std::chrono::seconds(DbConnection::kReadTimeoutSeconds) / 3);
  EXPECT_EQ(answered_.load(), 0);
  EXPECT_FALSE(reader_.TakeAnswer().has_value());
  EXPECT_FALSE(user_.Connected());
  EXPECT_EQ(reader_.Request("PLS", Now()), 0u);  // a stopped reader takes no more requests
}

}  // namespace
}  // namespace kalvix
