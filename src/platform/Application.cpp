#include "platform/Application.h"

#include <QFileInfo>
#include <QIcon>
#include <QMessageBox>

#include <cstdio>

QString ApplicationTitle(const QString &executablePath) {
  const QString name = QFileInfo(executablePath).fileName().section(u'.', 0, 0);
  return name.left(1) + name.mid(1).toLower();
}

QString ErrorReportText(const QString &message) {
  if (!message.isEmpty() && message.back() > u'.')
    return message + u'.';
  return message;
}

QString ExceptionMessage(std::exception_ptr error) {
  try {
    std::rethrow_exception(error);
  } catch (const std::exception &known) {
    return QString::fromUtf8(known.what());
  } catch (...) {
    return QCoreApplication::translate("TApplication", "An unknown error occurred");
  }
}

TApplication::TApplication(int &argc, char **argv)
    : QApplication(argc, argv), title(ApplicationTitle(applicationFilePath())) {
  setWindowIcon(QIcon(QStringLiteral(":/quotes.png")));
}

bool TApplication::notify(QObject *receiver, QEvent *event) {
  try {
    return QApplication::notify(receiver, event);
  } catch (...) {
    ShowException(ExceptionMessage(std::current_exception()));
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

bool TConsoleApplication::notify(QObject *receiver, QEvent *event) {
  try {
    return QCoreApplication::notify(receiver, event);
  } catch (...) {
    std::fprintf(stderr, "%s\n",
                 qPrintable(ErrorReportText(ExceptionMessage(std::current_exception()))));
    QCoreApplication::exit(1);
  }
  return false;
}
