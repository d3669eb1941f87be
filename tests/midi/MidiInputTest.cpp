// Input delivery: buffers queued at the platform, filtered on its thread, handled on this one.
#include "PortFixture.h"

#include <QCoreApplication>
#include <QThread>

using F = fakewinmm::Function;

using PortInput = PortFixture;

TEST_F(PortInput, DeliversEachBufferToTheReceiverAndRequeuesBeforeTheRead)
{
    struct Case {
        const char* what;
        std::size_t length;
        std::vector<std::size_t> buffers; // what each delivered buffer holds
    };
    const Case cases[] = {
        {"short reply", 6, {6}},
        {"exactly one buffer", 1024, {1024}},
        {"longer than a buffer", 1500, {1024, 476}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        fakewinmm::reset();
        receiver.messages.clear();
        receiver.queuedWhileDecoding.clear();
        ASSERT_TRUE(port->open(0, 0));
        const Bytes message = sysEx(c.length, 0x42);
        ASSERT_TRUE(fakewinmm::deliverSysEx(message));
        drain();

        ASSERT_EQ(receiver.messages.size(), c.buffers.size());
        Bytes joined;
        for (std::size_t i = 0; i < c.buffers.size(); ++i) {
            EXPECT_EQ(receiver.messages[i].size(), c.buffers[i]);
            joined.insert(joined.end(), receiver.messages[i].begin(), receiver.messages[i].end());
        }
        EXPECT_EQ(joined, message);
        EXPECT_EQ(fakewinmm::queuedInputBuffers(), 4);
        port->close();
        expectEachPreparedHeaderUnpreparedOnce(F::InPrepareHeader, F::InUnprepareHeader);
    }
}
