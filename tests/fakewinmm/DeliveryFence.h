// An application-wide event filter for tests that deliver posted events while the fake's thread
// is still posting: before any event reaches its receiver it waits for the input callback that
// may have posted it to finish, so ThreadSanitizer sees the hand-over that the toolkit's own
// (uninstrumented) event queue makes. It changes no event and no order of delivery.
//
//     QCoreApplication app(argc, argv);
//     fakewinmm::DeliveryFence fence;
//     app.installEventFilter(&fence);
#pragma once

#include "FakeWinmm.h"

#include <QObject>

namespace fakewinmm
{

class DeliveryFence : public QObject
{
public:
    bool eventFilter(QObject*, QEvent*) override
    {
        fenceDeliveries();
        return false;
    }
};

} // namespace fakewinmm
