#include "platform/Application.h"

#include <QIcon>
#include <QImageReader>
#include <QMessageBox>
#include <QPixmap>

TApplication::TApplication(int &argc, char **argv)
    : QApplication(argc, argv), title(ApplicationTitle(applicationFilePath())) {
  // Read as the PNG it is, by Qt's own PNG reader: a reader that may find out the format for
  // itself first loads every image format plugin there is.
  QImageReader icon(QStringLiteral(":/quotes.png"), "PNG");
  icon.setAutoDetectImageFormat(false);
  setWindowIcon(QIcon(QPixmap::fromImageReader(&icon)));
  // Names the desktop entry, so that a Wayland compositor finds the window's icon and name.
  setDesktopFileName(QStringLiteral(QUOTES_APP_ID));
}

bool TApplication::notify(QObject *receiver, QEvent *event) {
  try {
    return QApplication::notify(receiver, event);
  } catch (...) {
    ReportException(std::current_exception());
  }
  return false;
}

void TApplication::ShowException(const QString &message) {
  // Not exec(): the box is modal to the user, but the event loop keeps running under it.
  auto *box = new QMessageBox(QMessageBox::Critical, title, ErrorReportText(message),
                              QMessageBox::Ok, activeWindow());
  box->setAttribute(Qt::WA_DeleteOnClose);
  box->setWindowModality(Qt::ApplicationModal);
  // The message may come from a server: never let it render as markup.
  box->setTextFormat(Qt::PlainText);
  box->show();
}
