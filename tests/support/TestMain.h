// The entry of the window's test programs: a widget application whose posted events pass the
// fake WinMM's delivery fence, so ThreadSanitizer sees the hand-over of every MidiEvent that the
// toolkit's own (uninstrumented) event queue makes. The window closes itself at the end of a
// preset exchange; that does not end the run. A modal box that no test expects fails the test.
#pragma once

#include "DeliveryFence.h"
#include "ModalCloser.h"

#include <QApplication>
#include <QtTest>

#define KELVANE_WINDOW_TEST_MAIN(TestClass)                                                        \
    int main(int argc, char** argv)                                                                \
    {                                                                                              \
        QApplication app(argc, argv);                                                              \
        QApplication::setQuitOnLastWindowClosed(false);                                            \
        fakewinmm::DeliveryFence fence;                                                            \
        app.installEventFilter(&fence);                                                            \
        UnexpectedBoxes unexpectedBoxes;                                                           \
        TestClass test;                                                                            \
        return QTest::qExec(&test, argc, argv);                                                    \
    }
