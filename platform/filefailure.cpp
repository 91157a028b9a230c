/*
 * Joins file name, path and system error text, without a newline.
 */
#include "filefailure.h"

std::string FileFailureLine(const std::string& fileName, const std::string& path, int error) {
  return fileName + ": " + path + ": " + SystemErrorText(error);
}
