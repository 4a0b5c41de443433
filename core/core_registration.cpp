#include "core/core_registration.h"

#include <mutex>

#include "core/binary_blob.h"
#include "core/run_core.h"
#include "platform/object/attributes.h"
#include "platform/object/registration.h"

namespace corvend::core {

void RegisterCoreTypes() {
  static std::once_flag once;
  std::call_once(once, [] {
    using object::LuauAPIAttribute;
    object::Module& module = object::DefineModule("Corvend.Core");
    object::Register<RunCore>(module, "Corvend", "RunCore")
        .Method<&RunCore::IsServer>("IsServer")
        .Method<&RunCore::IsClient>("IsClient")
        .Method<&RunCore::IsClone>("IsClone")
        .Method<&RunCore::IsInternal>("IsInternal")
        .Method<&RunCore::IsEditor>("IsEditor")
        .Method<&RunCore::OnLoad>("OnLoad")
        .Attribute(LuauAPIAttribute());
    object::Register<BinaryBlob>(module, "Corvend", "BinaryBlob")
        .Constructor<>()
        .Property<&BinaryBlob::dataSize>("dataSize")
        .Attribute(LuauAPIAttribute());
    object::Register<LuauBuffer>(module, "Corvend", "LuauBuffer")
        .Constructor<>()
        .Attribute(LuauAPIAttribute());
  });
}

}  // namespace corvend::core
