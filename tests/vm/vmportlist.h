// The guest's command for the port list and the causes of a refused open on real drivers.
#pragma once

// Prints each port the library lists, "RESULT port<n> name|location|description|manufacturer|
// serial|vid:pid" (vid:pid "-" where there is none); then, while `device` is held open without
// a lock by a process named ModemManager and then by one named picocom, "RESULT holder_<name>
// <pid>" and the cause the dialog's device line gives, "RESULT line_<name> <text>".
int PortList(const char* device);
