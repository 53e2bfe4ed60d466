/*
 * Puts up the open-file dialog and the text window when a display is present. The chooser sets up
 * Qt's own open dialog with two filters, a default suffix and a read-only box, and hands back a
 * cleaned absolute path. TextWindow loads a file into a plain-text editor and notes whether it had
 * CRLF line ends and whether it was valid UTF-8. Save uses both notes to write the file back in
 * the same form. done catches every way the window closes so unsaved text can be saved.
 * QtTextViewer builds the window, reports a file it could not read, and otherwise runs it modally.
 */
#include "platform/qt/qt_file_ui.h"

#include <QApplication>
#include <QCheckBox>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QFontDatabase>
#include <QGridLayout>
#include <QLineEdit>
#include <QMenuBar>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QSaveFile>
#include <QStringDecoder>
#include <QVBoxLayout>

namespace tavo {

namespace {

// The file name field holds what the Windows field held.
constexpr int kFileNameMax = 256;

// Decodes with the local 8-bit encoding, the same one Choose uses to encode the path it returns.
QString Latin(const std::string& text) { return QString::fromLocal8Bit(text.c_str()); }

}  // namespace

bool QtFileChooser::Choose(const std::string& extension, const std::string& initial_dir,
                           std::string& chosen) {
  QFileDialog dialog(QApplication::activeWindow(), QStringLiteral("Open"));
  // Qt's own dialog everywhere, so the read-only box can be part of it.
  dialog.setOption(QFileDialog::DontUseNativeDialog);
  // The filter list shows only the names, without the patterns in brackets.
  dialog.setOption(QFileDialog::HideNameFilterDetails);
  dialog.setAcceptMode(QFileDialog::AcceptOpen);
  dialog.setFileMode(QFileDialog::ExistingFile);

  // An extension of "vio*" gives the pattern "*.vio*".
  QString pattern = QStringLiteral("*.") + Latin(extension);
  // "All Files" is every file, as "*.*" is on Windows (names without a dot too).
  dialog.setNameFilters({pattern + QStringLiteral(" Files (") + pattern + QStringLiteral(")"),
                         QStringLiteral("All Files (*)")});
  // The extension filter is the one in use when the dialog opens.
  dialog.selectNameFilter(dialog.nameFilters().first());
  // A typed name without extension gets the extension; wildcards cannot be
  // part of a file name, so "vio*" gives ".vio".
  QString suffix = Latin(extension);
  suffix.remove(QLatin1Char('*')).remove(QLatin1Char('?'));
  dialog.setDefaultSuffix(suffix);
  if (!initial_dir.empty()) dialog.setDirectory(Latin(initial_dir));

  // This field exists only in Qt's own dialog; if it is not found, the name is left without a
  // length limit.
  if (auto* name = dialog.findChild<QLineEdit*>(QStringLiteral("fileNameEdit")))
    name->setMaxLength(kFileNameMax - 1);
  auto* readOnly = new QCheckBox(QStringLiteral("Open as &read-only"), &dialog);
  readOnly->setObjectName(QStringLiteral("readOnly"));
  readOnly->setChecked(true);
  // Starts in step with the ticked box, and the toggle handler keeps the two matched.
  dialog.setOption(QFileDialog::ReadOnly, true);
  QObject::connect(readOnly, &QCheckBox::toggled, &dialog,
                   [&dialog](bool on) { dialog.setOption(QFileDialog::ReadOnly, on); });
  // The box goes in a new row spanning every column; if the layout is not a grid, the box is never
  // placed.
  if (auto* grid = qobject_cast<QGridLayout*>(dialog.layout()))
    grid->addWidget(readOnly, grid->rowCount(), 0, 1, grid->columnCount());

  // On cancel or an empty selection, chosen is left unchanged.
  if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) return false;
  // For example "/data/../runs/a.vio" becomes "/runs/a.vio".
  chosen = QDir::cleanPath(QFileInfo(dialog.selectedFiles().first()).absoluteFilePath())
               .toLocal8Bit()
               .toStdString();
  return true;
}

