/*
 * Shows the latest operator task and, beside each of its two set-points, whether it was confirmed;
 * it also sends a new task typed into the two fields. Refresh is called repeatedly. It redraws a
 * confirmation label only when that confirmation's task or state changed. It overwrites the fields
 * only when the service holds a task newer than the one shown, so the operator's typing survives.
 * The button hands the raw texts to EnterOperatorTask and reports a non-number or a database
 * failure. The shown* members remember what is on screen between Refresh calls.
 */
#include "app/window/task_page.h"

#include <QGridLayout>
#include <QHBoxLayout>
#include <QMessageBox>
#include <QVBoxLayout>
#include <utility>

#include "app/display_format.h"
#include "app/operator_task.h"
#include "app/settings_page_values.h"
#include "app/window/error_report.h"

namespace kalvix {

TaskPage::TaskPage(ServiceState& service, QWidget* parent) : QWidget(parent), service_(service) {
  setObjectName("TabSheetControl");
  // A placeholder until Refresh finds a task time above shownTaskTime_, which starts at 0.
  LabelControlTime = new QLabel("__.__.____ __:__:__", this);
  LabelControlTime->setObjectName("LabelControlTime");
  Edit_PLSZ = new QLineEdit(this);
  Edit_PLSZ->setObjectName("Edit_PLSZ");
  Edit_TNZ = new QLineEdit(this);
  Edit_TNZ->setObjectName("Edit_TNZ");
  ButSetNewControl = new QPushButton("Установить", this);
  ButSetNewControl->setObjectName("ButSetNewControl");
  connect(ButSetNewControl, &QPushButton::clicked, this, &TaskPage::ButSetNewControlClick);
  LabelPlszConfirmation = new QLabel(this);
  LabelPlszConfirmation->setObjectName("LabelPlszConfirmation");
  LabelTnzConfirmation = new QLabel(this);
  LabelTnzConfirmation->setObjectName("LabelTnzConfirmation");
  // A failure names both values: it wraps within the free column rather than widen the page.
  for (QLabel* label : {LabelPlszConfirmation, LabelTnzConfirmation}) label->setWordWrap(true);

  Edit_PLSZ->setFixedWidth(120);
  Edit_TNZ->setFixedWidth(120);
  auto* form = new QGridLayout;
  form->setVerticalSpacing(10);
  form->addWidget(new QLabel("Время задания:", this), 0, 0);
  form->addWidget(LabelControlTime, 0, 1);
  form->addWidget(new QLabel("Заданная плотность магнетитовой суспензии:", this), 1, 0);
  form->addWidget(Edit_PLSZ, 1, 1);
  form->addWidget(LabelPlszConfirmation, 1, 2);
  form->addWidget(new QLabel("Заданная нагрузка на фабрику, т/час:", this), 2, 0);
  form->addWidget(Edit_TNZ, 2, 1);
  form->addWidget(LabelTnzConfirmation, 2, 2);
  form->addWidget(ButSetNewControl, 3, 1, Qt::AlignLeft);
  // Only column 2 stretches, giving the wrapped confirmation labels the spare width.
  form->setColumnStretch(2, 1);
  auto* page = new QVBoxLayout(this);
  page->addLayout(form);
  // The stretch keeps the form at the top of the page.
  page->addStretch(1);
}

void TaskPage::Refresh() {
  const Setpoints& sp = service_.setpoints;
  // Confirmations are updated before the early return below, so they change even when no new task
  // has arrived.
  ShowConfirmation(sp.PlszConfirmation, LabelPlszConfirmation, shownPlsz_);
  ShowConfirmation(sp.TnzConfirmation, LabelTnzConfirmation, shownTnz_);
  const DateTime taskTime = sp.LastTaskTime.load();
  // An equal or older time leaves the fields alone, keeping whatever the operator has typed.
  if (taskTime <= shownTaskTime_) return;
  shownTaskTime_ = taskTime;
  LabelControlTime->setText(
      QString::fromStdString(FormatDateTime("dd.mm.yyyy hh:nn:ss", taskTime)));
  Edit_PLSZ->setText(QString::fromStdString(FormatFixed(sp.PlszSetpoint.load(), 2)));
  Edit_TNZ->setText(QString::fromStdString(FormatFixed(sp.TnzSetpoint.load(), 2)));
}

void TaskPage::ShowConfirmation(const SetpointConfirmation& confirmation, QLabel* label,
                                ConfirmationView& shown) {
  ConfirmationView now = confirmation.Read();
  // Only task and state are compared. A new time or text under the same task and state is not
  // redrawn.
  if (now.task == shown.task && now.state == shown.state) return;
  switch (now.state) {
    case ConfirmationState::kUnknown:
      label->clear();
      break;
    case ConfirmationState::kConfirmed:
      // The colour is set on every change because the label may still carry the other state's
      // colour.
      label->setStyleSheet("color: green;");
      label->setText(
          QString::fromStdString("подтверждено " + FormatDateTime("hh:nn:ss", now.time)));
      break;
    case ConfirmationState::kUnconfirmed:
      label->setStyleSheet("color: red;");
      label->setText(QString::fromStdString(now.text));
      break;
  }
  shown = std::move(now);
}

void TaskPage::ButSetNewControlClick() {
  const OperatorTaskResult result = EnterOperatorTask(
      service_, Edit_PLSZ->text().toStdString(), Edit_TNZ->text().toStdString());
  switch (result.kind) {
    // A stored task shows nothing here; the fields keep the entry as typed.
    case OperatorTaskResult::kStored:
      break;
    case OperatorTaskResult::kNotANumber:
      QMessageBox::critical(this, "Ошибка", kBadNumberMessage);
      break;
    case OperatorTaskResult::kDatabaseError:
      ShowErrorReport(this, QString::fromStdString("Задание не записано: " + result.error));
      break;
  }
}

}  // namespace kalvix
