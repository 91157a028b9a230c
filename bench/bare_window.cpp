// kelmora-bare-window: the reference for start-up and memory. A Qt Widgets program built like
// Kelmora that shows one empty window of the same size and nothing else. With --label the
// window shows one line of text, so that it also loads the fonts, as any window with text does.
#include <QApplication>
#include <QLabel>
#include <QVBoxLayout>
#include <QWidget>
#include <cstring>

int main(int argc, char** argv) {
  const bool label = argc > 1 && std::strcmp(argv[1], "--label") == 0;
  QApplication app(argc, argv);
  QWidget window;
  window.setWindowTitle(QStringLiteral("Bare window"));
  if (label) {
    auto* layout = new QVBoxLayout(&window);
    layout->addWidget(new QLabel(QStringLiteral("Bare window")));
  }
  window.resize(638, 517);
  window.show();
  return QApplication::exec();
}
