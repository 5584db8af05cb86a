#include "app/window/window_test_support.h"

#include <QAbstractButton>
#include <QElapsedTimer>
#include <QTimer>
#include <cstdlib>
#include <fstream>
#include <string>

#include <unistd.h>

#include "acquisition/control_thread.h"

namespace kalvix {

QApplication& TestApplication() {
  static int argc = 1;
  static char name[] = "kalvix_window_test";
  static char* argv[] = {name, nullptr};
  if (std::getenv("QT_QPA_PLATFORM") == nullptr) ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
  static QApplication* app = new QApplication(argc, argv);  // lives as long as the runner
  return *app;
}

std::shared_ptr<MessageBoxSeen> AnswerNextMessageBox(QMessageBox::StandardButton button) {
  auto seen = std::make_shared<MessageBoxSeen>();
  auto* timer = new QTimer(&TestApplication());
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
        box->reject();
      }
    }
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

void ScratchServiceTest::SetUp() {
  using namespace std::chrono_literals;
  TestApplication();
  DbTest::SetUp();
  if (HasFatalFailure()) return;
  db_.InstallDefaultPlant();

  dir_ = std::filesystem::temp_directory_path() /
         ("kalvix_pages_" + std::to_string(::getpid()) + "_" +
          ::testing::UnitTest::GetInstance()->current_test_info()->name());
  std::filesystem::remove_all(dir_);
  std::filesystem::create_directories(dir_);
  const std::string none = (dir_ / "ttyNONE").string();
  std::ofstream(dir_ / "kalvixsrv.ini")
      << "[MySQL]\nComp=" << db_.Server().socketPath << "\n[main]\nModBUS_PortName=" << none
      << "\nV120_PortName=" << none << "\nVK_PortName=" << none << "\n";
  service_ = std::make_unique<ServiceState>(ResolveWorkingPaths(dir_ / "kalvixsrv.ini"));
  SetConnectionParam(service_->db.user, "Database", db_.Name());
  LoadConfig(*service_, {2, 10ms, 0ms, 200ms, {}, {}, {}});
  ASSERT_TRUE(service_->db.user.Connected());
  ASSERT_GT(service_->signals.SignalCount(), 0);
  DrainEvents();
}

void ScratchServiceTest::TearDown() {
  if (service_) {
    StopControl(service_->acquisition);
    ProcessEventsUntil([&] { return service_->workers.Running() == 0; }, 5000);
    service_.reset();
  }
  std::filesystem::remove_all(dir_);
  DbTest::TearDown();
}

}  // namespace kalvix
