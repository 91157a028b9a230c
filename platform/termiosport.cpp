// Placeholder until the termios port lands.
#include "termiosport.h"

HCOM OpenTermiosPort(const std::string& /*path*/) {
  return INVALID_HANDLE_VALUE;
}
