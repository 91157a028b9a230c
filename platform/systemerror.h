// What an errno means, as the system words it: the one place that turns an error number into
// text, for the port layer's messages and the program's file messages alike. Plain C++, no Qt.
#pragma once

#include <string>

// "No space left on device"; untranslated, and safe on any thread.
std::string SystemErrorText(int error);
