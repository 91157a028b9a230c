// kelmora-bare-window: the reference for start-up, memory and the receive display's cost. A Qt
// Widgets program built like Kelmora that shows one empty window of the same size and nothing
// else. With --label the window shows one line of text, so that it also loads the fonts, as any
// window with text does. With --receive DEVICE it reads DEVICE as bytes arrive and shows every
// byte it reads as Qt programs commonly do: the last one of each read in a label and as eight
// check boxes, set straight from the socket notifier. With --first-frame it shows what the
// program's first frame shows, built plainly: the same buttons, labels, boxes and page tabs
// with the same texts (the CJK captions need the same fonts), and nothing the frame hides.
#include <fcntl.h>
#include <unistd.h>

#include <QApplication>
#include <QCheckBox>
#include <QFrame>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QSocketNotifier>
#include <QTabWidget>
#include <QVBoxLayout>
#include <QWidget>
#include <array>
#include <cstring>

namespace {

void AddReceiveDisplay(QWidget& window, const char* device) {
  const int fd = ::open(device, O_RDONLY | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0)
    return;
  auto* layout = new QVBoxLayout(&window);
  auto* row = new QWidget;
  auto* grid = new QGridLayout(row);
  auto* label = new QLabel(QStringLiteral("0"));
  grid->addWidget(label, 0, 0);
  std::array<QCheckBox*, 8> boxes{};
  for (int bit = 7; bit >= 0; --bit) {
    boxes[static_cast<size_t>(bit)] = new QCheckBox;
    grid->addWidget(boxes[static_cast<size_t>(bit)], 0, 8 - bit);
  }
  layout->addWidget(row, 0, Qt::AlignRight | Qt::AlignTop);
  layout->addStretch(1);
  auto* notifier = new QSocketNotifier(fd, QSocketNotifier::Read, &window);
  QObject::connect(notifier, &QSocketNotifier::activated, &window, [fd, label, boxes] {
    unsigned char buffer[512];
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n <= 0)
      return;
    const unsigned int v = buffer[n - 1];
    label->setText(QString::asprintf("%03d 0x%02X", v, v));
    for (int k = 0; k < 8; ++k)
      boxes[static_cast<size_t>(k)]->setChecked(((v >> k) & 1u) != 0);
  });
}

void AddFirstFrame(QWidget& window) {
  auto* layout = new QVBoxLayout(&window);
  auto* top = new QHBoxLayout;
  top->addWidget(new QPushButton(QStringLiteral("打开串口")));
  top->addSpacing(12);
  top->addWidget(new QPushButton(QStringLiteral("设置串口")));
  top->addSpacing(20);
  top->addWidget(new QLabel(QStringLiteral("Tx")));
  top->addStretch(1);
  auto* panel = new QFrame;
  panel->setFrameStyle(QFrame::Panel | QFrame::Sunken);
  auto* grid = new QGridLayout(panel);
  grid->addWidget(new QLabel(QStringLiteral("Rx")), 0, 0);
  grid->addWidget(new QLabel(QStringLiteral("0")), 1, 0);
  for (int bit = 7; bit >= 0; --bit) {
    grid->addWidget(new QLabel(QString::number(bit)), 0, 8 - bit, Qt::AlignHCenter);
    grid->addWidget(new QCheckBox, 1, 8 - bit, Qt::AlignHCenter);
  }
  top->addWidget(panel);
  layout->addLayout(top);
  auto* pages = new QTabWidget;
  for (const char* caption : {"操作", "设置1", "设置2", "设置3", "设置4"})
    pages->addTab(new QWidget, QString::fromUtf8(caption));
  layout->addWidget(pages, 1);
}

}  // namespace

int main(int argc, char** argv) {
  const bool label = argc > 1 && std::strcmp(argv[1], "--label") == 0;
  const bool firstFrame = argc > 1 && std::strcmp(argv[1], "--first-frame") == 0;
  const char* device = argc > 2 && std::strcmp(argv[1], "--receive") == 0 ? argv[2] : nullptr;
  QApplication app(argc, argv);
  QWidget window;
  window.setWindowTitle(QStringLiteral("Bare window"));
  if (label) {
    auto* layout = new QVBoxLayout(&window);
    layout->addWidget(new QLabel(QStringLiteral("Bare window")));
  } else if (firstFrame) {
    AddFirstFrame(window);
  } else if (device != nullptr) {
    AddReceiveDisplay(window, device);
  }
  window.resize(638, 517);
  // The display bench runs this beside the program on one X server without a window manager:
  // side by side, so that neither window hides the other's painting.
  if (device != nullptr)
    window.move(642, 0);
  window.show();
  return QApplication::exec();
}
