#pragma once

#include "platform/WindowHandle.h"

constexpr unsigned WM_RECV_DATA = platform::WM_USER + 101;
constexpr unsigned WM_UPDATE_LIST = platform::WM_USER + 123;
constexpr int SEARCH_PORT = 25002;
constexpr int COMMAND_PORT = 25001;
