#pragma once
// The networked state system's records and the base of a state system.
//
// A predicted, server-checked object is a state system (its own simulation: read input,
// advance one tick, capture and apply its state, show a blend of two states) and a
// CorvendNetworkedStateManager (networked_state_manager.h) that decides per peer and
// role which tick runs with which input, records, sends and reconciles. Three kinds of
// record travel between them: StateSnapshot, StateDiff and InputCommand. A concrete use
// derives all five with matching types (test_movement.h is the smallest).
//
// Records are shared (std::shared_ptr) and never changed once handed to the manager.
// An operation a subclass leaves out throws std::logic_error with kNotImplemented.

#include <cstdint>
#include <memory>
#include <stdexcept>

#include "platform/netfw/network_identity.h"

namespace corvend::simulation {

inline constexpr const char* kNotImplemented = "Subclasses should implement this method.";
[[noreturn]] inline void ThrowNotImplemented() { throw std::logic_error(kNotImplemented); }

class NetworkedStateSystemBase;

struct StateDiff {
  virtual ~StateDiff() = default;
  std::int32_t baseTick = 0;  // tick of the full state the diff is relative to
  std::uint32_t crc32 = 0;    // check value of the target state
};

struct StateSnapshot {
  virtual ~StateSnapshot() = default;
  std::int32_t lastProcessedCommand = 0;  // the last input command applied at capture
  double time = 0;                        // the tick's time (the server's, on observers)
  std::int32_t tick = 0;

  // On a predicted state with the authoritative one for the same command: true when no
  // correction is needed.
  virtual bool Compare(const NetworkedStateSystemBase* system, const StateSnapshot& other) const {
    (void)system;
    (void)other;
    ThrowNotImplemented();
  }
  // On a base state with a newer one; null when no diff can be made.
  virtual std::shared_ptr<StateDiff> CreateDiff(const StateSnapshot& newer) const {
    (void)newer;
    ThrowNotImplemented();
  }
  // On the diff's base: the rebuilt state, or null when the diff does not apply.
  virtual std::shared_ptr<StateSnapshot> ApplyDiff(const StateDiff& diff) const {
    (void)diff;
    ThrowNotImplemented();
  }
  // A deep copy.
  virtual std::shared_ptr<StateSnapshot> Clone() const { ThrowNotImplemented(); }
};

struct InputCommand {
  virtual ~InputCommand() = default;
  std::int32_t commandNumber = 0;  // counted up by one per tick by the peer that makes them
  std::int32_t tick = 0;           // where it runs; the server stamps its own tick
  virtual std::shared_ptr<InputCommand> Clone() const { ThrowNotImplemented(); }
};

enum class NetworkedStateSystemMode : std::int32_t { Input = 0, Authority = 1, Observer = 2 };

// What every state system shares, whatever its record types.
class NetworkedStateSystemBase : public netfw::NetworkBehaviour {
 public:
  // The role on this peer, written by the manager just before SetMode.
  NetworkedStateSystemMode mode = NetworkedStateSystemMode::Input;

 protected:
  NetworkedStateSystemBase() = default;
};

template <class System, class State, class Diff, class Input>
class CorvendNetworkedStateManager;

// The seven hooks the manager calls (see networked_state_manager.h for when).
template <class System, class State, class Diff, class Input>
class NetworkedStateSystem : public NetworkedStateSystemBase {
 public:
  using Manager = CorvendNetworkedStateManager<System, State, Diff, Input>;
  // Set by the manager on its creation; the system reads the manager's settings here.
  Manager* manager = nullptr;

  virtual void SetMode(NetworkedStateSystemMode mode) = 0;
  // The object takes exactly this state; the record is not kept or changed.
  virtual void SetCurrentState(const State& state) = 0;
  // A new record of the present state with lastProcessedCommand = commandNumber.
  virtual std::shared_ptr<State> GetCurrentState(std::int32_t commandNumber, std::int32_t tick, double time) = 0;
  // A new input record from the local input.
  virtual std::shared_ptr<Input> GetCommand(std::int32_t commandNumber, std::int32_t tick) = 0;
  // One tick with the command (null: no input for this tick).
  virtual void Tick(const Input* command, std::int32_t tick, double time, bool replay) = 0;
  // Shows the blend at `delta` (0 = stateOld, 1 = stateNew).
  virtual void Interpolate(double delta, const State& stateOld, const State& stateNew) = 0;
  virtual void InterpolateReachedState(const State& state) = 0;

 protected:
  NetworkedStateSystem() = default;
};

}  // namespace corvend::simulation
