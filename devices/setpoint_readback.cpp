#include "devices/setpoint_readback.h"

#include <charconv>

#include "journal/event_log.h"
#include "util/date_time.h"
#include "util/number_format.h"

namespace kalvix {

std::string FormatSingle(float value) {
  // The shortest text that reads back as the same float, then in the display format, so 1.45f
  // shows as "1,45" and not as the double it widens to.
  char text[32];
  const auto end = std::to_chars(text, text + sizeof text, value).ptr;
  double shortest = 0;
  std::from_chars(text, end, shortest);
  return FormatDisplay(shortest);
}

std::string DescribeReadback(const ReadbackResult& r) {
  if (r.equal) return r.signal + " = " + r.written;
  std::string text = r.signal + " записано " + r.written;
  text += r.read ? ", прочитано " + *r.read : std::string(", прочитать не удалось");
  if (r.refused) text += "; запись отклонена контроллером";
  return text;
}

bool SettleReadback(SetpointConfirmation& confirmation, uint64_t task,
                    const std::vector<ReadbackResult>& results, const JournalHook& journal) {
  std::string confirmed;
  std::vector<const ReadbackResult*> unequal;
  for (const ReadbackResult& r : results) {
    if (r.equal) {
      confirmed += (confirmed.empty() ? "" : ", ") + DescribeReadback(r);
    } else {
      unequal.push_back(&r);
    }
  }
  if (unequal.empty()) {
    const std::string text = kTextSetpointConfirmed + confirmed;
    if (!confirmation.Settle(task, true, Now(), text)) return false;
    PostEvent(text);
    return true;
  }
  // Settled first: a newer task begun meanwhile wins, and its page shows no stale row.
  if (!confirmation.Settle(task, false, Now(),
                           kTextSetpointUnconfirmed + DescribeReadback(*unequal.front()))) {
    return false;
  }
  for (const ReadbackResult* r : unequal) {
    if (journal) journal(kTextSetpointUnconfirmed + DescribeReadback(*r));
    if (r->ledger != nullptr) r->ledger->RecordUnconfirmed();
  }
  return true;
}

bool RepeatedWriteWatch::Written(int64_t value) {
  if (last_ == value) {
    ++repeats_;
  } else {
    last_ = value;
    repeats_ = 0;
  }
  return repeats_ == 1;
}

}  // namespace kalvix
