/*
 * Builds the fixed-size "VME IO" window in dialog units and moves values between its controls and
 * a DirectVmeAccess object, which holds every value and carries out every action. exec() registers
 * the window as the object's view and opens the object, which can then fill and read the controls
 * through PushControls and PullControls and paint them mid-run through Repaint. Buttons call the
 * object's actions directly. Return and Enter are routed by OnEnter according to the focused
 * control, through both keyPressEvent and an event filter on the command-file box. done() closes
 * the object and withdraws the view on every way out, and the destructor withdraws it again.
 */
#include "Src/dlg_io_vme.h"

#include <QAbstractButton>
#include <QApplication>
#include <QButtonGroup>
#include <QCheckBox>
#include <QComboBox>
#include <QFrame>
#include <QGroupBox>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QAbstractItemView>
#include <QPushButton>
#include <QRadioButton>
#include <QSpinBox>

#include <optional>

#include "platform/qt/dialog_builder.h"
#include "platform/qt/dialog_units.h"
#include "platform/qt/qt_resources.h"
#include "platform/qt/run_gate.h"

namespace {

using tavo::DialogBuilder;
using tavo::DialogUnits;

// One radio button: its control id, label, the DirectVmeValues value it stands for, and its place
// and width in dialog units.
struct Choice {
  int id;
  const char* text;
  int value;
  int x, y, width;
};

// Radio groups of dialog 154: each button with the value it stands for.
const Choice kFormats[] = {{Dlg_IO_VME::kIdDec, "Dec", DirectVmeValues::kDec, 302, 174, 30},
                           {Dlg_IO_VME::kIdHex, "Hex", DirectVmeValues::kHex, 338, 174, 30},
                           {Dlg_IO_VME::kIdBin, "Bin", DirectVmeValues::kBin, 374, 174, 30}};
const Choice kSpaces[] = {{Dlg_IO_VME::kIdA32, "A32", DirectVmeValues::kA32, 264, 70, 32},
                          {Dlg_IO_VME::kIdA24, "A24", DirectVmeValues::kA24, 298, 70, 32},
                          {Dlg_IO_VME::kIdA16, "A16", DirectVmeValues::kA16, 332, 70, 32},
                          {Dlg_IO_VME::kIdDpm, "DPM", DirectVmeValues::kDpm, 366, 70, 34}};
const Choice kSizes[] = {{Dlg_IO_VME::kIdD32, "D32", DirectVmeValues::kD32, 264, 84, 32},
                         {Dlg_IO_VME::kIdD16, "D16", DirectVmeValues::kD16, 298, 84, 32},
                         {Dlg_IO_VME::kIdD8, "D8", DirectVmeValues::kD8, 332, 84, 32}};
const Choice kPrivileges[] = {
    {Dlg_IO_VME::kIdSupervisory, "Supervisory", DirectVmeValues::kSupervisory, 264, 98, 60},
    {Dlg_IO_VME::kIdNonPrivileged, "Non-Privileged", DirectVmeValues::kNonPrivileged, 328, 98,
     72}};
const Choice kCycles[] = {
    {Dlg_IO_VME::kIdProgram, "Program", DirectVmeValues::kProgram, 264, 112, 42},
    {Dlg_IO_VME::kIdData, "Data", DirectVmeValues::kData, 308, 112, 30},
    {Dlg_IO_VME::kIdBlockTransfer, "Block Transfer", DirectVmeValues::kBlockTransfer, 340, 112,
     62}};
const Choice kMethods[] = {
    {Dlg_IO_VME::kIdBit3Api, "Bit3 API", DirectVmeValues::kBit3Api, 264, 126, 50},
    {Dlg_IO_VME::kIdMemMap, "MemMap", DirectVmeValues::kMemMap, 328, 126, 50}};

// The standard range check's words, as the operator knows them.
const char kAdaptorRange[] = "Please enter an integer between 0 and 7.";

// Text and Std convert through the same local 8-bit encoding, so a string pushed and pulled back
// comes out unchanged for characters that encoding holds.
QString Text(const std::string& text) { return QString::fromLocal8Bit(text.c_str()); }
std::string Std(const QString& text) { return text.toLocal8Bit().toStdString(); }

// Builds one radio group in which each button is numbered by its value, not its control id. So
// checkedId() and button() speak in DirectVmeValues' values, while Control() still finds a button
// by its id. With nothing checked, checkedId() gives -1.
template <std::size_t N>
QButtonGroup* Radios(QWidget* parent, DialogBuilder& build, const Choice (&choices)[N]) {
  auto* group = new QButtonGroup(parent);
  for (const Choice& choice : choices)
    build.Radio(group, choice.value, choice.id, choice.text, choice.x, choice.y, choice.width);
  return group;
}

// A value with no button leaves the group as it was, keeping whichever button was already checked.
void Select(QButtonGroup* group, int value) {
  if (QAbstractButton* button = group->button(value)) button->setChecked(true);
}

}  // namespace

