#include "systemerror.h"

#include <cstring>

std::string SystemErrorText(int error) {
  if (error == 0)
    return "Unknown error";
  // strerrordesc_np is thread-safe and untranslated, unlike strerror.
  const char* desc = strerrordesc_np(error);
  return desc != nullptr ? desc : "Error " + std::to_string(error);
}
