/*
 * Builds the calibration editing page: a signal picker, a grid whose DbTableModel reads the
 * selected signal's kalibr rows, and a chart drawn from those rows. Each posted row first passes
 * ClientDataSetCalibrEditBeforePost, which fills an empty SignalName, and is then written through
 * ClientDataSetCalibrEditSaveChanges on the user connection. The model's reset, change, insert and
 * remove signals all redraw the curve. A one-second timer, running only while the page is shown,
 * refreshes the raw reading mark. The apply button stops control and sets applying_; a single-shot
 * timer later runs ReloadAndRestart, which waits for the pollers, reloads the signal set, restarts
 * control and refills the picker.
 */
#include "app/window/calibration_page.h"

#include <QComboBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QScrollBar>
#include <QSignalBlocker>
#include <QSplitter>
#include <QTableView>
#include <QTimer>
#include <QVBoxLayout>
#include <chrono>
#include <cmath>

#include "acquisition/control_thread.h"
#include "acquisition/signal_loader.h"
#include "app/load_config.h"
#include "app/window/calibration_chart.h"
#include "app/window/commit_edit.h"
#include "app/window/error_report.h"
#include "app/window/grouped_header_view.h"
#include "journal/event_log.h"
#include "persistence/journal_record.h"
#include "persistence/sql_literal.h"