Dlg_IO_VME::Dlg_IO_VME(DirectVmeAccess& access, QWidget* parent)
    : QDialog(parent), access_(access) {
  setWindowTitle(QStringLiteral("VME IO"));
  setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                 Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint);
  setFont(DialogUnits::DialogFont("MS Sans Serif", 8));
  DialogBuilder build(this);
  // The window cannot be resized; 420 by 298 are dialog units, which the builder's units() turns
  // into pixels.
  setFixedSize(build.units().Size(420, 298));

  // Title: icon, words and picture.
  build.Icon(tavo::resources::Icon132().pixmap(32), 8, 6);
  QLabel* title = build.Label("Direct Access  to VME Space", 40, 12, 200);
  QFont bold = font();
  bold.setBold(true);
  bold.setPointSize(font().pointSize() + 2);
  title->setFont(bold);
  // The geometry is set again after the bold, larger font, with an explicit 12-unit height for the
  // bigger text.
  title->setGeometry(build.units().Rect(40, 12, 200, 12));
  build.Picture(tavo::resources::VmeAccessPicture(), 352, 4, 60, 28);

  // Frames first, so that the controls lie above them.
  build.Group("Select VME  Address in Communication Crate", 6, 36, 408, 122);
  build.Group("VME Access Type", 256, 46, 152, 106);
  build.Group("Display Format", 296, 162, 118, 28);
  build.Separator(6, 196, 408);
  build.Group("VME IO Command File ", 6, 202, 408, 70);

  // The address, data and repeat boxes, in tab order; wide enough for a
  // 32-bit value in Bin ("0b" and eight groups of four digits) uncut.
  build.Label("VME Address", 14, 52, 54);
  // The last argument of Box makes the box read-only; Data In, status and version are created that
  // way, as the tests check.
  address_ = build.Box(kIdAddress, 70, 50, 180, false);
  build.Label("Data Out", 14, 68, 54);
  dataOut_ = build.Box(kIdDataOut, 70, 66, 180, false);
  build.Label("Data In", 14, 84, 54);
  dataIn_ = build.Box(kIdDataIn, 70, 82, 180, true);
  build.Label("Repeat Count", 14, 100, 54);
  repeat_ = build.Box(kIdRepeat, 70, 98, 180, false);

  // The access type.
  build.Label("Bit3 Adaptor Number", 264, 57, 80);
  adaptor_ = new QSpinBox(this);
  adaptor_->setObjectName(QString::number(kIdAdaptor));
  // The spin box itself refuses typed digits outside 0 to kMaxAdaptor; an emptied box is the case
  // PullControls has to catch.
  adaptor_->setRange(0, DirectVmeValues::kMaxAdaptor);
  adaptor_->setGeometry(build.units().Rect(350, 55, 34, 12));
  space_ = Radios(this, build, kSpaces);
  size_ = Radios(this, build, kSizes);
  privilege_ = Radios(this, build, kPrivileges);
  cycle_ = Radios(this, build, kCycles);
  // Block Transfer is shown but can never be chosen.
  cycle_->button(DirectVmeValues::kBlockTransfer)->setEnabled(false);
  method_ = Radios(this, build, kMethods);

  // Single accesses.
  QPushButton* read = build.Button(kIdRead, "Read", 10, 166, 44, 14);
  QPushButton* write = build.Button(kIdWrite, "Write", 60, 166, 44, 14);
  readAfterWrite_ = build.Check(kIdReadAfterWrite, "Read after Write", 112, 164, 80);
  invert_ = build.Check(kIdInvert, "Invert Data Out", 112, 177, 80);
  format_ = Radios(this, build, kFormats);

  // Command files.
  commandFile_ = build.Combo(kIdCommandFile, 14, 215, 304);
  // Both the combo and its line edit get the filter, because while the operator types, key presses
  // arrive at the line edit; without the filter the editable combo would take Enter itself.
  commandFile_->installEventFilter(this);
  commandFile_->lineEdit()->installEventFilter(this);
  QPushButton* find = build.Button(kIdFind, "Find...", 324, 214, 38, 14);
  execute_ = build.Button(kIdExecute, "Execute", 368, 214, 40, 14);
  // The Execute button is marked for the run gate. The tests show it still takes a click while a
  // file runs, which is how Abort is reached, while a click on another button is dropped.
  tavo::RunGate::MarkLive(execute_);
  QPushButton* syntax = build.Button(kIdSyntaxRules, "Syntax Rules", 14, 234, 58, 14);
  showProgress_ = build.Check(kIdShowProgress, "Show Progress", 84, 236, 66);
  showDetails_ = build.Check(kIdShowDetails, "Show Details", 154, 236, 62);
  status_ = build.Box(kIdStatus, 14, 253, 394, true);

  QPushButton* done_button = build.Button(kIdDone, "Done", 184, 278, 52, 15);
  // Done is the default button, but Return never reaches QDialog's default handling. keyPressEvent
  // and the filter send it to OnEnter, which clicks Done only when Done has the focus.
  done_button->setDefault(true);
  version_ = build.Box(kIdVersion, 370, 280, 44, true);

  connect(read, &QPushButton::clicked, this, [this] { access_.Read(); });
  connect(write, &QPushButton::clicked, this, [this] { access_.Write(); });
  connect(find, &QPushButton::clicked, this, [this] { access_.Find(); });
  connect(execute_, &QPushButton::clicked, this, &Dlg_IO_VME::OnExecute);
  connect(syntax, &QPushButton::clicked, this, [this] { access_.SyntaxRules(); });
  connect(done_button, &QPushButton::clicked, this, &QDialog::accept);
  connect(format_, &QButtonGroup::idClicked, this, [this](int format) { access_.SetFormat(format); });
  // Application-wide focus changes let executedByEnter_ be cleared as soon as the focus leaves the
  // command-file box.
  connect(qApp, &QApplication::focusChanged, this, &Dlg_IO_VME::OnFocusChanged);
}

