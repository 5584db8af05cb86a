// Helpers of the window suites: the one QApplication of a test runner (offscreen unless a
// platform is named), answering a modal message box that the code under test raises, as an
// operator would, and a service over a scratch database for the pages to work on.
#ifndef KALVIX_APP_WINDOW_WINDOW_TEST_SUPPORT_H_
#define KALVIX_APP_WINDOW_WINDOW_TEST_SUPPORT_H_

#include <QApplication>
#include <QMessageBox>
#include <QString>
#include <functional>
#include <memory>
#include <string>

#include "app/load_config.h"
#include "app/service_state.h"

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

// Starts `service`: a service state whose settings file (in a folder of the running test's
// own) names the database server at socketPath and no device lines - acquisition runs on the
// emulators when a test needs it - with its settings loaded: the user connection open on
// `database`, the signals read. Gtest failures when it does not come up; the test
// application is made first.
void StartScratchService(std::unique_ptr<ServiceState>& service, const std::string& socketPath,
                         const std::string& database);
// Stops acquisition, serving the window's events meanwhile, then ends the service and removes
// its folder. Nothing when service is null.
void EndScratchService(std::unique_ptr<ServiceState>& service);

}  // namespace kalvix

#endif  // KALVIX_APP_WINDOW_WINDOW_TEST_SUPPORT_H_
