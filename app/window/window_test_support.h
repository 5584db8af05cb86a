// Helpers of the window suites: the one QApplication of a test runner (offscreen unless a
// platform is named), answering a modal message box that the code under test raises, as an
// operator would, and the fixture of the page suites: a real service state over a scratch
// database holding the default plant.
#ifndef KALVIX_APP_WINDOW_WINDOW_TEST_SUPPORT_H_
#define KALVIX_APP_WINDOW_WINDOW_TEST_SUPPORT_H_

#include <QApplication>
#include <QMessageBox>
#include <QString>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "app/load_config.h"
#include "app/service_state.h"
#include "testing/test_database.h"

class QAbstractItemView;
class QModelIndex;

namespace kalvix {

QApplication& TestApplication();

struct MessageBoxSeen {
  bool cancelled = false;  // set to stop waiting for a box that did not come
  bool answered = false;
  QString title;
  QString text;
};

// The next modal message box (within 10 s) is answered with `button`; what it said is kept.
std::shared_ptr<MessageBoxSeen> AnswerNextMessageBox(QMessageBox::StandardButton button);

// Serves the event loop until `done` holds or `timeoutMs` has passed; returns done().
bool ProcessEventsUntil(const std::function<bool()>& done, int timeoutMs);

// The settings load without its designed pauses: `attempts` connects 10 ms apart, no settle.
LoadConfigTiming QuickLoadConfigTiming(int attempts = 2);

class CalibrationPage;
class DbTableModel;

// A scratch database with the default plant, and a service state whose settings file names
// it and no device lines (acquisition runs on the emulators when a test needs it), with its
// settings and signal set loaded and the events of that load drained. TearDown stops
// acquisition and waits for the workers.
class ServiceDbTest : public DbTest {
 protected:
  using Points = std::vector<std::pair<double, double>>;

  void SetUp() override;
  void TearDown() override;

  // A signal's stored calibration points, by raw then physical value.
  Points StoredPoints(const std::string& name);
  // The points a calibration grid shows, in its order.
  static Points GridPoints(const DbTableModel& model);
  // The row whose cell in `column` shows `text`, -1 when none.
  static int RowOf(const DbTableModel& model, int column, const QString& text);

  // The page shown with the signal `name` selected, as the operator picks it.
  static void ShowCalibrations(CalibrationPage& page, const QString& name);
  // Types text into a cell and presses Enter, as the operator does, or leaves the editor
  // open with the text in it.
  static void TypeInto(QAbstractItemView* view, const QModelIndex& cell, const QString& text,
                       bool enter = true);

  std::filesystem::path dir_;
  std::unique_ptr<ServiceState> service_;
};

}  // namespace kalvix

#endif  // KALVIX_APP_WINDOW_WINDOW_TEST_SUPPORT_H_
