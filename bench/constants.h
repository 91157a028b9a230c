// Figures of the line that more than one benchmark needs.
#pragma once

// The fastest line rate the settings offer: 57,600 baud, ten bits a byte.
constexpr double kLineRate = 5760;
