#pragma once
// A game server's publish/subscribe link to the platform's message broker (MQTT 3.1.1
// over TLS, libmosquitto): broadcasts to every server of the game and messages to this
// one server, under topics built from the server's organisation, game and server ids.
// One connection per process. The client's network work runs on a thread of its own;
// everything scripts see (task results, OnEvent, OnDisconnected) arrives on the main
// thread through the dispatcher, in the order it happened. There is no automatic
// reconnection: after a disconnection every operation reports false until a script
// connects again. Protected scripts only.
//
// The broker's certificate must chain to the CA file named by the platform settings (no
// system roots) and match the broker's host name. A namespace or name holding a topic
// separator or wildcard ("/", "+", "#") or NUL is refused, so a script cannot reach
// another game's or server's topics through them.

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "core/singleton.h"
#include "platform/object/event.h"
#include "platform/object/object.h"
#include "platform/object/task.h"

namespace corvend::services {

using engine::Ref;
class MqttConnection;

enum class Scope : std::int32_t { Game = 0, Server = 1 };

class TopicDescription final : public object::Object {
  CORVEND_OBJECT(TopicDescription)

 public:
  TopicDescription() = default;
  TopicDescription(Scope s, std::string ns, std::string name)
      : scope(s), topicNamespace(std::move(ns)), topicName(std::move(name)) {}
  Scope scope = Scope::Game;
  std::string topicNamespace;
  std::string topicName;
};

class PubSubMessage final : public object::Object {
  CORVEND_OBJECT(PubSubMessage)

 public:
  Ref<TopicDescription> topic;
  std::string payload;
};

class ParseTopicResponse final : public object::Object {
  CORVEND_OBJECT(ParseTopicResponse)

 public:
  Ref<TopicDescription> topic;  // null when invalid
  bool isValid = false;
  std::string errorMessage;  // empty when valid
};

// What the server's start-up knows of this server.
struct ServerIdentity {
  std::string organizationId, gameId, serverId;
  std::string token;  // the server's own token: the broker password
};

// The topic grammar, free of any connection (the parser is also a fuzz target).
struct MqttTopics {
  static constexpr std::size_t kGameLevels = 6;
  static constexpr std::size_t kServerLevels = 8;
  // "org/o/game/g/ns/name" or "org/o/game/g/server/s/ns/name". Throws
  // std::invalid_argument for a scope outside the enumeration.
  static std::string FullTopic(const ServerIdentity& ids, Scope scope, std::string_view ns, std::string_view name);
  static Ref<ParseTopicResponse> Parse(const ServerIdentity& ids, std::string_view topic);
  // Why `level` cannot be a namespace or name; empty when it can.
  static std::string LevelError(std::string_view level);
};

class MessagingManager final : public core::Singleton<MessagingManager> {
  CORVEND_OBJECT(MessagingManager)

 public:
  static constexpr int kConnectTimeoutSeconds = 10;
  static constexpr int kKeepAliveSeconds = 15;
  static constexpr const char* kCertificatesFolder = "Certs";
  static constexpr const char* kNormalDisconnection = "normal disconnection";

  // Filled by the server's start-up: this server's ids and token, none where there is no
  // start-up object (a client, a test host).
  static inline std::function<std::optional<ServerIdentity>()> serverBootstrap;

  static Ref<object::TaskOf<bool>> ConnectAsyncInternal();
  static Ref<object::Task> Disconnect();
  static bool IsConnected();
  static Ref<object::TaskOf<bool>> SubscribeAsync(Scope scope, const std::string& ns, const std::string& name);
  static Ref<object::TaskOf<bool>> UnsubscribeAsync(Scope scope, const std::string& ns, const std::string& name);
  static Ref<object::TaskOf<bool>> PublishAsync(Scope scope, const std::string& ns, const std::string& name,
                                                const std::string& data);
  static std::string GetFullTopic(const TopicDescription* topic);
  static Ref<ParseTopicResponse> ParseMqttTopic(const std::string& topic);

  object::Event<Ref<TopicDescription>, std::string> OnEvent;
  object::Event<std::string> OnDisconnected;

  // Reset hook (and process exit): closes the connection and waits for its thread.
  static void Reset();

 protected:
  void Awake() override;
  void OnDisable() override;

 private:
  friend class MqttConnection;
  static std::optional<ServerIdentity> Identity();
  // Main thread: `c` has lost its broker; it stops being the current client.
  static void DropCurrent(MqttConnection* c);
};

void RegisterMessaging();

}  // namespace corvend::services