namespace kalvix {
namespace {

// The table each calibration row is written to; the select in ComboBoxSignalNameChange names the
// same table in its own text.
const char kCalibrTable[] = "kalibr";
const char kApplyTitle[] = "Калибровки";
const char kApplyQuestion[] =
    "Для применения настроек понадобиться перезапуск\r\nпотока контроля аппаратуры.\r\n"
    "   Применить изменение настроек?";

// The pause after the stop request, in which the control thread and its pollers leave.
constexpr int kApplySettleMs = 1000;
// A poller still inside a slow exchange after that second gets this much longer before the
// set is left alone: it must never be replaced under a running poller.
constexpr std::chrono::milliseconds kWorkersBound{2000};
// The reading's mark moves with the acquisition cycle.
constexpr int kReadingRefreshMs = 1000;

// Grid column positions, which follow the order of CalibrColumns: kAVal is 0 and kFVal is 1.
enum Column { kAVal, kFVal };

// Both columns are real-valued and right-aligned; each header text holds a line break, so
// GroupedHeaderView can draw the shared upper line over both columns.
std::vector<GridColumn> CalibrColumns() {
  using Type = GridColumn::Type;
  const Qt::Alignment right = Qt::AlignRight | Qt::AlignVCenter;
  return {
      {"AVal", "Значение\nАппаратное", Type::kReal, true, {}, right},
      {"FVal", "Значение\nФизическое", Type::kReal, true, {}, right},
  };
}

}  // namespace

CalibrationPage::CalibrationPage(ServiceState& service, QWidget* parent)
    : QWidget(parent), service_(service) {
  setObjectName("TabSheetCalibr");

  labelSignalName_ = new QLabel("Название сигнала:", this);
  labelSignalName_->setObjectName("LabelSignalName");
  comboBoxSignalName_ = new QComboBox(this);
  comboBoxSignalName_->setObjectName("ComboBoxSignalName");
  comboBoxSignalName_->setEditable(false);
  comboBoxSignalName_->setMinimumWidth(180);
  comboBoxSignalName_->setMaxVisibleItems(20);
  labelSignalName_->setBuddy(comboBoxSignalName_);

  // Queries and writes both go through the user connection, and the save callback receives every
  // posted or deleted row, so each edit reaches the table at once rather than at apply.
  model_ = new DbTableModel(
      CalibrColumns(),
      [this](const std::string& sql, DbResult& result) {
        return service_.UserConnection().Query(sql, result);
      },
      [this](const RowChange& change) { return ClientDataSetCalibrEditSaveChanges(change); }, this,
      this);
  model_->setObjectName("ClientDataSetCalibrEdit");
  // beforePost runs on the row before it is saved and may change it, which is how a new point gets
  // its signal name.
  model_->beforePost = [this](std::vector<DbValue>& row) {
    ClientDataSetCalibrEditBeforePost(row);
  };

  grid_ = new QTableView(this);
  grid_->setObjectName("DBGridEhKalibr");
  grid_->setHorizontalHeader(new GroupedHeaderView(grid_));  // "Значение" over both
  grid_->setModel(model_);
  // AnyKeyPressed lets typing start an edit of the current cell without a double click.
  grid_->setEditTriggers(QAbstractItemView::DoubleClicked | QAbstractItemView::SelectedClicked |
                         QAbstractItemView::EditKeyPressed | QAbstractItemView::AnyKeyPressed);
  grid_->setSelectionMode(QAbstractItemView::SingleSelection);
  grid_->verticalHeader()->hide();
  // Row height is the font height plus 6 pixels of padding.
  grid_->verticalHeader()->setDefaultSectionSize(grid_->fontMetrics().height() + 6);
  grid_->horizontalHeader()->setDefaultSectionSize(170);

  butAddRecord_ = new QPushButton("Добавить", this);
  butAddRecord_->setObjectName("ButAddRecord");
  butDelRecord_ = new QPushButton("Удалить", this);
  butDelRecord_->setObjectName("ButDelRecord");
  butSave_ = new QPushButton("Применить", this);
  butSave_->setObjectName("ButSave");

  chart_ = new CalibrationChart(this);
  readingTimer_ = new QTimer(this);
  readingTimer_->setInterval(kReadingRefreshMs);

  // The grid keeps its designed place and width at the left; the chart takes the room
  // beside it.
  auto* middle = new QSplitter(Qt::Horizontal, this);
  middle->setObjectName("SplitterCalibr");
  middle->setChildrenCollapsible(false);
  middle->addWidget(grid_);
  middle->addWidget(chart_);
  middle->setStretchFactor(0, 0);
  middle->setStretchFactor(1, 1);
  // The minimum width is the header length (two 170-pixel sections, so 340) plus both frame sides
  // and a vertical scrollbar. Because the splitter cannot collapse its children, the grid never
  // shrinks below both columns.
  grid_->setMinimumWidth(grid_->horizontalHeader()->length() + 2 * grid_->frameWidth() +
                         grid_->verticalScrollBar()->sizeHint().width());
  chart_->setMinimumWidth(160);

  auto* top = new QHBoxLayout;
  top->addWidget(labelSignalName_);
  top->addWidget(comboBoxSignalName_);
  top->addStretch(1);
  auto* buttons = new QHBoxLayout;
  buttons->addWidget(butAddRecord_);
  buttons->addWidget(butDelRecord_);
  buttons->addStretch(1);
  buttons->addWidget(butSave_);
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(4, 4, 4, 4);
  layout->addLayout(top);
  layout->addWidget(middle, 1);
  layout->addLayout(buttons);

  // activated fires only on the user's choice, not on setCurrentIndex, so FillSignalNames and
  // TabSheetCalibrShow call ComboBoxSignalNameChange themselves.
  connect(comboBoxSignalName_, &QComboBox::activated, this,
          &CalibrationPage::ComboBoxSignalNameChange);
  connect(butAddRecord_, &QPushButton::clicked, this, &CalibrationPage::ButAddRecordClick);
  connect(butDelRecord_, &QPushButton::clicked, this, &CalibrationPage::ButDelRecordClick);
  connect(butSave_, &QPushButton::clicked, this, &CalibrationPage::ButSaveClick);
  // Every change of the grid's rows, posted or not yet stored, redraws the curve.
  connect(model_, &QAbstractItemModel::modelReset, this, &CalibrationPage::RedrawCurve);
  connect(model_, &QAbstractItemModel::dataChanged, this, &CalibrationPage::RedrawCurve);
  connect(model_, &QAbstractItemModel::rowsInserted, this, &CalibrationPage::RedrawCurve);
  connect(model_, &QAbstractItemModel::rowsRemoved, this, &CalibrationPage::RedrawCurve);
  connect(readingTimer_, &QTimer::timeout, this, &CalibrationPage::RefreshReading);
}

// Each show selects the first signal again, reopens its points, and marks the reading at once
// instead of after a full timer interval.
void CalibrationPage::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  TabSheetCalibrShow();
  RefreshReading();
  readingTimer_->start();
}

