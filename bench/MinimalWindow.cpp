// The floor for start-up and footprint: a Qt Widgets program with one window of the program's
// size and place, and one line edit.
#include <QApplication>
#include <QLineEdit>
#include <QWidget>

int main(int argc, char *argv[]) {
  QApplication application(argc, argv);
  QWidget window;
  window.setGeometry(217, 147, 177, 91);
  QLineEdit edit(&window);
  window.show();
  return application.exec();
}
