// FindFile on the Qt file chooser and OpenInNotepad on the Qt text window,
// driven through the station's own functions.
#include <QCheckBox>
#include <QFileDialog>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QTemporaryDir>
#include <QtTest>
#include <string>

#include "platform/qt/qt_application.h"
#include "platform/qt/qt_file_ui.h"
#include "testing/files.h"
#include "testing/qt_modal.h"
#include "cmdfile/file_utils.h"
#include "output/show.h"
#include "platform/drive.h"

using tavo::test::WhenModal;

namespace {

std::string ReadBytes(const QString& path) { return test_support::ReadFile(path.toStdString()); }

void WriteBytes(const QString& path, const std::string& bytes) {
  test_support::WriteFile(path.toStdString(), bytes);
}

}  // namespace

class FileUiTest : public QObject {
  Q_OBJECT

 private slots:
  void initTestCase() {
    static int argc = 1;
    static char name[] = "gui_file_ui_test";
    static char* argv[] = {name, nullptr};
    QVERIFY(tavo::CreateGuiApplication(argc, argv));
    QVERIFY(drive_.isValid());
    platform::SetDriveRoot(drive_.path().toStdString());
    QDir(drive_.path()).mkpath(QStringLiteral("Orvex/Q7_Config"));
    WriteBytes(Path("Orvex/Q7_Config/Init.vio"), "Read_VME: 0\n");
  }

  // The chooser as FindFile shows it; the choice is remembered for the next
  // call that names no directory.
  void findFileChoosesAndRemembers() {
    QStringList filters;
    QString directory, suffix;
    bool read_only_box = false, read_only = false;
    WhenModal<QFileDialog>([&](QFileDialog* dialog) {
      filters = dialog->nameFilters();
      directory = dialog->directory().absolutePath();
      suffix = dialog->defaultSuffix();
      auto* box = dialog->findChild<QCheckBox*>(QStringLiteral("readOnly"));
      read_only_box = box != nullptr && box->isChecked() && box->isVisibleTo(dialog);
      read_only = dialog->testOption(QFileDialog::ReadOnly);
      dialog->selectFile(Path("Orvex/Q7_Config/Init.vio"));
      static_cast<QDialog*>(dialog)->accept();
    });
    std::string path;
    QCOMPARE(FindFile(path, "vio*", "\\Orvex\\Q7_Config"), 0);
    QCOMPARE(QString::fromStdString(path), Path("Orvex/Q7_Config/Init.vio"));
    QCOMPARE(filters, QStringList({"*.vio* Files (*.vio*)", "All Files (*)"}));
    QCOMPARE(directory, Path("Orvex/Q7_Config"));
    QCOMPARE(suffix, QStringLiteral("vio"));
    QVERIFY(read_only_box);
    QVERIFY(read_only);
    QCOMPARE(QString::fromStdString(LastDirectory()), QStringLiteral("\\Orvex\\Q7_Config"));

    // Cancelled: "Error", and it opened where the last choice was made.
    WhenModal<QFileDialog>([&](QFileDialog* dialog) {
      directory = dialog->directory().absolutePath();
      dialog->reject();
    });
    QCOMPARE(FindFile(path, "Msg", ""), 1);
    QCOMPARE(path, std::string("Error"));
    QCOMPARE(directory, Path("Orvex/Q7_Config"));
  }

  // The text window shows the file; an edit saved keeps its CRLF line ends
  // and its Latin-1 bytes.
  void textWindowViewsEditsAndSaves() {
    QDir(drive_.path()).mkpath(QStringLiteral("Orvex/Doc"));
    QString file = Path("Orvex/Doc/Notes.Txt");
    WriteBytes(file, "Caf\xe9 V1_0_F\r\nsecond line\r\n");
    qputenv("DOC", "\\Orvex\\Doc");
    QString shown;
    WhenModal<tavo::TextWindow>([&](tavo::TextWindow* window) {
      shown = window->editor()->toPlainText();
      window->editor()->moveCursor(QTextCursor::End);
      window->editor()->insertPlainText(QStringLiteral("third\n"));
      QVERIFY(window->Save());
      window->accept();
    });
    QCOMPARE(OpenInNotepad("Notes.Txt", "%DOC%"), 0);
    QCOMPARE(shown, QString::fromLatin1("Caf\xe9 V1_0_F\nsecond line\n"));
    QCOMPARE(ReadBytes(file), std::string("Caf\xe9 V1_0_F\r\nsecond line\r\nthird\r\n"));
  }

  // Closing with unsaved changes asks; "Discard" leaves the file as it was,
  // "Cancel" keeps the window open.
  void textWindowAsksBeforeLosingChanges() {
    QString file = Path("Orvex/Doc/Keep.Txt");
    WriteBytes(file, "kept\n");
    tavo::TextWindow window(file);
    window.show();
    window.editor()->insertPlainText(QStringLiteral("typed "));
    QStringList answers{"Cancel", "Discard"};
    for (const QString& answer : answers) {
      WhenModal<QMessageBox>([answer](QMessageBox* box) {
        box->button(answer == "Cancel" ? QMessageBox::Cancel : QMessageBox::Discard)->click();
      });
      window.reject();
      QCOMPARE(window.isVisible(), answer == "Cancel");
    }
    QCOMPARE(ReadBytes(file), std::string("kept\n"));
  }

 private:
  QString Path(const char* relative) const {
    return QDir(drive_.path()).filePath(QString::fromLatin1(relative));
  }

  QTemporaryDir drive_;
};

QTEST_MAIN(FileUiTest)
#include "gui_file_ui_test.moc"
