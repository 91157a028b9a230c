// A trace of every port call and its result on standard error, one line each, for reports from
// the field: set KELMORA_TRACE=1 before the program starts a connection.
#pragma once

#include <string>

#include "comport.h"

// True when KELMORA_TRACE is set to 1.
bool TraceWanted();

// Writes one trace line: "kelmora: <text>".
void TraceLine(const std::string& text);

// `port` with every call traced under `name`.
HCOM TracedPort(HCOM port, const std::string& name);
