// The broker topic parser. A topic it accepts names this server's game or this server,
// and building the topic back from what it read gives the same text; anything else is
// refused with a message.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "services/messaging_manager.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace corvend::services;
  static const ServerIdentity ids{"o1", "g1", "s1", ""};
  const std::string_view topic(reinterpret_cast<const char*>(data), size);
  const auto parsed = MqttTopics::Parse(ids, topic);
  if (!parsed->isValid) {
    if (parsed->topic || parsed->errorMessage.empty()) __builtin_trap();
    return 0;
  }
  if (!parsed->topic || !parsed->errorMessage.empty()) __builtin_trap();
  const TopicDescription& t = *parsed->topic;
  if (t.topicNamespace.find('/') != std::string::npos || t.topicName.find('/') != std::string::npos) __builtin_trap();
  if (MqttTopics::FullTopic(ids, t.scope, t.topicNamespace, t.topicName) != topic) __builtin_trap();
  return 0;
}
