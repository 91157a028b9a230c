// One save of config.txt in a process of its own, for the tests that kill a save part-way:
// reads the file as the window does, replaces its first line, says "ready", and saves when a
// line arrives on standard input, as the window's close does (SaveLineFile).
//
//   saver PATH FIRSTLINE
//
// Prints "saved" or "failed <errno>" and exits 0 or 1; 2 on wrong arguments.
#include <QStringList>
#include <cstdio>

#include "controlcounts.h"
#include "linefile.h"

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: %s PATH FIRSTLINE\n", argv[0]);
    return 2;
  }
  const QString path = QString::fromLocal8Bit(argv[1]);
  const TLineFile file = ReadLineFile(path, kConfigValueCount);
  QStringList lines = file.lines;
  if (lines.isEmpty())
    lines.append(QString());
  lines[0] = QString::fromLocal8Bit(argv[2]);
  std::printf("ready\n");
  std::fflush(stdout);
  char go[16];
  if (std::fgets(go, sizeof go, stdin) == nullptr)
    return 2;
  const TSaveResult result = SaveLineFile(path, lines, file);
  if (result.kind == TSaveResult::Failed) {
    std::printf("failed %d\n", result.error);
    return 1;
  }
  std::printf("saved\n");
  return 0;
}
