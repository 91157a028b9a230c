// The guest's commands for the rates and character sizes on real drivers.
#pragma once

class QWidget;

// Connects COM1 (the 16550) at 115200 7E1 and 7O2 and at 2400 5N1 and 6E1, each open between
// marks 0x60+i and 0x70+i, so the host reads the divisor and the line control register; then
// at 230400, which its clock cannot make: "RESULT refused230400 <connected> <errorString>".
int UartLines(QWidget& owner);

// Connects COM<port> at 921600 and at a rate of its own, 250000, 8N1: for each,
// "RESULT rate<baud> <connected> <errorString or linestatus>".
int Rates(QWidget& owner, int port);
