// Placeholder until the settings dialog lands.
#include "Lintrex.h"

bool TLintrex::setup() {
  return false;
}
