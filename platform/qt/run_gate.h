// RunGate: keeps the user-interface thread's windows painted and their few
// "live" controls clickable while that thread runs a long job (a command
// file), without replaying afterwards what the operator pressed meanwhile.
//
// While the job is active, Pump handles the pending events; the operator's
// input (mouse, keys, the close box) reaches only the controls marked live
// (an Abort button, the main dialog's Exit) and is dropped for every other
// one. User-interface thread only.
#pragma once

#include <QObject>
#include <functional>

class QWidget;

namespace tavo {

class RunGate : public QObject {
 public:
  // active tells whether a job runs (checked at each event).
  explicit RunGate(std::function<bool()> active, QObject* parent = nullptr);
  ~RunGate() override;

  // Handles the pending events (the gate drops what it must).
  void Pump();

  // A control that takes the operator's input while a job runs.
  static void MarkLive(QWidget* control, bool live = true);

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  std::function<bool()> active_;
};

}  // namespace tavo
