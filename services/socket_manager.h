#pragma once
// The client's one socket.io connection to the game coordinator, for the platform's live
// events (their names and meaning are the platform scripts'). Events that arrive while
// scripts do not listen wait in an incoming queue; events emitted while not connected
// wait in an outgoing queue and go out, in order, on the next connection (after
// "start-session" when it is the first of a session). Both queues are bounded
// (kMaxQueuedPackets packets, kMaxQueuedBytes bytes): past either the oldest go, with
// one warning. The coordinator's refusal of the user ('User does not have "GC Edge"
// access') is a forced logout. Protected scripts only: a creator's script would send and
// read the platform's events as the player.
//
// Threads: the socket's I/O thread never touches scripts or the incoming queue; it posts
// every event to the main thread, which delivers it or queues it, so switching listening
// on and off cannot strand an event. The outgoing queue is shared under one lock.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

#include "core/singleton.h"
#include "platform/object/event.h"
#include "platform/object/object.h"
#include "platform/object/task.h"

namespace corvend::services {

using engine::Ref;

struct SocketPacket {
  std::string eventName;
  std::string data;  // JSON text
};

class SocketManager final : public core::Singleton<SocketManager> {
  CORVEND_OBJECT(SocketManager)

 public:
  static constexpr std::size_t kMaxQueuedPackets = 1000;
  static constexpr std::size_t kMaxQueuedBytes = std::size_t{1} << 20;
  static constexpr const char* kStartSessionEvent = "start-session";
  static constexpr const char* kNoAccessError = "User does not have \"GC Edge\" access";
  static constexpr const char* kNoAccessMessage = "User does not have permission to access Corvend";
  static constexpr std::int32_t kPingTimeoutMilliseconds = 1000;

  // Filled by the program: the networking subsystem's transfer manager and ping tool
  // (services do not link it). Unset, the forced logout only sets the cross-scene flag
  // and "ping" reports that it cannot measure.
  static inline std::function<void(bool kicked, std::string message)> transferDisconnect;
  static inline std::function<Ref<object::TaskOf<std::int64_t>>(const std::string& address, std::int32_t timeoutMs)>
      udpPing;

  // True once connected (at once when already connected); false after logging when the
  // connection fails or is refused. Nothing retries.
  static Ref<object::TaskOf<bool>> ConnectAsyncInternal();
  // Closes and drops the socket; the next connection starts a new session.
  static Ref<object::Task> Disconnect();
  // `data` must be a JSON object text or empty (a null argument); anything else fails the
  // task and queues nothing. Connected, it completes once written; otherwise it is
  // queued for the next connection and completes at once.
  static Ref<object::Task> EmitAsync(const std::string& eventName, const std::string& data);
  static bool IsConnected();
  // On: first raises OnEvent for every queued event in arrival order. A reset of either
  // script context turns it off.
  static void SetScriptListening(bool val);

  object::Event<std::string, std::string> OnEvent;  // eventName, data
  object::Event<std::string> OnDisconnected;        // reason

  // Main thread: what waits in each queue (tests, diagnostics).
  static std::size_t QueuedIncomingCount();
  static std::size_t QueuedOutgoingCount();
  static bool IsScriptListening();

  // Reset hook (and process exit): drops the socket and both queues.
  static void Reset();

 protected:
  void Awake() override;
  void OnDisable() override;
};

// Registers the reset hook and the "join" and "ping" console commands (once).
void RegisterSocketManager();

}  // namespace corvend::services
