/*
 * Keeps a shared list of running operations and steps each unfinished one once per Update pass.
 * StartPolling installs the player-loop hook if it is absent and adds the operation; PollAll steps
 * a sorted copy of the list, then drops what has finished. The list holds a Ref to each entry, so
 * an operation stays alive until it completes even if its caller lets go.
 */
#include "platform/engine/scene/polled_operation.h"

#include <algorithm>
#include <exception>
#include <vector>

#include "platform/engine/debug.h"
#include "platform/engine/player_loop.h"
#include "platform/engine/startup_hooks.h"

namespace corvend::engine {
namespace {

constexpr const char* kHookName = "PolledOperation.PollAll";

std::vector<object::Ref<PolledOperation>>& InFlight() {
    static std::vector<object::Ref<PolledOperation>> operations;
    return operations;
}

// A reload starts with no operation in flight.
const StartupHook kReset{StartupPhase::SubsystemRegistration, "PolledOperation.Reset", [] { InFlight().clear(); }};

}  // namespace

void PolledOperation::StartPolling() {
    // The engine reinstalls its player loop on every start, so look rather than remember.
    const std::vector<std::string> hooks = PlayerLoop::HookNames(PlayerLoopPhase::Update);
    if (std::find(hooks.begin(), hooks.end(), kHookName) == hooks.end())
        PlayerLoop::AddEngineHook(PlayerLoopPhase::Update, PlayerLoopOrder::kRoutines - 1, kHookName,
                                  &PolledOperation::PollAll);
    InFlight().push_back(object::Ref<PolledOperation>(this));
}

// Polling a copy also keeps iterators valid when Poll() calls StartPolling() and grows the list.
void PolledOperation::PollAll() {
    // Operations started during this pass wait for the next one.
    std::vector<object::Ref<PolledOperation>> batch = InFlight();
    // Stable, so equal priorities keep their starting order: priorities 0, 5, 0 are polled as
    // second, first, third.
    std::stable_sort(batch.begin(), batch.end(), [](const auto& a, const auto& b) { return a->priority > b->priority; });
    for (const object::Ref<PolledOperation>& op : batch) {
        // An operation polled earlier in this pass may have completed this one.
        if (op->isDone()) continue;
        try {
            op->Poll();
        } catch (...) {
            Debug::LogException(std::current_exception());
            // Without this a throwing operation would stay in the list and be polled again every
            // frame.
            if (!op->isDone()) op->Complete();
        }
    }
    auto& ops = InFlight();
    ops.erase(std::remove_if(ops.begin(), ops.end(), [](const auto& op) { return op->isDone(); }), ops.end());
}

size_t PolledOperation::InFlightCount() { return InFlight().size(); }

}  // namespace corvend::engine
