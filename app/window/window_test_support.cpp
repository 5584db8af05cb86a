/*
 * Test helpers: one process-wide QApplication, made on first use and offscreen unless a platform
 * is set. A polling timer answers the next modal QMessageBox. A wait loop keeps serving events. A
 * service is set up over a scratch database in a per-test temporary folder. StartScratchService
 * makes the application first. EndScratchService stops acquisition and serves events while workers
 * finish, and only then destroys the service and removes its folder.
 */
#include "app/window/window_test_support.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <QAbstractButton>
#include <QElapsedTimer>
#include <QTimer>
#include <cstdlib>
#include <fstream>
#include <string>

#include "acquisition/control_thread.h"

namespace kalvix {

// argc and argv are static because QApplication keeps referring to them for its whole life.
QApplication& TestApplication() {
  static int argc = 1;
  static char name[] = "kalvix_window_test";
  static char* argv[] = {name, nullptr};
  // The variable is set before the application is built, which is when the platform is chosen. A
  // value already set by the caller is kept.
  if (std::getenv("QT_QPA_PLATFORM") == nullptr) ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
  static QApplication* app = new QApplication(argc, argv);  // lives as long as the runner
  return *app;
}

std::shared_ptr<MessageBoxSeen> AnswerNextMessageBox(QMessageBox::StandardButton button) {
  auto seen = std::make_shared<MessageBoxSeen>();
  auto* timer = new QTimer(&TestApplication());
  // The clock lives on the heap so the copied lambda can share it; it is freed in the same branch
  // that stops the timer.
  auto* clock = new QElapsedTimer;
  clock->start();
  QObject::connect(timer, &QTimer::timeout, [timer, clock, seen, button] {
    auto* box =
        seen->cancelled ? nullptr : qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
    if (box != nullptr) {
      seen->answered = true;
      seen->title = box->windowTitle();
      seen->text = box->text();
      if (QAbstractButton* b = box->button(button)) {
        b->click();
      } else {
        // When the box lacks the wanted button it is rejected, so it still closes and the test
        // does not hang.
        box->reject();
      }
    }
    // Polling ends after one box is answered, on cancellation, or after 10 s. The timer is stopped
    // before deleteLater, so no later timeout uses the freed clock.
    if (box != nullptr || seen->cancelled || clock->elapsed() > 10000) {
      timer->stop();
      timer->deleteLater();
      delete clock;
    }
  });
  timer->start(20);
  return seen;
}

bool ProcessEventsUntil(const std::function<bool()>& done, int timeoutMs) {
  QElapsedTimer clock;
  clock.start();
  // done is checked before each pass and once more on return, so a condition that turns true at
  // the deadline still reports success.
  while (!done() && clock.elapsed() < timeoutMs) {
    QApplication::processEvents(QEventLoop::AllEvents, 20);
  }
  return done();
}

LoadConfigTiming QuickLoadConfigTiming(int attempts) {
  LoadConfigTiming timing;
  timing.attempts = attempts;
  timing.retryPause = std::chrono::milliseconds(10);
  timing.settle = std::chrono::milliseconds(0);
  return timing;
}

void StartScratchService(std::unique_ptr<ServiceState>& service, const std::string& socketPath,
                         const std::string& database) {
  using namespace std::chrono_literals;
  TestApplication();
  // The process id and the test name keep concurrent runners and successive tests out of each
  // other's folders.
  const std::filesystem::path dir =
      std::filesystem::temp_directory_path() /
      ("kalvix_pages_" + std::to_string(::getpid()) + "_" +
       ::testing::UnitTest::GetInstance()->current_test_info()->name());
  std::filesystem::remove_all(dir);
  std::filesystem::create_directories(dir);
  // Every device port names a path in the folder that this code never creates.
  const std::string none = (dir / "ttyNONE").string();
  std::ofstream(dir / "kalvixsrv.ini")
      << "[MySQL]\nComp=" << socketPath << "\n[main]\nModBUS_PortName=" << none
      << "\nV120_PortName=" << none << "\nVK_PortName=" << none << "\n";
  service = std::make_unique<ServiceState>(ResolveWorkingPaths(dir / "kalvixsrv.ini"));
  SetConnectionParam(service->db.user, "Database", database);
  LoadConfig(*service, {2, 10ms, 0ms, 200ms, {}, {}, {}});
  ASSERT_TRUE(service->db.user.Connected());
  ASSERT_GT(service->signals.SignalCount(), 0);
}

void EndScratchService(std::unique_ptr<ServiceState>& service) {
  if (!service) return;
  // The folder is copied out before reset, because the service owns its paths.
  const std::filesystem::path dir = service->paths.workDir;
  StopControl(service->acquisition);
  ProcessEventsUntil([&] { return service->workers.Running() == 0; }, 5000);
  service.reset();
  std::filesystem::remove_all(dir);
}

}  // namespace kalvix