TextWindow::TextWindow(const QString& host_path, QWidget* parent)
    : QDialog(parent), editor_(new QPlainTextEdit(this)), path_(host_path) {
  setWindowFlags(windowFlags() | Qt::WindowMinMaxButtonsHint);
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  auto* menus = new QMenuBar(this);
  QMenu* file = menus->addMenu(QStringLiteral("&File"));
  file->addAction(QStringLiteral("&Save"), QKeySequence::Save, this, [this] { Save(); });
  file->addSeparator();
  file->addAction(QStringLiteral("E&xit"), this, [this] { reject(); });
  layout->setMenuBar(menus);
  layout->addWidget(editor_);

  editor_->setFont(QFontDatabase::systemFont(QFontDatabase::FixedFont));
  editor_->setLineWrapMode(QPlainTextEdit::NoWrap);
  resize(680, 520);

  QFile in(path_);
  // An empty path or a missing file leaves the editor empty and loaded_ true, so saving creates
  // the file.
  if (!path_.isEmpty() && in.exists()) {
    if (!in.open(QIODevice::ReadOnly)) {
      loaded_ = false;
      error_ = in.errorString();
    } else {
      QByteArray bytes = in.readAll();
      // A single CRLF marks the whole file: "a\r\nb\n" loads as "a\nb\n" and is saved as
      // "a\r\nb\r\n".
      crlf_ = bytes.contains("\r\n");
      QStringDecoder utf8(QStringDecoder::Utf8);
      QString text = utf8.decode(bytes);
      // Files written on the Windows station are often Latin-1: keep their bytes.
      if (utf8.hasError()) {
        latin1_ = true;
        text = QString::fromLatin1(bytes);
      }
      if (crlf_) text.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
      editor_->setPlainText(text);
    }
  }
  // Loading the text is not an edit, so the title starts without an asterisk.
  editor_->document()->setModified(false);
  connect(editor_->document(), &QTextDocument::modificationChanged, this,
          [this](bool) { UpdateTitle(); });
  UpdateTitle();
}

void TextWindow::UpdateTitle() {
  QString name = path_.isEmpty() ? QStringLiteral("Untitled") : QFileInfo(path_).fileName();
  QString where = path_.isEmpty() ? QString() : QStringLiteral(" - ") + QFileInfo(path_).absolutePath();
  // A changed file titles as "*a.vio - /runs".
  setWindowTitle((editor_->document()->isModified() ? QStringLiteral("*") : QString()) + name + where);
}

bool TextWindow::Save() {
  if (path_.isEmpty()) {
    // Cancelling the name dialog returns false and the text stays modified.
    QString chosen = QFileDialog::getSaveFileName(this, QStringLiteral("Save As"));
    if (chosen.isEmpty()) return false;
    // The new name is kept even if writing then fails.
    path_ = chosen;
  }
  QString text = editor_->toPlainText();
  if (crlf_) text.replace(QStringLiteral("\n"), QStringLiteral("\r\n"));
  QByteArray bytes;
  if (latin1_) {
    // Characters Latin-1 cannot hold would be lost: write UTF-8 then.
    QStringEncoder latin1(QStringEncoder::Latin1);
    bytes = latin1.encode(text);
    // One character that Latin-1 cannot hold makes the whole file UTF-8; latin1_ stays set, so the
    // next save tries Latin-1 again.
    if (latin1.hasError()) bytes = text.toUtf8();
  } else {
    bytes = text.toUtf8();
  }
  // Written beside the file and renamed over it: a failed save leaves the
  // old file whole.
  QSaveFile out(path_);
  // A short write also fails, and commit replaces the old file only when everything before it
  // succeeded.
  if (!out.open(QIODevice::WriteOnly) || out.write(bytes) != bytes.size() || !out.commit()) {
    QMessageBox::warning(this, QStringLiteral("Save"),
                         QStringLiteral("Could not save %1:\n%2").arg(path_, out.errorString()));
    return false;
  }
  editor_->document()->setModified(false);
  UpdateTitle();
  return true;
}

// Every close passes through here, including Exit, Escape and the close box, because each of them
// calls reject.
void TextWindow::done(int result) {
  if (editor_->document()->isModified()) {
    QString name = path_.isEmpty() ? QStringLiteral("Untitled") : QFileInfo(path_).fileName();
    auto answer = QMessageBox::question(
        this, windowTitle(), QStringLiteral("Do you want to save changes to %1?").arg(name),
        QMessageBox::Save | QMessageBox::Discard | QMessageBox::Cancel, QMessageBox::Save);
    if (answer == QMessageBox::Cancel) return;
    // If the save fails or its name dialog is cancelled, the window stays open.
    if (answer == QMessageBox::Save && !Save()) return;
  }
  QDialog::done(result);
}

void QtTextViewer::Show(const std::string& host_path) {
  // The window lives on the stack and is destroyed when Show returns.
  TextWindow window(QString::fromLocal8Bit(host_path.c_str()), QApplication::activeWindow());
  // Fails only when the file exists but could not be opened.
  if (!window.loaded()) {
    QMessageBox::warning(QApplication::activeWindow(), QStringLiteral("Open"),
                         QStringLiteral("Could not open %1:\n%2").arg(window.path(), window.error()));
    return;
  }
  window.exec();
}

}  // namespace tavo
