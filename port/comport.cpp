#include "comport.h"

#include "portnames.h"
#include "termiosport.h"

namespace {
TPortOpener& Opener() {
  static TPortOpener opener;
  return opener;
}
}  // namespace

HCOM OpenComPort(const std::string& name) {
  if (Opener())
    return Opener()(name);
  const std::string path = DevicePathFor(name);
  if (path.empty())
    return INVALID_HANDLE_VALUE;
  return OpenTermiosPort(path);
}

TPortOpener SetPortOpener(TPortOpener opener) {
  TPortOpener previous = std::move(Opener());
  Opener() = std::move(opener);
  return previous;
}
