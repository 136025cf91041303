// The descriptors of the standard streams, taken before the tool opens anything else.
#pragma once

namespace pexil {

/// Gives each of descriptors 0, 1 and 2 that the process was started without (`>&-`, as some
/// schedulers and daemons start a program) a stand-in, so that no file the tool opens later
/// takes its number and is read or written as a standard stream. The stand-in is a socket
/// connected to nothing: reading it and writing it fail at once, as they fail on the closed
/// descriptor, and it cannot be opened through /proc, so `/dev/stdout` still leads nowhere.
/// False when no stand-in could be made.
bool TakeClosedStandardStreams();

}  // namespace pexil
