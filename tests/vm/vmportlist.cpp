/*
 * Prints the library's port list, then tests how a port held by another process is explained.
 * Holder forks a child that renames itself and opens the device; the parent asks for the error
 * text while that child lives, then kills it.
 */
#include "vmportlist.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QList>
#include <cstdio>
#include <string>

#include "comerror.h"
#include "lintrexportinfo.h"
#include "portaccess.h"
#include "vmkit.h"

namespace {

std::string Hex4(unsigned value) {
  // The mask keeps the text to four digits, so it fits: 0x1a86 gives "1a86", 0x1 gives "0001".
  char text[8];
  std::snprintf(text, sizeof text, "%04x", value & 0xFFFFu);
  return text;
}

// A child holding `device` open under the name `program` (as ModemManager and most serial
// tools open a port: no lock); its pid once it holds it, else -1. The child does nothing but
// async-signal-safe calls: the parent has threads.
pid_t Holder(const char* program, const char* device) {
  // The child reports through this pipe whether its open worked, so the parent doesn't test the
  // device too early.
  int ready[2];
  if (pipe(ready) != 0)
    return -1;
  const pid_t pid = fork();
  if (pid == 0) {
    close(ready[0]);
    prctl(PR_SET_NAME, program);
    const int fd = open(device, O_RDWR | O_NOCTTY | O_NONBLOCK);
    const char held = fd >= 0 ? '1' : '0';
    if (write(ready[1], &held, 1) != 1 || fd < 0)
      _exit(1);
    for (;;)
      pause();
  }
  // With the parent's write end closed, a child that dies before reporting ends the read with 0
  // bytes instead of blocking it forever.
  close(ready[1]);
  char held = '0';
  const bool ok = pid > 0 && read(ready[0], &held, 1) == 1 && held == '1';
  close(ready[0]);
  if (!ok && pid > 0) {
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
  }
  return ok ? pid : -1;
}

}  // namespace

int PortList(const char* device) {
  int n = 0;
  for (const TLintrexPortInfo& port : TLintrexPortInfo::availablePorts()) {
    const std::string ids =
        port.hasVendorIdentifier() && port.hasProductIdentifier()
            ? Hex4(port.vendorIdentifier()) + ":" + Hex4(port.productIdentifier())
            : "-";
    Result("port" + std::to_string(n++),
           (port.portName() + "|" + port.systemLocation() + "|" + port.description() + "|" +
            port.manufacturer() + "|" + port.serialNumber() + "|")
                   .toStdString() +
               ids);
  }
  for (const char* program : {"ModemManager", "picocom"}) {
    const pid_t pid = Holder(program, device);
    Result(std::string("holder_") + program, pid);
    if (pid < 0)
      continue;
    Result(std::string("line_") + program, DeviceErrorText(DeviceAccessError(device), device));
    kill(pid, SIGKILL);
    // Once the child is reaped its descriptor is closed, so the next program is tested without
    // this holder.
    waitpid(pid, nullptr, 0);
  }
  return 0;
}
