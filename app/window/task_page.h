// The "Задания" page: the current task (its moment, density and load), and the operator's
// entry of a new one. Beside each set-point, whether its controller confirmed it: "подтверждено"
// and the time in green when the value read back was the value written, the failure in red.
#ifndef KALVIX_APP_WINDOW_TASK_PAGE_H_
#define KALVIX_APP_WINDOW_TASK_PAGE_H_

#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QWidget>

#include "app/service_state.h"

namespace kalvix {

class TaskPage : public QWidget {
  Q_OBJECT

 public:
  TaskPage(ServiceState& service, QWidget* parent = nullptr);

  // Shows a task newer than the one shown; the operator's unsent entry stays otherwise.
  void Refresh();

  QLabel* LabelControlTime;
  QLineEdit* Edit_PLSZ;
  QLineEdit* Edit_TNZ;
  QPushButton* ButSetNewControl;
  QLabel* LabelPlszConfirmation;
  QLabel* LabelTnzConfirmation;

 private:
  void ButSetNewControlClick();
  void ShowConfirmation(const SetpointConfirmation& confirmation, QLabel* label,
                        ConfirmationView& shown);

  ServiceState& service_;
  DateTime shownTaskTime_ = 0;
  ConfirmationView shownPlsz_;
  ConfirmationView shownTnz_;
};

}  // namespace kalvix

#endif  // KALVIX_APP_WINDOW_TASK_PAGE_H_
