/*
 * Opens a port by name, through the replacement opener when one is set and otherwise through the
 * device path found for the name, and returns it wrapped when tracing is wanted.
 */
#include "comport.h"

#include <cerrno>

#include "comerror.h"
#include "portnames.h"
#include "termiosport.h"
#include "traceport.h"

namespace {
TPortOpener& Opener() {
  static TPortOpener opener;
  return opener;
}
}  // namespace

HCOM OpenComPort(const std::string& name, const TPortBinding& binding) {
  // Cleared first, so a 0 left after a failed open means that no reason was given.
  SetComLastError(0);
  HCOM port;
  std::string path;
  if (Opener()) {
    port = Opener()(name);
  } else {
    path = DevicePathFor(name, binding);
    if (path.empty()) {
      SetComLastError(ENODEV);
    } else {
      port = OpenTermiosPort(path);
    }
  }
  if (port == INVALID_HANDLE_VALUE && ComLastError() == 0)
    SetComLastError(EIO);  // an opener that failed without saying why
  if (!TraceWanted())
    return port;
  // A replacement opener leaves the path empty, so the line is then "COM1 Open -> ok".
  const std::string where = path.empty() ? std::string() : " " + path;
  TraceLine(name + " Open" + where + " -> " +
            (port ? std::string("ok") : "failed: " + ComErrorText(ComLastError())));
  return TracedPort(std::move(port), name);
}

TPortOpener SetPortOpener(TPortOpener opener) {
  TPortOpener previous = std::move(Opener());
  Opener() = std::move(opener);
  return previous;
}
