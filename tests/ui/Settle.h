// Runs the window and the fake WinMM until neither has anything left to do: every reply
// delivered, every event handled, nothing new sent. Works with any peer that counts the
// messages it has seen.
#pragma once

#include "FakeWinmm.h"

#include <QCoreApplication>

#include <cstdint>

template <typename Peer> void settleWith(Peer& peer)
{
    for (;;) {
        fakewinmm::waitIdle();
        const std::uint64_t before = peer.messagesSeen();
        QCoreApplication::sendPostedEvents();
        QCoreApplication::processEvents();
        fakewinmm::waitIdle();
        // Replies come only in answer to messages; nothing new sent means nothing new to come.
        if (peer.messagesSeen() == before)
            return;
    }
}
