/*
 * Builds the self-message window over a SelfMessages object and moves values and button presses
 * between them. The constructor lays out every control in dialog units and connects each button to
 * one of the object's actions. exec makes the window the object's view before opening it, and done
 * closes the object and lets go of the view. Values cross through PullControls and PushControls.
 * The Enter key reaches OnEnter both from the dialog and from filters on the two combo boxes;
 * OnEnter presses a focused button, sends a message or runs the command file, depending on where
 * the focus is.
 */
#include "Tavo/dlg_msg_l2.h"

#include <QAbstractItemView>
#include <QApplication>
#include <QButtonGroup>
#include <QCheckBox>
#include <QComboBox>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>

#include <optional>

#include "platform/qt/dialog_builder.h"
#include "platform/qt/qt_resources.h"
#include "platform/qt/run_gate.h"

namespace {

using tavo::DialogBuilder;
using tavo::DialogUnits;

// The crate buttons stand in a grid of three columns, in group order by rows.
constexpr int kCrateColumns = 3;
// Crate i goes to column i % 3 and row i / 3. For example, i = 4 is column 1, row 1, placed at
// left 14 + 96 = 110 and top 50 + 12 = 62, and is 92 wide.
constexpr int kCrateLeft = 14;
constexpr int kCrateTop = 50;
constexpr int kCrateWidth = 96;
constexpr int kCrateRowHeight = 12;

// Strings cross between the object and Qt in the locale's 8-bit encoding, in both directions.
QString Text(const std::string& text) { return QString::fromLocal8Bit(text.c_str()); }
std::string Std(const QString& text) { return text.toLocal8Bit().toStdString(); }

// Puts history into the combo's list (newest first), keeping its edit text.
void ShowHistory(QComboBox* combo, const std::vector<std::string>& history, const QString& text) {
  QStringList wanted;
  for (const std::string& entry : history) wanted << Text(entry);
  QStringList shown;
  for (int i = 0; i < combo->count(); ++i) shown << combo->itemText(i);
  // The list is rebuilt only when it differs, and the edit text is set after that, so the typed
  // text survives a rebuild.
  if (shown != wanted) {
    combo->clear();
    combo->addItems(wanted);
  }
  combo->setEditText(text);
}

}  // namespace

