#pragma once
// The computer a program runs on, as a record names its station.

#include <string>

namespace os {

// The computer's name (GetComputerNameW, gethostname); empty when the system cannot tell.
std::wstring ComputerName();

}  // namespace os
