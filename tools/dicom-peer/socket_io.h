// Plain socket work beside DCMTK's: waits that a stop request cuts short.
#ifndef TARVO_DICOM_PEER_SOCKET_IO_H
#define TARVO_DICOM_PEER_SOCKET_IO_H

#include <csignal>
#include <string_view>

using StopFlag = const volatile std::sig_atomic_t;

/// Waits the given time; false, and at once, when a stop is requested.
bool pauseUnlessStopped(int milliseconds, StopFlag &stop);

/// Writes all bytes; false if the connection fails or a stop is requested.
bool sendAll(int socket, std::string_view bytes, StopFlag &stop);

/// Reads and drops what is waiting; false once the other side has closed.
bool drain(int socket);

/// Drops whatever arrives until the other side closes (true) or a stop is
/// requested (false).
bool waitForHangUp(int socket, StopFlag &stop);

#endif
