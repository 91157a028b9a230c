// The entry point: the application titled "Kelmora", its main window, and the message loop.
#include "application.h"
#include "mainwindow.h"

int main(int argc, char** argv) {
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
