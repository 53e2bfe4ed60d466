#include "platform/qt/run_gate.h"

#include <QApplication>
#include <QEvent>
#include <QWidget>

namespace tavo {

namespace {

constexpr char kLiveProperty[] = "tavoLiveDuringRun";

bool IsInput(QEvent::Type type) {
  switch (type) {
    case QEvent::MouseButtonPress:
    case QEvent::MouseButtonRelease:
    case QEvent::MouseButtonDblClick:
    case QEvent::KeyPress:
    case QEvent::KeyRelease:
    case QEvent::ShortcutOverride:
    case QEvent::Shortcut:
    case QEvent::Wheel:
    case QEvent::ContextMenu:
      return true;
    default:
      return false;
  }
}

bool IsLive(QObject* object) {
  for (auto* widget = qobject_cast<QWidget*>(object); widget != nullptr;
       widget = widget->parentWidget()) {
    if (widget->property(kLiveProperty).toBool()) return true;
    if (widget->isWindow()) break;
  }
  return false;
}

}  // namespace

RunGate::RunGate(std::function<bool()> active, QObject* parent)
    : QObject(parent), active_(std::move(active)) {
  qApp->installEventFilter(this);
}

RunGate::~RunGate() {
  if (qApp != nullptr) qApp->removeEventFilter(this);
}

void RunGate::Pump() { QCoreApplication::processEvents(QEventLoop::AllEvents); }

void RunGate::MarkLive(QWidget* control, bool live) { control->setProperty(kLiveProperty, live); }

bool RunGate::eventFilter(QObject* watched, QEvent* event) {
  if (!active_ || !active_()) return false;
  // Input reaches a window first, which hands it to its widget: the widget
  // decides.
  if (!watched->isWidgetType()) return false;
  // The close box while a job runs: the window stays; closing by the program
  // (the station leaving) goes through.
  if (event->type() == QEvent::Close && event->spontaneous()) {
    event->ignore();
    return true;
  }
  if (IsInput(event->type()) && !IsLive(watched)) return true;
  return false;
}

}  // namespace tavo
