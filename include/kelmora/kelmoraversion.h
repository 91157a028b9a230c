/// @file kelmoraversion.h
/// The version of the Kelmora serial component's headers, for checks at compile time:
///
///     #if KELMORA_VERSION >= KELMORA_VERSION_CHECK(1, 0, 0)
///
/// The library's SONAME changes with the major version only.
#pragma once

/// The major version: a new one may change the binary interface.
#define KELMORA_VERSION_MAJOR 1
/// The minor version: raised when something is added.
#define KELMORA_VERSION_MINOR 0
/// The patch version: raised for fixes.
#define KELMORA_VERSION_PATCH 0
/// The version as text.
#define KELMORA_VERSION_STR "1.0.0"
/// A version as one number, comparable with KELMORA_VERSION.
#define KELMORA_VERSION_CHECK(major, minor, patch) (((major) << 16) | ((minor) << 8) | (patch))
/// The headers' version as one number.
#define KELMORA_VERSION \
  KELMORA_VERSION_CHECK(KELMORA_VERSION_MAJOR, KELMORA_VERSION_MINOR, KELMORA_VERSION_PATCH)
