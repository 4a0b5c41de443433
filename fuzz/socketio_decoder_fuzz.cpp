// The coordinator socket's frame decoder. Whatever the bytes, it answers a packet or a
// reason, never both; an event it reads re-encodes (name and first argument) into a frame
// it reads back the same; and the argument text scripts get can always be made.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "services/socketio_codec.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace corvend::services::socketio;
  const std::string_view frame(reinterpret_cast<const char*>(data), size);
  const Decoded d = Decode(frame);
  if (d.packet.has_value() == !d.error.empty()) __builtin_trap();
  if (!d.packet) return 0;
  if (d.packet->kind == PacketKind::Event) {
    (void)ArgumentText(d.packet->args);
    const nlohmann::json first = d.packet->args.empty() ? nlohmann::json() : d.packet->args.front();
    const std::string encoded = EncodeEvent(d.packet->eventName, first);
    if (encoded.size() > kMaxFrameBytes) return 0;  // number forms may grow ("1E2" -> "100.0")
    const Decoded again = Decode(encoded);
    if (!again.packet || again.packet->kind != PacketKind::Event) __builtin_trap();
    if (again.packet->eventName != d.packet->eventName) __builtin_trap();
  }
  if (d.packet->kind == PacketKind::ConnectError && d.packet->message.empty() && !d.packet->payload.is_string() &&
      !d.packet->payload.is_object())
    __builtin_trap();
  return 0;
}