Dlg_IO_VME::~Dlg_IO_VME() {
  // Focus moves while the widgets go away; this part of the window is gone by then.
  disconnect(qApp, &QApplication::focusChanged, this, &Dlg_IO_VME::OnFocusChanged);
  // Withdraws the view so the object no longer calls into a window being destroyed.
  access_.SetView(nullptr);
}

int Dlg_IO_VME::exec() {
  // The view is set before Open, so that Open can already reach these controls.
  access_.SetView(this);
  access_.Open();
  // Each opening starts with Enter in the command-file box executing the file, not closing the
  // window.
  executedByEnter_ = false;
  // The focus is placed before the modal loop starts, so the window opens with the address box
  // focused and its text selected.
  FocusSelected(kIdAddress);
  return QDialog::exec();
}

void Dlg_IO_VME::accept() {
  // "Done" keeps what the operator typed, as every OK of a dialog does; a
  // refused adaptor number keeps the window open.
  if (access_.ReadControls() != 0) return;
  QDialog::accept();
}

void Dlg_IO_VME::done(int result) {
  // QDialog's accept and reject both end here, so the object is closed and the view withdrawn
  // however the window goes.
  access_.Close();
  access_.SetView(nullptr);
  QDialog::done(result);
}

QWidget* Dlg_IO_VME::Control(int id) const {
  // The arrows belong to the QSpinBox itself, so the up-down id resolves to the box.
  if (id == kIdAdaptorUpDown) id = kIdAdaptor;
  return tavo::FindControl(this, id);
}

