#pragma once

// The whole program: the application, both windows, InitForm and the message loop.
int RunProgram(int argc, char* argv[]);
