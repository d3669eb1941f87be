// How the stand-in Qt6Core.dll's event queue reaches a program: there is no Qt event loop, so
// QCoreApplication::postEvent posts to the main thread's own Windows message queue, and the
// program's message loop hands each event to its receiver and deletes it.
#pragma once

#include <windows.h>

// wParam: the receiver (QObject*); lParam: the event (QEvent*), owned by whoever takes it.
constexpr UINT PostedEventMessage = WM_APP;
