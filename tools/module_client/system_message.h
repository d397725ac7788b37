// The Windows system's message for an error code, shared by the programs
// here that report the system's failures (module_client's loader, the host
// tool).  Defined in windows.cpp; there is no POSIX counterpart, where
// strerror() serves.
#ifndef MODULE_CLIENT_SYSTEM_MESSAGE_H
#define MODULE_CLIENT_SYSTEM_MESSAGE_H

#include <string>

namespace module_client::platform {

// FormatMessage's text for the code on one line: its line ends become
// spaces, and the full stop and line end it closes with are dropped.
// Empty when the system has no message for the code.
std::string SystemMessage(unsigned long code);

}  // namespace module_client::platform

#endif
