/*
 * Holds an optional blob as a sync variable and exposes it to scripts as a nullable value. A write
 * is validated in full before it reaches SetSyncVar, which stores it and marks the dirty bit; the
 * serialize pair then carries it to the other side. Local writes and received state both hand
 * their old and new values to one notifier, which raises the event.
 */
#include "net/synced_blob.h"

#include <fmt/format.h>

#include <mutex>
#include <stdexcept>

#include "net/network_codecs.h"
#include "platform/netfw/network_manager.h"
#include "platform/object/attributes.h"
#include "platform/object/registration.h"

namespace corvend::net {

namespace {

// Only nullopt becomes a null Value; an empty blob stays a BinaryBlob, so scripts can tell the two
// apart.
object::Value ValueOf(const std::optional<core::BinaryBlob>& b) { return b ? object::Value(*b) : object::Value(); }

// Room for the framework's framing around one behaviour's part (message id, net id,
// masks, lengths) inside a state or spawn message.
constexpr std::size_t kStateFraming = 64;

}  // namespace

object::Value SyncedBlob::blob() const { return ValueOf(blob_); }

void SyncedBlob::SetBlob(const object::Value& blob) {
  std::optional<core::BinaryBlob> next;
  if (!blob.IsNull()) {
    const core::BinaryBlob* b = blob.TryGet<core::BinaryBlob>();
    if (b == nullptr) throw std::runtime_error("SetBlob: the blob must be a BinaryBlob or nil");
    next = *b;
  }
  if (isClientOnly())
    throw std::runtime_error("SetBlob: only the server sets a synced blob (this is a client's copy)");
  static const netfw::TransportSettings kDefaultLimits;
  const netfw::NetworkManager* m = netfw::NetworkManager::singleton();
  const std::size_t limit = (m ? m->settings.transport : kDefaultLimits).maxReliableSize;
  // With a limit of 1000, 936 bytes pass (936 + 64 = 1000) and 937 are refused. Null skips the
  // check. Throwing here leaves the old blob and the dirty bit untouched.
  if (next && static_cast<std::size_t>(next->dataSize()) + kStateFraming > limit)
    throw std::runtime_error(fmt::format("SetBlob: a blob of {} bytes does not fit the reliable limit of {} bytes",
                                         next->dataSize(), limit));
  SetSyncVar(blob_, std::move(next), kBlobBit,
             [this](const std::optional<core::BinaryBlob>& old, const std::optional<core::BinaryBlob>& now) {
               Changed(old, now);
             });
}

void SyncedBlob::Changed(const std::optional<core::BinaryBlob>& old, const std::optional<core::BinaryBlob>& now) {
  // With no handlers, neither blob is wrapped in a Value.
  if (OnChanged.HandlerCount() == 0) return;
  OnChanged.Raise(ValueOf(old), ValueOf(now));
}

void SyncedBlob::SerializeSyncVars(netfw::SyncWriter& s) {
  // The base class's fields go first here and in DeserializeSyncVars; the two must keep the same
  // order or the reader takes the wrong bytes for the blob.
  NetworkBehaviour::SerializeSyncVars(s);
  s.Field(blob_);
}

void SyncedBlob::DeserializeSyncVars(netfw::SyncReader& s) {
  NetworkBehaviour::DeserializeSyncVars(s);
  s.Field(blob_, [this](const std::optional<core::BinaryBlob>& old, const std::optional<core::BinaryBlob>& now) {
    Changed(old, now);
  });
}

void RegisterSyncedBlobType() {
  netfw::RegisterNetfwTypes();  // the base type first
  static std::once_flag once;
  // Repeated calls, such as one from each test's SetUp, define the module and type only once.
  std::call_once(once, [] {
    object::Module& m = object::DefineModule("Corvend.Net.SyncedBlob");
    object::Register<SyncedBlob>(m, "Assets.Luau.Network", "SyncedBlob")
        .Base<netfw::NetworkBehaviour>()
        .Constructor<>()
        .Property<&SyncedBlob::blob>("blob")
        .Method<&SyncedBlob::SetBlob>("SetBlob", {"blob"})
        .Event<&SyncedBlob::OnChanged>("OnChanged", {"oldBlob", "newBlob"})
        .Attribute(object::LuauAPIAttribute());
  });
}

}  // namespace corvend::net
