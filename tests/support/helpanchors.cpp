// Prints the anchors that Qt's HTML reader finds in each page named on the command line, one
// "<page> <anchor>" a line: what QTextBrowser, and so Qt Assistant and Qt Creator's help, can
// scroll to.
#include <QFile>
#include <QFileInfo>
#include <QGuiApplication>
#include <QTextBlock>
#include <QTextDocument>
#include <cstdio>

int main(int argc, char** argv) {
  QGuiApplication app(argc, argv);
  for (int i = 1; i < argc; ++i) {
    QFile file(QString::fromLocal8Bit(argv[i]));
    if (!file.open(QIODevice::ReadOnly)) {
      std::fprintf(stderr, "cannot read %s\n", argv[i]);
      return 1;
    }
    QTextDocument page;
    page.setHtml(QString::fromUtf8(file.readAll()));
    const QByteArray name = QFileInfo(file).fileName().toUtf8();
    for (QTextBlock block = page.begin(); block.isValid(); block = block.next()) {
      for (auto it = block.begin(); !it.atEnd(); ++it) {
        for (const QString& anchor : it.fragment().charFormat().anchorNames())
          std::printf("%s %s\n", name.constData(), anchor.toUtf8().constData());
      }
    }
  }
  return 0;
}
