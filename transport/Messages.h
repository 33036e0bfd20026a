#pragma once

#include "platform/WindowHandle.h"

// A worker hands the main window one received text: wParam the peer's address, lParam the text,
// both NUL-terminated and valid only during the call.
constexpr unsigned WM_RECV_DATA = platform::WM_USER + 101; // 0x465
// As WM_RECV_DATA, from the command thread alone: the text came over the command connection, and
// the address is that of the module the connection was made to.
constexpr unsigned WM_RECV_REPLY = platform::WM_USER + 102; // 0x466
// Posted by the main window to itself after the module table grew.
constexpr unsigned WM_UPDATE_LIST = platform::WM_USER + 123; // 0x47B

constexpr int SEARCH_PORT = 25002;
constexpr int COMMAND_PORT = 25001;
