// Test helper: acts on the next modal window of a kind once it is shown, from
// inside the event loop of whatever exec() is running.
#pragma once

#include <QApplication>
#include <QDeadlineTimer>
#include <QTimer>
#include <QWidget>
#include <functional>
#include <memory>

namespace tavo::test {

// Calls act(window) once a visible modal window of type W (other than
// skip) is on top. If none shows within 5 s, the top modal window is closed,
// so the test fails instead of hanging; the returned flag tells whether act ran.
template <class W>
std::shared_ptr<bool> WhenModal(std::function<void(W*)> act, QWidget* skip = nullptr) {
  auto ran = std::make_shared<bool>(false);
  auto* timer = new QTimer;
  timer->setInterval(5);
  auto deadline = std::make_shared<QDeadlineTimer>(5000);
  QObject::connect(timer, &QTimer::timeout, [=] {
    QWidget* top = QApplication::activeModalWidget();
    W* window = qobject_cast<W*>(top);
    if (window != nullptr && window != skip && window->isVisible()) {
      timer->stop();
      timer->deleteLater();
      *ran = true;
      act(window);
    } else if (deadline->hasExpired()) {
      timer->stop();
      timer->deleteLater();
      if (top != nullptr) top->close();
    }
  });
  timer->start();
  return ran;
}

// Closes every modal window still open every ms milliseconds, so that a test
// whose windows do not end fails instead of hanging; fired() tells whether it
// had to. Lives for the scope of the test.
class ModalGuard {
 public:
  explicit ModalGuard(int ms) {
    QObject::connect(&timer_, &QTimer::timeout, [this] {
      fired_ = true;
      while (QWidget* top = QApplication::activeModalWidget()) top->close();
    });
    timer_.start(ms);
  }
  bool fired() const { return fired_; }

 private:
  QTimer timer_;
  bool fired_ = false;
};

}  // namespace tavo::test