void Dlg_IO_VME::PullControls(DirectVmeValues& v) {
  v.repeatText = Std(repeat_->text());
  v.format = format_->checkedId();
  v.addressText = Std(address_->text());
  v.readAfterWrite = readAfterWrite_->isChecked() ? 1 : 0;
  v.dataInText = Std(dataIn_->text());
  v.dataOutText = Std(dataOut_->text());
  v.version = Std(version_->text());
  v.space = space_->checkedId();
  v.method = method_->checkedId();
  v.size = size_->checkedId();
  // hasAcceptableInput is false, for example, once the box's text has been erased; value() is read
  // only when the text is acceptable.
  if (adaptor_->hasAcceptableInput()) {
    v.adaptor = adaptor_->value();
  } else {
    // The standard range check: the operator is told, the box gets the focus
    // and the number handed on is out of range, so the action does not go on.
    QMessageBox::warning(this, windowTitle(), QString::fromLatin1(kAdaptorRange));
    FocusSelected(kIdAdaptor);
    v.adaptor = -1;
  }
  v.invert = invert_->isChecked() ? 1 : 0;
  v.status = Std(status_->text());
  v.commandFile = Std(commandFile_->currentText());
  v.showDetails = showDetails_->isChecked() ? 1 : 0;
  v.showProgress = showProgress_->isChecked() ? 1 : 0;
  v.privilege = privilege_->checkedId();
  v.cycle = cycle_->checkedId();
}

void Dlg_IO_VME::PushControls(const DirectVmeValues& v) {
  repeat_->setText(Text(v.repeatText));
  Select(format_, v.format);
  address_->setText(Text(v.addressText));
  readAfterWrite_->setChecked(v.readAfterWrite != 0);
  dataIn_->setText(Text(v.dataInText));
  dataOut_->setText(Text(v.dataOutText));
  version_->setText(Text(v.version));
  Select(space_, v.space);
  Select(method_, v.method);
  Select(size_, v.size);
  // setValue clamps to 0..7, so a -1 left by a refused pull is shown as 0.
  adaptor_->setValue(v.adaptor);
  invert_->setChecked(v.invert != 0);
  status_->setText(Text(v.status));
  // The history as the object keeps it; the edit field shows the file in use.
  QStringList history;
  for (const std::string& file : access_.history()) history << Text(file);
  QStringList shown;
  for (int i = 0; i < commandFile_->count(); ++i) shown << commandFile_->itemText(i);
  // The list is rebuilt only when it differs, so an unchanged history is left untouched on each
  // push.
  if (shown != history) {
    commandFile_->clear();
    commandFile_->addItems(history);
  }
  // The edit text is set after the list, because adding items to an empty combo makes the first
  // item current and puts its text in the edit field.
  commandFile_->setEditText(Text(v.commandFile));
  showDetails_->setChecked(v.showDetails != 0);
  showProgress_->setChecked(v.showProgress != 0);
  Select(privilege_, v.privilege);
  Select(cycle_, v.cycle);
}