Dlg_Msg_L2::Dlg_Msg_L2(SelfMessages& messages, QWidget* parent)
    : QDialog(parent), messages_(messages) {
  setWindowTitle(QStringLiteral("Send Jorn Message to Self"));
  setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                 Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint);
  setFont(DialogUnits::DialogFont("MS Sans Serif", 8));
  DialogBuilder build(this);
  // Every position and size passed to the builder is in dialog units of the font set above.
  setFixedSize(build.units().Size(320, 292));

  // Heading between two pictures.
  build.Picture(tavo::resources::Bitmap142(), 8, 4, 50, 28);
  QLabel* heading = build.Label("L2 Fake ZELT Messages ", 70, 12, 180);
  QFont bold = font();
  bold.setBold(true);
  bold.setPointSize(font().pointSize() + 2);
  heading->setFont(bold);
  heading->setAlignment(Qt::AlignHCenter | Qt::AlignTop);
  heading->setGeometry(build.units().Rect(70, 12, 180, 12));
  build.Picture(tavo::resources::Bitmap144(), 262, 4, 50, 28);

  // Frames first, so that the controls lie above them.
  build.Group("Send a Fake ZELT Message to L2 TCC ", 6, 36, 308, 148);
  build.Separator(6, 190, 308);
  build.Group("Send Message Command File ", 6, 196, 308, 70);

  // Each radio's id is its index in kCrateButtons, so idClicked and checkedId give that index
  // directly.
  crates_ = new QButtonGroup(this);
  for (int i = 0; i < SelfMessages::kCrates; ++i) {
    const CrateButton& crate = SelfMessages::kCrateButtons[i];
    QRadioButton* radio =
        build.Radio(crates_, i, crate.control, crate.caption,
                    kCrateLeft + (i % kCrateColumns) * kCrateWidth,
                    kCrateTop + (i / kCrateColumns) * kCrateRowHeight, kCrateWidth - 4);
    // A disabled crate still keeps its place and its id in the group.
    radio->setEnabled(crate.enabled);
  }
  message_ = build.Combo(kIdMessage, 14, 126, 294);
  QPushButton* send = build.Button(kIdSend, "Send", 14, 144, 50, 14);
  QPushButton* check = build.Button(kIdCheckReply, "Check Reply", 70, 144, 56, 14);
  answer_ = build.Box(kIdAnswer, 14, 164, 294, true);

  commandFile_ = build.Combo(kIdCommandFile, 14, 209, 204);
  QPushButton* find = build.Button(kIdFind, "Find...", 224, 208, 38, 14);
  execute_ = build.Button(kIdExecute, "Execute", 268, 208, 40, 14);
  tavo::RunGate::MarkLive(execute_);
  QPushButton* syntax = build.Button(kIdSyntaxRules, "Syntax Rules", 14, 228, 58, 14);
  showProgress_ = build.Check(kIdShowProgress, "Show Progress", 84, 230, 66);
  showDetails_ = build.Check(kIdShowDetails, "Show Details", 154, 230, 62);
  showDetails_->setEnabled(false);  // the value has no effect
  status_ = build.Box(kIdStatus, 14, 247, 294, true);

  QPushButton* done_button = build.Button(kIdDone, "Done", 134, 272, 52, 15);
  done_button->setDefault(true);
  version_ = build.Box(kIdVersion, 270, 274, 44, true);

  // The filter goes on the line edit as well, because key presses go to the line edit while it has
  // the focus.
  for (QComboBox* combo : {message_, commandFile_}) {
    combo->installEventFilter(this);
    combo->lineEdit()->installEventFilter(this);
  }
  connect(crates_, &QButtonGroup::idClicked, this, [this](int index) { messages_.ChooseCrate(index); });
  connect(send, &QPushButton::clicked, this, [this] { messages_.Send(); });
  connect(check, &QPushButton::clicked, this, [this] { messages_.CheckReply(); });
  connect(find, &QPushButton::clicked, this, [this] { messages_.Find(); });
  connect(execute_, &QPushButton::clicked, this, &Dlg_Msg_L2::OnExecute);
  connect(syntax, &QPushButton::clicked, this, [this] { messages_.SyntaxRules(); });
  connect(done_button, &QPushButton::clicked, this, &QDialog::accept);
  // Watches focus across the whole application so that leaving the file box clears
  // executedByEnter_.
  connect(qApp, &QApplication::focusChanged, this, &Dlg_Msg_L2::OnFocusChanged);
}

Dlg_Msg_L2::~Dlg_Msg_L2() {
  // Focus moves while the widgets go away; this part of the window is gone by then.
  disconnect(qApp, &QApplication::focusChanged, this, &Dlg_Msg_L2::OnFocusChanged);
  // Also let go here, so the object is never left holding this window if it goes away without
  // done.
  messages_.SetView(nullptr);
}

int Dlg_Msg_L2::exec() {
  messages_.SetView(this);
  messages_.Open();
  // Each opening starts with Enter in the file box running the file rather than closing the
  // window.
  executedByEnter_ = false;
  message_->setFocus();
  return QDialog::exec();
}

void Dlg_Msg_L2::accept() {
  // "Done" keeps what the operator typed, as every OK of a dialog does.
  PullControls(messages_.values());
  // QDialog::accept ends in done, which closes the object, so the values are pulled before that
  // happens.
  QDialog::accept();
}

void Dlg_Msg_L2::done(int result) {
  messages_.Close();
  messages_.SetView(nullptr);
  QDialog::done(result);
}

QWidget* Dlg_Msg_L2::Control(int id) const { return tavo::FindControl(this, id); }

void Dlg_Msg_L2::PullControls(SelfMessageValues& v) {
  v.show_details = showDetails_->isChecked() ? 1 : 0;
  v.show_progress = showProgress_->isChecked() ? 1 : 0;
  v.answer_text = Std(answer_->text());
  v.version_label = Std(version_->text());
  // This is -1 when no crate is checked.
  v.crate_choice = crates_->checkedId();
  v.status_text = Std(status_->text());
  v.message_text = Std(message_->currentText());
  v.command_file = Std(commandFile_->currentText());
}

