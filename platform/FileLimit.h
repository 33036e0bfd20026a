#pragma once

namespace platform {

// Raises the soft limit of open descriptors to the hard limit, as programs that open many do:
// a search takes one socket per local address. False when the limit could not be read or set.
bool RaiseOpenFileLimit();

// A write past the file-size limit then fails with EFBIG like any failed write, instead of
// ending the program with everything the operator typed.
void IgnoreFileSizeSignal();

// Descriptors kept free for the window system and the configuration files, whatever a search takes.
constexpr int kDescriptorReserve = 64;

// True when a descriptor numbered `fd` leaves at least kDescriptorReserve free below the soft
// limit. New descriptors take the lowest free number, so every one below `fd` is in use.
bool LeavesDescriptorReserve(int fd);

} // namespace platform
