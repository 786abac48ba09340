#include "Application.h"

#include "Messages.h"

#include <QClipboard>
#include <QFileInfo>
#include <QGuiApplication>
#include <QIcon>
#include <QImageReader>
#include <QMessageBox>
#include <QPixmap>
#include <QShortcut>

QString ApplicationTitle(const QString &executablePath) {
  const QString name = QFileInfo(executablePath).fileName().section(u'.', 0, 0);
  return name.left(1) + name.mid(1).toLower();
}

WindowApplication::WindowApplication(int &argc, char **argv) : BackstopApplication(argc, argv) {
  // Read as the PNG it is, by Qt's own PNG reader: a reader that may find out the format for
  // itself first loads every image format plugin there is.
  QImageReader icon(QStringLiteral(":/quotes.png"), "PNG");
  icon.setAutoDetectImageFormat(false);
  setWindowIcon(QIcon(QPixmap::fromImageReader(&icon)));
  // Names the desktop entry, so that a Wayland compositor finds the window's icon and name.
  setDesktopFileName(QStringLiteral(QUOTES_APP_ID));
}

void ShowErrorBox(const QString &message) {
  // Not exec(): the box is modal to the user, but the event loop keeps running under it.
  auto *box = new QMessageBox(
      QMessageBox::Critical, ApplicationTitle(QCoreApplication::applicationFilePath()),
      ErrorReportText(DisplaySafeText(message)), QMessageBox::Ok, QApplication::activeWindow());
  box->setAttribute(Qt::WA_DeleteOnClose);
  box->setWindowModality(Qt::ApplicationModal);
  // The message may come from a server: never let it render as markup, nor its controls
  // reorder the box's words.
  box->setTextFormat(Qt::PlainText);
  // Ctrl+C copies the whole message, with nothing selected first, so that a user can paste it
  // into a report.
  new QShortcut(QKeySequence::Copy, box,
                [box] { QGuiApplication::clipboard()->setText(box->text()); });
  box->show();
}

void WindowApplication::ShowException(const QString &message) {
  ShowErrorBox(SentenceStart(message));
}
