/*
 * Checks the control_vector table for a row newer than the last task handled and, when one
 * appears, loads its density and load set-points into the shared set-points, raises the write
 * flags the pollers act on, and journals the task under the row's user name. The newest moment is
 * read first and compared with LastTaskTime; three single-value selects then read that row's
 * fields. False means a select failed, and true means nothing new or the task was taken.
 */
#include "acquisition/control_vector.h"

#include <string>

#include "util/number_format.h"

namespace kalvix {

bool PollControlVector(Setpoints& setpoints, SignalSet& signals, int32_t maxWriteCount,
                       SelectSource& selects, JournalNumbering& journal, StatementSink& statements,
                       DateTime now) {
  DbValue newest;
  // On an empty table the IFNULL gives a fixed early moment instead of null, so a value still
  // comes back.
  if (!selects.SelectValue("select CAST( IFNULL( max(RecMoment), '2007-01-01 01:01:01')  AS "
                           "DATETIME) Rez from control_vector",
                           newest)) {
    return false;
  }
  double t = 0;
  // A moment that does not convert, or is not newer than the last task, leaves everything as it
  // was and still reports success.
  if (!DbToNumber(newest, t) || t <= setpoints.LastTaskTime.load()) return true;

  const std::string condition = "where RecMoment='" + FormatDateTime("yyyy-mm-dd hh:nn:ss", t) + "'";
  DbValue user, plsz, tnz;
  if (!selects.SelectValue("select UserName as Rez from control_vector " + condition, user) ||
      !selects.SelectValue("select _PLSZ as Rez from control_vector " + condition, plsz) ||
      !selects.SelectValue("select _TNZ as Rez from control_vector " + condition, tnz)) {
    return false;
  }

  std::string message = "Новое задание:";
  double value = 0;
  // Each confirmation is begun before its write flag is raised, so a read-back still running
  // for the previous task can no longer settle (see plant/setpoint_confirmation.h).
  if (DbToNumber(plsz, value)) {
    setpoints.PlszConfirmation.Begin();
    setpoints.JumoWriteCountdown = maxWriteCount;
    setpoints.PlszSetpoint = value;
    signals.OutputValues.SetSlot(signals.SignalIndex("_PLSZ"), value);
    // The flag is raised last, after the countdown, set-point and output slot it refers to are in
    // place.
    setpoints.JumoWritePending = true;
    message += " Плотность=" + FormatDisplay(value);
  }
  if (DbToNumber(tnz, value)) {
    setpoints.TnzConfirmation.Begin();
    setpoints.TnzSetpoint = value;
    message += " Нагрузка=" + FormatDisplay(value);
    setpoints.TnzWritePending = true;
  }
  // Stored even when neither value converted, so the same row is not taken again on the next poll.
  setpoints.LastTaskTime = t;
  const std::string source = DbIsNull(user) ? std::string() : DbToText(user);
  AddJournalRecordAt(journal, statements, now, message, source);
  return true;
}

}  // namespace kalvix
