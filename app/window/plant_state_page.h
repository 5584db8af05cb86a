// The "Состояние ПУ" page: every signal's instantaneous or averaged value, and below the grid
// the trend of the signal selected in it (app/window/trend_chart.h).
#ifndef KALVIX_APP_WINDOW_PLANT_STATE_PAGE_H_
#define KALVIX_APP_WINDOW_PLANT_STATE_PAGE_H_

#include <QRadioButton>
#include <QTableWidget>
#include <QWidget>

#include "app/service_state.h"

namespace kalvix {

class TrendChart;

class PlantStatePage : public QWidget {
  Q_OBJECT

 public:
  PlantStatePage(ServiceState& service, QWidget* parent = nullptr);

  // Fills the grid and hands the selected signal's value to the trend.
  void Refresh();
  // Ends the trend's history reading; before the service shuts down.
  void StopTrend();

  QRadioButton* RadioButtonLastState;
  QRadioButton* RadioButtonAvState;
  QTableWidget* StringGridPAF;
  TrendChart* ChartTrend;

 private:
  void SelectRow(int row);

  ServiceState& service_;
  int selectedSlot_ = -1;  // the trend's signal, -1 while none is selected
};

}  // namespace kalvix

#endif  // KALVIX_APP_WINDOW_PLANT_STATE_PAGE_H_
