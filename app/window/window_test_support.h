// Helpers of the window suites: the one QApplication of a test runner (offscreen unless a
// platform is named), answering a modal message box that the code under test raises, as an
// operator would, and a service over a scratch database for the pages to work on.
#ifndef KALVIX_APP_WINDOW_WINDOW_TEST_SUPPORT_H_
#define KALVIX_APP_WINDOW_WINDOW_TEST_SUPPORT_H_

#include <QApplication>
#include <QMessageBox>
#include <QString>
#include <filesystem>
#include <functional>
#include <memory>

#include "app/load_config.h"
#include "app/service_state.h"
#include "testing/test_database.h"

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

// A service state over a scratch database holding the default plant, its settings loaded (the
// user connection open, the signals read). No device lines: acquisition runs on the
// emulators when a test needs it. TearDown stops acquisition before the service goes.
class ScratchServiceTest : public DbTest {
 protected:
  void SetUp() override;
  void TearDown() override;

  std::filesystem::path dir_;
  std::unique_ptr<ServiceState> service_;
};

}  // namespace kalvix

#endif  // KALVIX_APP_WINDOW_WINDOW_TEST_SUPPORT_H_