// The timer stops while the page is hidden, so nothing polls the reading then.
void CalibrationPage::hideEvent(QHideEvent* event) {
  readingTimer_->stop();
  QWidget::hideEvent(event);
}

void CalibrationPage::FillSignalNames() {
  const QString selected = comboBoxSignalName_->currentText();
  {
    // The blocker keeps the clear and refill from emitting the combo's change signals for every
    // intermediate index.
    const QSignalBlocker block(comboBoxSignalName_);
    comboBoxSignalName_->clear();
    for (const std::string& name : service_.signals.SignalNames()) {
      comboBoxSignalName_->addItem(QString::fromStdString(name));
    }
    // findText gives -1 when the old name is gone or was empty; the first signal is then selected
    // instead.
    const int kept = comboBoxSignalName_->findText(selected, Qt::MatchExactly);
    comboBoxSignalName_->setCurrentIndex(kept >= 0 ? kept : 0);
  }
  // The points on show may have changed with the load (a signal without points gets two).
  if (model_->IsOpen()) ComboBoxSignalNameChange();
}

void CalibrationPage::TabSheetCalibrShow() {
  comboBoxSignalName_->setCurrentIndex(0);
  ComboBoxSignalNameChange();
}

void CalibrationPage::ComboBoxSignalNameChange() {
  // Closing first drops the previous signal's rows. The order clause lists points ascending, so
  // stored raw values 20, 4, 12 show as 4, 12, 20.
  model_->Close();
  const std::string name = comboBoxSignalName_->currentText().toStdString();
  model_->Open("select * from kalibr where SignalName=" + SqlString(name) + " order by AVal");
}

void CalibrationPage::RedrawCurve() {
  // The DbResult exists only for its ColumnIndex lookup over the model's columns; if either field
  // is missing, the chart gets an empty curve.
  const DbResult columns{model_->TableColumns(), {}, {}};
  const int raw = columns.ColumnIndex("AVal");
  const int value = columns.ColumnIndex("FVal");
  std::vector<CurvePoint> points;
  if (raw >= 0 && value >= 0) {
    for (int row = 0; row < model_->rowCount(); ++row) {
      const std::vector<DbValue>& cells = model_->Row(row);
      if (DbIsNull(cells[raw]) || DbIsNull(cells[value])) continue;  // still being typed
      points.push_back({DbNumberOr(cells[raw], 0.0), DbNumberOr(cells[value], 0.0)});
    }
  }
  chart_->SetCurve(CalibrationCurve(std::move(points)));
  // The reading is refreshed after every curve change, so its mark is placed against the new
  // curve.
  RefreshReading();
}

void CalibrationPage::RefreshReading() {
  const SignalSet& set = service_.signals;
  const int slot = set.SignalIndex(comboBoxSignalName_->currentText().toStdString());
  // The bounds check covers both a name the set lacks and a slot beyond the loaded signals.
  const bool converted = slot >= 0 && slot < static_cast<int>(set.Signals().size()) &&
                         set.Signals()[slot].IsConvertedInput();
  // While an apply is pending, the mark is withheld; NaN takes it off the chart.
  const bool live = converted && service_.control.ControlActive.load() && !applying_;
  chart_->SetReading(live ? set.RawValues.Slot(slot) : std::nan(""));
}

