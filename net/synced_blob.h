#pragma once
// A blob on a game's own networked object: the server sets it, the framework copies it to
// every client, and clients raise OnChanged when it differs from what they held.
//
// Equality compares contents, not sizes: a change that keeps the size is still a change,
// is sent, and raises OnChanged.

#include <cstdint>
#include <optional>

#include "core/binary_blob.h"
#include "platform/netfw/network_identity.h"
#include "platform/object/event.h"
#include "platform/object/value.h"

namespace corvend::net {

class SyncedBlob final : public netfw::NetworkBehaviour {
  CORVEND_OBJECT(SyncedBlob)

 public:
  static constexpr std::uint64_t kBlobBit = 1;

  SyncedBlob() = default;

  // The current blob (a BinaryBlob, or null once the server set null).
  object::Value blob() const;
  const std::optional<core::BinaryBlob>& value() const { return blob_; }
  // Server side. `blob` is a BinaryBlob or null. Throws std::runtime_error (the script
  // call's error) for anything else, for a blob past the reliable channel's limit, and
  // on a client's copy (which the server would overwrite and never hear of).
  void SetBlob(const object::Value& blob);

  // (old blob, new blob), each a BinaryBlob or null.
  object::Event<object::Value, object::Value> OnChanged;

  // Full state: the BinaryBlob record. Change: the mask (written by the framework), then
  // the record when bit 1 is set.
  void SerializeSyncVars(netfw::SyncWriter& s) override;
  void DeserializeSyncVars(netfw::SyncReader& s) override;

 private:
  void Changed(const std::optional<core::BinaryBlob>& old, const std::optional<core::BinaryBlob>& now);

  std::optional<core::BinaryBlob> blob_ = core::BinaryBlob();
};

void RegisterSyncedBlobType();

}  // namespace corvend::net
