// The port settings the user chose, kept across starts in "kelmora.ini" beside config.txt:
// plain "key=value" lines that name each setting as the dialog shows it. No controls here:
// the window reads the file into its component before its first frame and writes it when the
// dialog is accepted and when it closes.
#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>

#include "Lintrex.h"
#include "filesave.h"

// The five settings and the rate of its own, as the component holds them. The defaults are
// the window's form: COM1, 9600 baud, 8 data bits, one stop bit, no parity.
struct TPortSettings {
  TLintrex::Enum_lx_port port = TLintrex::COM1;
  TLintrex::Enum_lx_baudrate baudrate = TLintrex::BR9600;
  int custombaud = 0;  // a rate of its own, 0 when baudrate is used
  TLintrex::Enum_lx_bytesize bytesize = TLintrex::EIGHT;
  TLintrex::Enum_lx_stopbits stopbits = TLintrex::ONEBIT;
  TLintrex::Enum_lx_parity parity = TLintrex::NONEP;
  QString deviceid;  // the adapter port is bound to (TLintrex::deviceid), empty for none

  bool operator==(const TPortSettings&) const = default;

  static TPortSettings Of(const TLintrex& lx);
  void ApplyTo(TLintrex& lx) const;
};

// What a read gave: the settings (each one the file lacks or spoils at its default) and a line
// for standard error about each such one.
struct TPortSettingsRead {
  TPortSettings settings;
  bool found = false;    // the file exists and was read
  QStringList problems;  // empty for a file that gave every setting
};

// "kelmora.ini" in the folder of `configPath`.
QString PortSettingsPath(const QString& configPath);

// The file's text: one "key=value" line each for port, baud, databits, stopbits, parity and
// device (the adapter the port is bound to, empty for none).
QByteArray PortSettingsText(const TPortSettings& settings);
// The settings of `text`; see TPortSettingsRead.
TPortSettingsRead ParsePortSettings(const QByteArray& text);

// Reads the file at `path`, putting each problem on standard error.
TPortSettings LoadPortSettings(const QString& path);
// The window's two moments: the settings of `lx` from the file beside `configPath` (or, while
// there is none, beside `configReadPath`, an administrator's), and back to the file beside
// `configPath`.
void RestorePortSettings(TLintrex& lx, const QString& configReadPath, const QString& configPath);
void KeepPortSettings(const TLintrex& lx, const QString& configPath);

// Writes `settings` to `path` whole (SaveFileBytes); a failure goes to standard error. A file
// that does not exist is not made to hold nothing but the defaults.
TSaveResult SavePortSettings(const QString& path, const TPortSettings& settings);
