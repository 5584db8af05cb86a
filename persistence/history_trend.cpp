/*
 * Builds the SQL for one signal's last hour of minute history, turns its rows into time-ordered
 * points, and runs that query on a reader thread of its own. Request keeps only the newest request
 * under the mutex and wakes the thread. Run takes that request, reads without holding the lock,
 * and publishes the answer only if no newer request came meanwhile; TakeAnswer hands each answer
 * out once. Stop marks stopping, drops the pending request, raises stopQuery_ and joins.
 */
#include "persistence/history_trend.h"

#include <utility>

#include "persistence/server_wait.h"
#include "persistence/sql_literal.h"
#include "util/thread_name.h"

namespace kalvix {
namespace {

constexpr const char* kThreadNameTrend = "kalvix-trend";

std::string MomentLiteral(DateTime moment) {
  return SqlString(FormatDateTime("yyyy-mm-dd hh:nn:ss", moment));
}

}  // namespace

std::string HistoryTrendQuery(const std::string& signalName, DateTime now) {
  // Both bounds are inclusive: for now 12:45:30, kTrendSpan (1/24 of a day) gives 11:45:30 to
  // 12:45:30, and a row stamped exactly on either edge is read.
  return "select RecMoment, " + SqlIdentifier(signalName) +
         " from pu_data where RecMoment >= " + MomentLiteral(now - kTrendSpan) +
         " and RecMoment <= " + MomentLiteral(now) + " order by RecMoment";
}

std::vector<TrendPoint> HistoryTrendPoints(const DbResult& rows) {
  std::vector<TrendPoint> points;
  // With fewer than two columns there is no row[1] to read, so the answer is an empty list.
  if (rows.columns.size() < 2) return points;
  points.reserve(rows.rows.size());
  for (const auto& row : rows.rows) {
    const auto* moment = std::get_if<DbDateTime>(&row[0]);
    double value = 0;
    // A row is kept only when its first column is a date-time and its second converts to a number;
    // kept rows stay in the query's RecMoment order.
    if (moment != nullptr && DbToNumber(row[1], value)) points.push_back({moment->value, value});
  }
  return points;
}

HistoryTrendReader::HistoryTrendReader(DbConnection& user, std::function<void()> answered)
    : user_(user), answered_(std::move(answered)) {}

HistoryTrendReader::~HistoryTrendReader() { Stop(); }

uint64_t HistoryTrendReader::Request(const std::string& signalName, DateTime now) {
  uint64_t request = 0;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (stopping_) return 0;
    // Numbers start at 1, so the 0 returned after Stop never matches a real request.
    request = ++newest_;
    pending_ = Pending{request, signalName, now};
    answer_.reset();  // an older answer not yet taken is stale now
  }
  // The thread starts lazily; thread_ is touched only on the owning thread, so this check needs no
  // lock.
  if (!thread_.joinable()) thread_ = std::thread([this] { Run(); });
  wake_.notify_one();
  return request;
}

std::optional<HistoryTrendReader::Answer> HistoryTrendReader::TakeAnswer() {
  std::lock_guard<std::mutex> lock(mutex_);
  std::optional<Answer> answer = std::move(answer_);
  answer_.reset();
  return answer;
}

void HistoryTrendReader::Stop() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    stopping_ = true;
    pending_.reset();
  }
  wake_.notify_one();
  // This is raised after stopping_ is set, so a Read cut short by it finds stopping_ on return and
  // publishes nothing.
  stopQuery_ = true;
  if (thread_.joinable()) thread_.join();
}

void HistoryTrendReader::Run() {
  SetThreadName(kThreadNameTrend);
  // For the thread's whole life, server waits in this thread also end when stopQuery_ is raised.
  const ServerWaitInterrupts interrupts({stopQuery_.PollFd()});
  for (;;) {
    Pending pending;
    {
      std::unique_lock<std::mutex> lock(mutex_);
      // The predicate covers spurious wakes and a notify sent before the thread first waits.
      wake_.wait(lock, [this] { return stopping_ || pending_.has_value(); });
      if (stopping_) return;
      pending = std::move(*pending_);
      pending_.reset();
    }
    Answer answer = Read(pending);
    {
      std::lock_guard<std::mutex> lock(mutex_);
      if (stopping_) return;
      // Requests 1, 2, 3: while 1 runs, 3 replaces 2 in pending_; when 1 ends, newest_ is 3, so
      // 1's answer is dropped and 3 runs next.
      if (pending.request != newest_) continue;  // superseded while it ran
      answer_ = std::move(answer);
    }
    // The callback runs outside the lock, so it may call TakeAnswer without deadlock.
    if (answered_) answered_();
  }
}

HistoryTrendReader::Answer HistoryTrendReader::Read(const Pending& pending) {
  Answer answer;
  answer.request = pending.request;
  answer.signalName = pending.signalName;
  // Opening a session (and its after-connect task) is the connection owner's business.
  if (!user_.Connected()) {
    answer.status = DbStatus::Error(DbErrorKind::kNotConnected, 0, "not connected");
    return answer;
  }
  DbResult rows;
  answer.status = user_.Query(HistoryTrendQuery(pending.signalName, pending.now), rows);
  // On a failed status, points stay empty.
  if (answer.status.ok()) answer.points = HistoryTrendPoints(rows);
  return answer;
}

}  // namespace kalvix
