// HistoryTrendReader: a signal's last hour from the minute history (pu_data, one row a minute,
// the signal's column named as the signal), read on a thread of its own over the user
// connection, so the window asks and goes on while the server answers.
//
// The reader holds the user connection's lock only while its one query runs, as every user
// of that connection does. It never opens a session itself: without one the request is
// answered with an error at once, and whoever owns the connection reopens it. A newer request
// supersedes an older one: an older request not yet started is dropped, and the answer to one
// already running is thrown away. Stop() cuts a running query short through the thread's
// server-wait interrupt (server_wait.h), which closes the user session as any cut-off call
// does; the next caller of the connection opens a new one.
//
// Threads: Request, TakeAnswer and Stop on one owning thread (the window's); the answered
// callback runs on the reader thread with no lock held and must only hand a wakeup on.
#ifndef KALVIX_PERSISTENCE_HISTORY_TREND_H_
#define KALVIX_PERSISTENCE_HISTORY_TREND_H_

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "persistence/db_connection.h"
#include "plant/thread_flags.h"
#include "util/date_time.h"

namespace kalvix {

struct TrendPoint {
  DateTime moment = 0;
  double value = 0;
  friend bool operator==(const TrendPoint&, const TrendPoint&) = default;
};

// The span of history a trend shows: one hour, as a date-time difference.
inline constexpr DateTime kTrendSpan = 1.0 / 24.0;

// "select RecMoment, `G2` from pu_data where RecMoment >= '2026-12-12 11:45:00' and
// RecMoment <= '2026-12-12 12:45:00' order by RecMoment": the rows of the hour up to `now`.
std::string HistoryTrendQuery(const std::string& signalName, DateTime now);

// The points of such a query's rows; rows whose value is NULL are left out.
std::vector<TrendPoint> HistoryTrendPoints(const DbResult& rows);

class HistoryTrendReader {
 public:
  struct Answer {
    uint64_t request = 0;  // as Request returned it
    std::string signalName;
    DbStatus status;                 // ok, or why there are no points
    std::vector<TrendPoint> points;  // in time order
  };

  // user must outlive the reader.
  HistoryTrendReader(DbConnection& user, std::function<void()> answered);
  ~HistoryTrendReader();  // Stop()
  HistoryTrendReader(const HistoryTrendReader&) = delete;
  HistoryTrendReader& operator=(const HistoryTrendReader&) = delete;

  // Asks for signalName's hour up to now and returns at once with the request's number.
  // Starts the thread at the first request. Ignored after Stop().
  uint64_t Request(const std::string& signalName, DateTime now = Now());

  // The answer to the newest request, once, when it has come.
  std::optional<Answer> TakeAnswer();

  // Ends the thread: a query under way is cut short, no answer follows. Returns once the
  // thread has ended.
  void Stop();

 private:
  struct Pending {
    uint64_t request = 0;
    std::string signalName;
    DateTime now = 0;
  };

  void Run();
  Answer Read(const Pending& pending);

  DbConnection& user_;
  const std::function<void()> answered_;

  std::mutex mutex_;
  std::condition_variable wake_;
  std::optional<Pending> pending_;  // guarded by mutex_; the newest request not yet started
  std::optional<Answer> answer_;    // guarded by mutex_
  uint64_t newest_ = 0;             // guarded by mutex_; the number of the newest request
  bool stopping_ = false;           // guarded by mutex_
  StopSignal stopQuery_;            // ends the reader's waits on the server
  std::thread thread_;              // owning thread only
};

}  // namespace kalvix

#endif  // KALVIX_PERSISTENCE_HISTORY_TREND_H_
