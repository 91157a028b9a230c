/// @file lintrexexport.h
/// What libkelmora-lintrex exports. The library is built with every symbol hidden; the classes
/// and functions marked KELMORA_LINTREX_EXPORT are its whole binary interface. Programs see the
/// same mark, which on this platform only says "from a shared object".
#pragma once

#if defined(__GNUC__) || defined(__clang__)
/// Marks a class or function of the library's binary interface.
#define KELMORA_LINTREX_EXPORT __attribute__((visibility("default")))
#else
#define KELMORA_LINTREX_EXPORT
#endif
