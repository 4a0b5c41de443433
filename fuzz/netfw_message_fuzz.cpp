// Inbound packets from a hostile peer: the reader and the server's dispatch must reject
// or accept every byte string without crashing or hanging.

#include <cstddef>
#include <cstdint>
#include <span>

#include "platform/netfw/network.h"

using namespace corvend::netfw;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  RegisterFrameworkMessages();
  std::span<const std::uint8_t> bytes(data, size);
  // Every primitive reader over the raw bytes.
  try {
    NetworkReader r(bytes);
    while (r.remaining() > 0) {
      switch (r.ReadByte() % 9) {
        case 0: r.ReadNullableString(); break;
        case 1: r.ReadNullableByteArray(); break;
        case 2: ReadList<std::string>(r); break;
        case 3: ReadList<corvend::engine::Vector3>(r); break;
        case 4: r.ReadBool(); break;
        case 5: r.ReadDouble(); break;
        case 6: ReadList<std::int32_t>(r); break;
        case 7: r.ReadVarUInt32(); break;
        default: r.ReadQuaternion(); break;
      }
    }
  } catch (const NetworkReadError&) {
  }
  // The whole packet through the framework's handler table, as from a client.
  static std::map<std::uint16_t, detail::HandlerEntry>* handlers = [] {
    auto* h = new std::map<std::uint16_t, detail::HandlerEntry>();
    auto add = [&]<class T>(T*) {
      (*h)[MessageId<T>()] = {detail::MakeHandler<NetworkConnection, T>(std::function<void(NetworkConnection&, const T&)>(
                                  [](NetworkConnection&, const T&) {})),
                              false, std::string(T::kTypeName)};
    };
    add(static_cast<ReadyMessage*>(nullptr));
    add(static_cast<SceneMessage*>(nullptr));
    add(static_cast<NetworkPingMessage*>(nullptr));
    add(static_cast<NetworkPongMessage*>(nullptr));
    add(static_cast<TimeSnapshotMessage*>(nullptr));
    return h;
  }();
  struct FuzzConnection final : NetworkConnection {
    FuzzConnection() : NetworkConnection(kFirstConnectionId, "fuzz") {}
    bool SendRaw(std::span<const std::uint8_t>, Channel, std::uint16_t) override { return true; }
    void Disconnect() override {}
  };
  static auto* conn = new FuzzConnection();
  std::string why;
  std::uint16_t id = 0;
  detail::Dispatch(*handlers, *conn, bytes, &why, &id);
  return 0;
}
