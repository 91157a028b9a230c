#include "linespeed.h"

#include <asm/termbits.h>
#include <sys/ioctl.h>

bool ReadLineSpeed(int fd, uint32_t& baud) {
  termios2 tio{};
  if (ioctl(fd, TCGETS2, &tio) != 0)
    return false;
  baud = tio.c_ospeed;
  return true;
}

bool WriteLineSpeed(int fd, uint32_t baud) {
  termios2 tio{};
  if (ioctl(fd, TCGETS2, &tio) != 0)
    return false;
  // The input speed follows the output speed when its own field (CIBAUD) is 0.
  tio.c_cflag &= ~(CBAUD | (CBAUD << IBSHIFT));
  tio.c_cflag |= BOTHER;
  tio.c_ispeed = baud;
  tio.c_ospeed = baud;
  return ioctl(fd, TCSETS2, &tio) == 0;
}
