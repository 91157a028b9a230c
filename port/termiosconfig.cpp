#include "termiosconfig.h"

#include <iterator>

namespace {

struct TSpeed {
  uint32_t baud;
  speed_t speed;
};

constexpr TSpeed kSpeeds[] = {
    {50, B50},           {75, B75},           {110, B110},         {134, B134},
    {150, B150},         {200, B200},         {300, B300},         {600, B600},
    {1200, B1200},       {1800, B1800},       {2400, B2400},       {4800, B4800},
    {9600, B9600},       {19200, B19200},     {38400, B38400},     {57600, B57600},
    {115200, B115200},   {230400, B230400},   {460800, B460800},   {500000, B500000},
    {576000, B576000},   {921600, B921600},   {1000000, B1000000}, {1152000, B1152000},
    {1500000, B1500000}, {2000000, B2000000}, {2500000, B2500000}, {3000000, B3000000},
    {3500000, B3500000}, {4000000, B4000000},
};

}  // namespace

uint32_t BaudFromSpeed(speed_t speed) {
  for (const TSpeed& s : kSpeeds) {
    if (s.speed == speed)
      return s.baud;
  }
  return 0;
}

bool SpeedFromBaud(uint32_t baud, speed_t& speed) {
  for (const TSpeed& s : kSpeeds) {
    if (s.baud == baud) {
      speed = s.speed;
      return true;
    }
  }
  return false;
}

void DcbFromTermios(const termios& tio, TDcb& dcb) {
  dcb.BaudRate = BaudFromSpeed(cfgetospeed(&tio));

  switch (tio.c_cflag & CSIZE) {
    case CS5:
      dcb.ByteSize = 5;
      break;
    case CS6:
      dcb.ByteSize = 6;
      break;
    case CS7:
      dcb.ByteSize = 7;
      break;
    default:
      dcb.ByteSize = 8;
      break;
  }

  if ((tio.c_cflag & PARENB) == 0) {
    dcb.Parity = NOPARITY;
  } else if ((tio.c_cflag & CMSPAR) != 0) {
    dcb.Parity = (tio.c_cflag & PARODD) != 0 ? MARKPARITY : SPACEPARITY;
  } else {
    dcb.Parity = (tio.c_cflag & PARODD) != 0 ? ODDPARITY : EVENPARITY;
  }

  // With 5-bit characters the UART sends one and a half stop bits for CSTOPB.
  if ((tio.c_cflag & CSTOPB) == 0) {
    dcb.StopBits = ONESTOPBIT;
  } else {
    dcb.StopBits = dcb.ByteSize == 5 ? ONE5STOPBITS : TWOSTOPBITS;
  }

  dcb.fParity = (tio.c_iflag & INPCK) != 0;
  dcb.fOutX = (tio.c_iflag & IXON) != 0;
  dcb.fInX = (tio.c_iflag & IXOFF) != 0;
  dcb.fOutxCtsFlow = (tio.c_cflag & CRTSCTS) != 0;
  if (dcb.fOutxCtsFlow) {
    dcb.fRtsControl = RTS_CONTROL_HANDSHAKE;
  } else if (dcb.fRtsControl == RTS_CONTROL_HANDSHAKE) {
    dcb.fRtsControl = RTS_CONTROL_ENABLE;
  }
  dcb.XonChar = static_cast<char>(tio.c_cc[VSTART]);
  dcb.XoffChar = static_cast<char>(tio.c_cc[VSTOP]);
}

void QuietTermios(termios& tio) {
  // Raw bytes, no translation or stripping, but marked: a break reads as 0xFF 0x00 0x00, a
  // character that failed the parity check (INPCK) as 0xFF 0x00 c, and a data byte 0xFF as
  // 0xFF 0xFF. The port takes the marks out again, so a break never arrives as a 0 byte.
  tio.c_iflag &= ~(IGNBRK | BRKINT | IGNPAR | INPCK | ISTRIP | INLCR | IGNCR | ICRNL | IUCLC |
                   IXON | IXANY | IXOFF | IMAXBEL | IUTF8);
  tio.c_iflag |= PARMRK;
  tio.c_oflag &= ~OPOST;
  // EXTPROC (left by an earlier program) would stop the doubling of a 0xFF data byte under
  // PARMRK, so data could read as a mark.
  tio.c_lflag &= ~(ISIG | ICANON | ECHO | ECHOE | ECHOK | ECHONL | ECHOCTL | ECHOPRT | ECHOKE |
                   IEXTEN | NOFLSH | TOSTOP | XCASE | EXTPROC);

  // Reads return at once with what is queued; the port keeps its own read time-outs.
  tio.c_cc[VMIN] = 0;
  tio.c_cc[VTIME] = 0;
}

void TermiosFromDcb(const TDcb& dcb, termios& tio) {
  speed_t speed{};
  if (SpeedFromBaud(dcb.BaudRate, speed)) {
    cfsetispeed(&tio, speed);
    cfsetospeed(&tio, speed);
  }

  // Four data bits have no termios form: the size stays as the driver has it.
  constexpr tcflag_t kSizes[] = {CS5, CS6, CS7, CS8};
  if (dcb.ByteSize >= 5 && dcb.ByteSize <= 8) {
    tio.c_cflag = (tio.c_cflag & ~CSIZE) | kSizes[dcb.ByteSize - 5];
  }

  constexpr tcflag_t kParityBits = PARENB | PARODD | CMSPAR;
  constexpr tcflag_t kParities[] = {
      0,                         // NOPARITY
      PARENB | PARODD,           // ODDPARITY
      PARENB,                    // EVENPARITY
      PARENB | PARODD | CMSPAR,  // MARKPARITY
      PARENB | CMSPAR,           // SPACEPARITY
  };
  if (dcb.Parity < std::size(kParities)) {
    tio.c_cflag = (tio.c_cflag & ~kParityBits) | kParities[dcb.Parity];
  }

  // One and a half stop bits is CSTOPB: the UART sends 1.5 for 5-bit characters and 2 else.
  if (dcb.StopBits == ONESTOPBIT) {
    tio.c_cflag &= ~CSTOPB;
  } else if (dcb.StopBits == ONE5STOPBITS || dcb.StopBits == TWOSTOPBITS) {
    tio.c_cflag |= CSTOPB;
  }

  // CRTSCTS couples both lines: it stops output while CTS is low and hands RTS to the driver.
  // So it is set only when RTS is asked to handshake; a caller that holds RTS off or on gets
  // the line state it asked for, whatever fOutxCtsFlow an earlier program left behind.
  if (dcb.fRtsControl == RTS_CONTROL_HANDSHAKE) {
    tio.c_cflag |= CRTSCTS;
  } else {
    tio.c_cflag &= ~CRTSCTS;
  }
  tio.c_cflag |= CREAD | CLOCAL;

  QuietTermios(tio);
  if (dcb.fParity)
    tio.c_iflag |= INPCK;
  if (dcb.fOutX)
    tio.c_iflag |= IXON;
  if (dcb.fInX)
    tio.c_iflag |= IXOFF;
  if (dcb.fOutX || dcb.fInX) {
    tio.c_cc[VSTART] = static_cast<cc_t>(dcb.XonChar);
    tio.c_cc[VSTOP] = static_cast<cc_t>(dcb.XoffChar);
  }
}
