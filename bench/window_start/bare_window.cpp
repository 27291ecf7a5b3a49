// The yardstick for the launcher's start: a frameless Qt window of the launcher's size showing
// the launcher's background picture, and nothing else.
#include <QApplication>
#include <QLabel>
#include <QMainWindow>
#include <QPixmap>

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  QMainWindow window(nullptr, Qt::FramelessWindowHint);
  window.resize(900, 680);
  window.setAttribute(Qt::WA_TranslucentBackground);
  auto* background = new QLabel(&window);
  background->resize(900, 680);
  const QString resources = qEnvironmentVariable("RESOURCES_BASE");
  background->setPixmap(
      QPixmap((resources.isEmpty() ? QString() : resources + "/") + "resources/Background.png"));
  window.show();
  return app.exec();
}
