// The floor for the window's footprint: a Qt Widgets program with a window of the program's
// layout (two labels, two line edits, a button, at the form's places) and nothing else.
#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QWidget>

int main(int argc, char *argv[]) {
  QApplication application(argc, argv);
  QWidget window;
  window.setGeometry(217, 147, 177, 91);
  QLabel usd(QStringLiteral("USD:"), &window);
  QLabel eur(QStringLiteral("EUR:"), &window);
  usd.move(8, 8);
  eur.move(88, 8);
  QLineEdit usdBox(&window);
  QLineEdit eurBox(&window);
  usdBox.setGeometry(8, 24, 73, 21);
  eurBox.setGeometry(88, 24, 73, 21);
  QPushButton button(QStringLiteral("Парсить"), &window);
  button.setGeometry(47, 48, 75, 25);
  window.show();
  return application.exec();
}
