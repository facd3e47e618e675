// Whether the window has a screen to open on, asked before anything of Qt exists: without one, Qt
// would abort with advice to reinstall the application, which cannot help.
#pragma once

#include <string>

// Empty when the platform Qt will use can show the window: a display that answers (X11 through
// DISPLAY, Wayland through WAYLAND_DISPLAY) or a platform that needs none (QT_QPA_PLATFORM
// offscreen, vnc, ...). Otherwise the one line that says why not and what to do.
std::string MissingDisplay();