void CalibrationPage::ButAddRecordClick() {
  // Without a signal on show a point would belong to none.
  if (!model_->IsOpen() || comboBoxSignalName_->currentText().isEmpty()) return;
  // Posts the cell still being edited. When a new row still lacks a value, AppendRow gives back
  // that row, so no second unfinished row appears.
  CommitEdit(grid_);
  const int row = model_->AppendRow();
  const QModelIndex cell = model_->index(row, kAVal);
  grid_->setCurrentIndex(cell);
  // The editor opens on AVal, so typing goes straight into the raw value.
  grid_->edit(cell);
}

void CalibrationPage::ButDelRecordClick() {
  const int row = grid_->currentIndex().row();
  // A row of -1 means nothing is current. DeleteRow removes that row even when another row holds
  // identical values.
  if (row >= 0) model_->DeleteRow(row);
}

void CalibrationPage::ClientDataSetCalibrEditBeforePost(std::vector<DbValue>& row) {
  // SignalName is not a grid column, but it is among the table's columns, so it is found by name.
  const int field = DbResult{model_->TableColumns(), {}, {}}.ColumnIndex("SignalName");
  if (field < 0) return;
  const DbValue& name = row[field];
  // A row that already has a name keeps it; only rows without one take the picker's name.
  if (DbIsNull(name) || DbToText(name).empty()) {
    row[field] = comboBoxSignalName_->currentText().toStdString();
  }
}

DbStatus CalibrationPage::ClientDataSetCalibrEditSaveChanges(const RowChange& change) {
  return WriteRowChange(service_.UserConnection(), kCalibrTable, model_->TableColumns(), change,
                        model_->TableColumnTypes());
}

void CalibrationPage::ButSaveClick() {
  // A click while the settle timer is pending is ignored, on top of the button being disabled.
  if (applying_) return;
  QMessageBox question(QMessageBox::Warning, kApplyTitle, kApplyQuestion,
                       QMessageBox::Yes | QMessageBox::No, this);
  if (question.exec() != QMessageBox::Yes) return;

  // The value still being typed is posted; a new point that lacks a value is dropped rather
  // than stored. A failed write ends the apply with acquisition as it was.
  const int failures = model_->WriteFailures();
  CommitEdit(grid_);
  // A new point without its physical value is dropped here, not stored.
  model_->DiscardNewRow();
  if (model_->WriteFailures() != failures) return;

  // The journal record and the event lines come before the stop request, so they precede the
  // restart's messages.
  AddJournalRecord(service_, "!!! Изменены калибровки !!!", kServiceSource);
  PostEvent("=== В калибровочные таблицы внесены изменения. ===");
  PostEvent("Поток контроля останавливается для применения настроек");
  StopControl(service_.acquisition);
  // The second's wait runs on a timer so that the window keeps serving its events.
  applying_ = true;
  butSave_->setEnabled(false);
  // Because the page is the context object, the call is dropped if the page is destroyed first.
  QTimer::singleShot(kApplySettleMs, this, &CalibrationPage::ReloadAndRestart);
}

void CalibrationPage::ReloadAndRestart() {
  // The flag and button are reset first, so each return path below leaves the page ready for
  // another apply.
  applying_ = false;
  butSave_->setEnabled(true);
  PostEvent("Загружаем новые калибровки...");
  // The wait lasts at most kWorkersBound. If a poller is still working, the set is left untouched
  // and control stays stopped.
  if (!WaitForAcquisitionToEnd(service_, kWorkersBound)) {
    PostEvent("*** Набор сигналов не перезагружен: потоки приема еще работают ***");
    return;
  }
  const DbStatus status = LoadSignalSet(service_.UserConnection(), service_.signals);
  if (!status.ok()) {
    ShowErrorReport(this, QString::fromStdString(status.Describe()));
    return;  // acquisition stays stopped
  }
  PostEvent("Запускаем поток приема...");
  StartControl(service_.acquisition);
  // Emitted only after a successful load and restart; FillSignalNames then keeps the selection and
  // reopens the grid on the reloaded points.
  Q_EMIT signalSetReloaded();
  FillSignalNames();
}

}  // namespace kalvix
