/*
 * Shows every signal's value in a read-only grid, with a trend chart below it for one signal
 * picked in the grid. The two radio buttons choose whether the grid and the trend both read the
 * instantaneous or the averaged value set. Picking a grid row turns it into a signal slot and
 * passes that signal's name to the chart. Refresh, called repeatedly, refills the grid, looks the
 * slot up again by the chart's signal name, then feeds the chart that slot's current value.
 * selectedSlot_ is the state SelectRow and Refresh share.
 */
#include "app/window/plant_state_page.h"

#include <QGridLayout>
#include <QVBoxLayout>

#include "app/window/trend_chart.h"
#include "app/window/value_grid.h"

namespace kalvix {
namespace {

constexpr int kFirstSignalRow = 2;  // below the header row and the time row

}  // namespace

PlantStatePage::PlantStatePage(ServiceState& service, QWidget* parent)
    : QWidget(parent), service_(service) {
  setObjectName("TabSheetPU_state");
  RadioButtonLastState = new QRadioButton("Мгновенное", this);
  RadioButtonLastState->setObjectName("RadioButtonLastState");
  RadioButtonLastState->setChecked(true);
  RadioButtonAvState = new QRadioButton("Усредненное", this);
  RadioButtonAvState->setObjectName("RadioButtonAvState");
  StringGridPAF = new QTableWidget(this);
  StringGridPAF->setObjectName("StringGridPAF");
  SetUpValueGrid(StringGridPAF);
  StringGridPAF->setEditTriggers(QAbstractItemView::NoEditTriggers);
  ChartTrend = new TrendChart(service_.UserConnection(), this);
  // The lambda takes only the new current row. Moving between cells of one row therefore reaches
  // SelectRow with an unchanged slot, and it returns early.
  connect(StringGridPAF, &QTableWidget::currentCellChanged, this,
          [this](int row) { SelectRow(row); });

  auto* choice = new QVBoxLayout;
  choice->addWidget(RadioButtonLastState);
  choice->addWidget(RadioButtonAvState);
  choice->addStretch(1);
  // The grid and the choice keep their places; the trend takes the free space below them.
  auto* page = new QGridLayout(this);
  page->addWidget(StringGridPAF, 0, 0);
  page->addLayout(choice, 0, 1);
  page->addWidget(ChartTrend, 1, 0, 1, 2);
  // Column 0 takes all spare width. The equal row stretches split the height evenly between grid
  // and trend.
  page->setColumnStretch(0, 1);
  page->setRowStretch(0, 1);
  page->setRowStretch(1, 1);
}

void PlantStatePage::Refresh() {
  SignalSet& set = service_.signals;
  // A switch of the radio buttons takes effect at the next Refresh, for the grid and the trend
  // alike.
  const ValueSet& values =
      RadioButtonLastState->isChecked() ? set.InstantValues : set.AveragedValues;
  FillValueGrid(set, &values, StringGridPAF, false);
  const auto& list = set.Signals();
  // A reloaded signal table may have moved the signal to another slot, or dropped it.
  if (selectedSlot_ >= 0 && (selectedSlot_ >= static_cast<int>(list.size()) ||
                             list[selectedSlot_].SignalName != ChartTrend->SignalName())) {
    selectedSlot_ = -1;
    // The search is bounded by both SignalCount and the list size. If a name occurs twice, the
    // last match wins. With no match, selectedSlot_ stays -1 and the chart gets no values until a
    // row is picked again.
    for (int slot = 0; slot < set.SignalCount() && slot < static_cast<int>(list.size()); ++slot) {
      if (list[slot].SignalName == ChartTrend->SignalName()) selectedSlot_ = slot;
    }
  }
  if (selectedSlot_ >= 0) ChartTrend->AddCurrent(values.Stamp(), values.Slot(selectedSlot_));
}

void PlantStatePage::StopTrend() { ChartTrend->StopReading(); }

void PlantStatePage::SelectRow(int row) {
  const auto& list = service_.signals.Signals();
  // Row 5 gives slot 3; rows 0 and 1 give negative slots and are ignored.
  const int slot = row - kFirstSignalRow;
  // Picking the slot already selected returns here, so the chart is not handed its own signal
  // again.
  if (slot < 0 || slot >= service_.signals.SignalCount() || slot >= static_cast<int>(list.size()) ||
      slot == selectedSlot_) {
    return;
  }
  selectedSlot_ = slot;
  ChartTrend->Select(list[slot].SignalName);
}

}  // namespace kalvix
