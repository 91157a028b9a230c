// The entry point: the command line, then the application titled "Kelmora", its main window,
// and the message loop. A stop signal ends the loop as a close of the window would.
#include <QCoreApplication>

#include "application.h"
#include "commandline.h"
#include "mainwindow.h"
#include "sessionend.h"
#include "stopsignals.h"
#include "trafficlistener.h"
#include "translation.h"
#include "x11paint.h"

int main(int argc, char** argv) {
  // First of all: from here on a stop signal closes the window instead of ending the process.
  const int signalFd = CatchStopSignals();
  const int status = ReadCommandLine(argc, argv);
  if (status != kStartWindow)
    return status;
  PaintThroughTheSocketOnX11();
  TApplication Application(argc, argv);
  LoadTranslation(Application);
  if (const int refused = CheckRemainingArguments(QCoreApplication::arguments());
      refused != kStartWindow)
    return refused;
  int exitStatus = 0;
  try {
    Application.Initialize();
    Application.SetTitle(QStringLiteral("Kelmora"));
    // The settings pages are built once the first frame is on the screen.
    TForm1 form(nullptr, QString(), TSettingsPages::AfterTheFirstFrame);
    Form1 = &form;
    // Made after the window and ended before it: its destructor writes the log's last lines.
    TTrafficListener history(&form, form.PageControl1, form.lx, LogFileOption());
    TSessionEnd sessionEnd(&form, signalFd);
    form.show();
    exitStatus = TApplication::exec();
  } catch (const Exception& error) {
    TApplication::ShowException(error);
  }
  return exitStatus;
}
