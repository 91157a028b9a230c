// The entry point: the command line, then the application titled "Kelmora", its main window,
// and the message loop.
#include "application.h"
#include "commandline.h"
#include "mainwindow.h"

int main(int argc, char** argv) {
  const int status = ReadCommandLine(argc, argv);
  if (status != kStartWindow)
    return status;
  TApplication Application(argc, argv);
  try {
    Application.Initialize();
    Application.SetTitle(QStringLiteral("Kelmora"));
    TForm1 form;
    Form1 = &form;
    form.show();
    TApplication::exec();
  } catch (const Exception& error) {
    TApplication::ShowException(error);
  }
  return 0;
}
