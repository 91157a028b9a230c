// Figures of the line and of the component that more than one benchmark needs.
#pragma once

// The fastest line rate the settings offer: 57,600 baud, ten bits a byte.
constexpr double kLineRate = 5760;

// The receive fault the receive thread reports when a block does not fit in the ring.
constexpr unsigned int kFaultRingOverflow = 11;
