#pragma once

#include "platform/engine/routine.h"

namespace corvend::engine {

// An AsyncOperation that advances by being polled once per frame: in the Update phase
// just before routines, so a routine waiting on it resumes in the frame it completes.
// Higher `priority` polls first.
class PolledOperation : public AsyncOperation {
public:
    // Polls every operation in flight once (the player-loop hook; tests may call it).
    static void PollAll();
    static size_t InFlightCount();

protected:
    PolledOperation() = default;
    // Starts polling every frame until the operation completes.
    void StartPolling();
    // One step; call Complete() when finished. An exception is logged and completes it.
    virtual void Poll() = 0;
};

}  // namespace corvend::engine
