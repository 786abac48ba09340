// The floor for start-up and footprint: a Qt Widgets program with one window and one line edit.
#include <QApplication>
#include <QLineEdit>
#include <QWidget>

int main(int argc, char *argv[]) {
  QApplication application(argc, argv);
  QWidget window;
  QLineEdit edit(&window);
  window.show();
  return application.exec();
}