void Dlg_IO_VME::Repaint() {
  // A command file keeps the user-interface thread busy: paint now, without
  // running the event loop (which would let the operator press buttons).
  repaint();
}

void Dlg_IO_VME::keyPressEvent(QKeyEvent* event) {
  // Every key except Return and Enter gets QDialog's handling; those two are consumed here, so
  // they never press the default Done button.
  if (event->key() != Qt::Key_Return && event->key() != Qt::Key_Enter) {
    QDialog::keyPressEvent(event);
    return;
  }
  event->accept();
  OnEnter();
}

bool Dlg_IO_VME::eventFilter(QObject* watched, QEvent* event) {
  if (event->type() == QEvent::KeyPress) {
    auto* key = static_cast<QKeyEvent*>(event);
    bool enter = key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter;
    // While the drop-down list is open, Enter goes on to the combo so it picks the highlighted
    // entry.
    if (enter && !commandFile_->view()->isVisible()) {
      OnEnter();
      return true;
    }
  }
  return QDialog::eventFilter(watched, event);
}

void Dlg_IO_VME::OnEnter() {
  QWidget* focus = focusWidget();
  if (focus == nullptr) return;
  // A focused push button is pressed, as on every dialog ("Done" closes).
  if (auto* button = qobject_cast<QPushButton*>(focus)) {
    button->click();
    return;
  }
  // Enter walks the boxes. From the address it moves to Data Out. From Data Out or Repeat it
  // writes, then stays on Data Out for the next value. From the adaptor, or the line edit inside
  // it whose parent is the spin box, it goes back to the address. Any other focus, such as a check
  // box or Data In, does nothing.
  if (focus == address_) {
    FocusSelected(kIdDataOut);
  } else if (focus == dataOut_ || focus == repeat_) {
    access_.Write();
    FocusSelected(kIdDataOut);
  } else if (focus == adaptor_ || focus->parentWidget() == adaptor_) {
    FocusSelected(kIdAddress);
  } else if (focus == commandFile_ || focus == commandFile_->lineEdit()) {
    if (executedByEnter_) {
      accept();
      return;
    }
    OnExecute();
    // The flag is set only after the run returns, so the next Enter here closes the window unless
    // the focus leaves the box first.
    executedByEnter_ = true;
  }
}

void Dlg_IO_VME::OnExecute() {
  FileRunControl* control = access_.run_control();
  // A click on Execute during a run re-enters here while the first call is still inside
  // access_.Execute(). That nested call only asks the run to abort and returns.
  if (control != nullptr && control->running()) {
    control->Abort();
    return;
  }
  execute_->setText(QStringLiteral("Abort"));
  access_.Execute();
  // The label is restored once Execute returns, whether the file finished or was aborted.
  execute_->setText(QStringLiteral("Execute"));
}

void Dlg_IO_VME::FocusSelected(int id) {
  QWidget* control = Control(id);
  if (control == nullptr) return;
  control->setFocus(Qt::OtherFocusReason);
  // Both a line edit and a spin box get their text selected, so typing replaces it.
  if (auto* box = qobject_cast<QLineEdit*>(control)) box->selectAll();
  if (auto* spin = qobject_cast<QSpinBox*>(control)) spin->selectAll();
}

void Dlg_IO_VME::OnFocusChanged(QWidget* /*old_focus*/, QWidget* now) {
  // Focus moving between the combo and its own line edit keeps the flag; a move anywhere else
  // clears it.
  if (now != commandFile_ && now != commandFile_->lineEdit()) executedByEnter_ = false;
}

void RunVmeIoDialog() {
  // Where the operator last put the window, for the rest of the run.
  static std::optional<QPoint> last_place;
  Dlg_IO_VME dialog(TheDirectVmeAccess());
  // The first time, no move is made and the window takes its default place.
  if (last_place) dialog.move(*last_place);
  dialog.exec();
  // The place is kept however the window was closed, by Done or otherwise.
  last_place = dialog.pos();
}