void Dlg_Msg_L2::PushControls(const SelfMessageValues& v,
                              const std::vector<std::string>& message_history,
                              const std::vector<std::string>& file_history) {
  showDetails_->setChecked(v.show_details != 0);
  showProgress_->setChecked(v.show_progress != 0);
  answer_->setText(Text(v.answer_text));
  version_->setText(Text(v.version_label));
  // A choice that has no button, such as -1, gives nullptr here and leads to unchecking.
  if (QAbstractButton* crate = crates_->button(v.crate_choice)) {
    crate->setChecked(true);
  } else if (QAbstractButton* checked = crates_->checkedButton()) {
    // No choice: an exclusive group cannot clear itself.
    crates_->setExclusive(false);
    checked->setChecked(false);
    crates_->setExclusive(true);
  }
  status_->setText(Text(v.status_text));
  ShowHistory(message_, message_history, Text(v.message_text));
  ShowHistory(commandFile_, file_history, Text(v.command_file));
}

// The object waits on this thread for an answer or a file: paint now,
// without running the event loop (which would let the operator press buttons).
void Dlg_Msg_L2::Repaint() { repaint(); }

void Dlg_Msg_L2::keyPressEvent(QKeyEvent* event) {
  if (event->key() != Qt::Key_Return && event->key() != Qt::Key_Enter) {
    QDialog::keyPressEvent(event);
    return;
  }
  event->accept();
  OnEnter();
}

bool Dlg_Msg_L2::eventFilter(QObject* watched, QEvent* event) {
  if (event->type() == QEvent::KeyPress) {
    auto* key = static_cast<QKeyEvent*>(event);
    bool enter = key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter;
    // Only the two combos and their line edits carry the filter, so anything that is not message_
    // must belong to commandFile_.
    auto* combo = watched == message_ || watched == message_->lineEdit() ? message_ : commandFile_;
    // While the popup list is open, Enter is left to the combo so that it picks an item.
    if (enter && !combo->view()->isVisible()) {
      OnEnter();
      // Returning true keeps the combo from acting on Enter itself.
      return true;
    }
  }
  return QDialog::eventFilter(watched, event);
}

bool Dlg_Msg_L2::InCombo(QWidget* widget, QComboBox* combo) const {
  return widget != nullptr && (widget == combo || widget == combo->lineEdit());
}

void Dlg_Msg_L2::OnEnter() {
  QWidget* focus = focusWidget();
  if (focus == nullptr) return;
  // A focused push button is pressed, as on every dialog ("Done" closes).
  if (auto* button = qobject_cast<QPushButton*>(focus)) {
    button->click();
    return;
  }
  // For a widget that is not a button, qobject_cast gives nullptr, which no group holds.
  bool on_crate = crates_->buttons().contains(qobject_cast<QAbstractButton*>(focus));
  if (InCombo(focus, message_) || on_crate) {
    messages_.Send();
    // After a send the focus goes back to the message box with its first item, the newest,
    // selected, so new typing replaces it.
    message_->setFocus(Qt::OtherFocusReason);
    if (message_->count() > 0) message_->setCurrentIndex(0);
    message_->lineEdit()->selectAll();
  } else if (InCombo(focus, commandFile_)) {
    // Enter, Enter in the file box with no focus change between them: the first runs the file, and
    // the second accepts.
    if (executedByEnter_) {
      accept();
      return;
    }
    OnExecute();
    executedByEnter_ = true;
  }
}

void Dlg_Msg_L2::OnExecute() {
  FileRunControl* control = messages_.run_control();
  // Execute does not return until the file stops, so a click during the run comes back here and
  // stops it.
  if (control != nullptr && control->running()) {
    control->Abort();
    return;
  }
  // The button text changes around the blocking call, and OnExecute always puts it back
  // afterwards, also after an Abort.
  execute_->setText(QStringLiteral("Abort"));
  messages_.Execute();
  execute_->setText(QStringLiteral("Execute"));
}

void Dlg_Msg_L2::OnFocusChanged(QWidget* /*old_focus*/, QWidget* now) {
  // Any focus outside the file box, including none, means the next Enter there runs the file
  // again.
  if (!InCombo(now, commandFile_)) executedByEnter_ = false;
}

void RunSelfMessageDialog(SelfMessages& messages) {
  // Where the operator last put the window, for the rest of the run.
  static std::optional<QPoint> last_place;
  Dlg_Msg_L2 dialog(messages);
  if (last_place) dialog.move(*last_place);
  dialog.exec();
  // The position is read after exec returns, when the window is closed but not yet destroyed.
  last_place = dialog.pos();
}
