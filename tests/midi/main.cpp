// MidiEvents travel through the toolkit's event queue, so the tests run inside an application
// object on this (the GUI) thread; the fence lets ThreadSanitizer see that queue's hand-over.
#include "DeliveryFence.h"

#include <QCoreApplication>

#include <gtest/gtest.h>

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    fakewinmm::DeliveryFence fence;
    app.installEventFilter(&fence);
    testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
