/*
 * Describes the script host's types to the object layer by name, so that scripts, scene files and
 * the asset loader can reach them without compile-time knowledge. A single call-once block defines
 * one module, registers the value types and then the behaviours and assets in it, and ends with
 * the loader for build-info files. The engine's own types are registered before the host classes
 * that name an engine base. The API attribute decides which types are marked for scripts and in
 * which contexts.
 */
#include "core/core_registration.h"

#include <mutex>

#include "core/binary_blob.h"
#include "core/corvend_build_info.h"
#include "core/corvend_script.h"
#include "core/editor_metadata.h"
#include "core/luau_core.h"
#include "core/luau_script.h"
#include "core/run_core.h"
#include "core/scripting_entry_point.h"
#include "platform/engine/engine_modules.h"
#include "platform/engine/scene/asset_type_registry.h"
#include "platform/object/attributes.h"
#include "platform/object/registration.h"

namespace corvend::core {

namespace {
// Scripts fill and read blobs through buffers: a blob itself is opaque to them.
BinaryBlob BlobFromBuffer(LuauBuffer buffer) { return BinaryBlob(std::move(buffer.Data)); }
// Takes the blob by const reference, so the blob keeps its bytes, whereas BlobFromBuffer moves
// them out of its own copy of the buffer.
LuauBuffer BlobToBuffer(const BinaryBlob& blob) { return LuauBuffer(blob.data()); }
}  // namespace

// Concurrent callers wait until the first has finished. If the block throws, the flag stays unset
// and the next call runs it again.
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
    // The two converters are free functions attached as methods, and dataSize has a getter but no
    // setter.
    object::Register<BinaryBlob>(module, "Corvend", "BinaryBlob")
        .Constructor<>()
        .Property<&BinaryBlob::dataSize>("dataSize")
        .Method<&BlobFromBuffer>("FromBuffer", {"buffer"})
        .Method<&BlobToBuffer>("ToBuffer", {"blob"})
        .Attribute(LuauAPIAttribute());
    object::Register<LuauBuffer>(module, "Corvend", "LuauBuffer")
        .Constructor<>()
        .Attribute(LuauAPIAttribute());

    // The host's behaviours and assets, so scene files and bundles can name them.
    engine::RegisterEngineTypes();
    // Passing this mask limits a type to the Protected context; the bare attribute used above
    // allows more, as the expected mask of 3 for RunCore shows.
    constexpr int32_t kProtectedOnly = ToInt(LuauContext::Protected);
    // Without the API attribute the type can still be found by name, but it is not marked for
    // scripts.
    object::Register<LuauCore>(module, "Corvend", "LuauCore").Base<engine::Behaviour>().Constructor<>();
    object::Register<LuauScript>(module, "Corvend", "LuauScript")
        .Base<engine::Behaviour>()
        .Constructor<>()
        .Field<&LuauScript::script>("script")
        .Field<&LuauScript::forceContext>("forceContext")
        .Attribute(LuauAPIAttribute(kProtectedOnly));
    object::Register<ScriptingEntryPoint>(module, "Corvend", "ScriptingEntryPoint")
        .Base<engine::Behaviour>()
        .Constructor<>();
    object::Register<CoreScriptingManager>(module, "Corvend", "CoreScriptingManager")
        .Base<engine::Behaviour>()
        .Constructor<>()
        .Attribute(LuauAPIAttribute(kProtectedOnly));
    // Field names are given as text, so renaming a C++ member leaves the registered name as it was
    // until the string is changed too.
    object::Register<CorvendScript>(module, "Corvend", "CorvendScript")
        .Base<engine::EngineObject>()
        .Constructor<>()
        .Field<&CorvendScript::m_path>("m_path")
        .Field<&CorvendScript::corvendBehaviour>("corvendBehaviour");
    object::Register<CorvendBuildInfo>(module, "Corvend", "CorvendBuildInfo")
        .Base<engine::EngineObject>()
        .Constructor<>();
    object::Register<DeclarationFile>(module, "Corvend", "DeclarationFile")
        .Base<engine::EngineObject>()
        .Constructor<>()
        .Field<&DeclarationFile::ambient>("ambient")
        .Field<&DeclarationFile::isLuauDeclaration>("isLuauDeclaration")
        .Field<&DeclarationFile::scriptPath>("scriptPath");
    object::Register<CorvendEditorInfo>(module, "Corvend", "CorvendEditorInfo")
        .Base<engine::EngineObject>()
        .Constructor<>();

    engine::AssetTypeInfo buildInfo;
    buildInfo.name = "CorvendBuildInfo";
    buildInfo.type = &object::TypeOf<CorvendBuildInfo>();
    buildInfo.extensions = {".asbuildinfo"};
    // The text is a view over the context's bytes and is parsed before the call returns. Malformed
    // JSON leaves as an exception from FromJsonData. The new object is not indexed yet;
    // CorvendBuildInfo::Instance does that after loading.
    buildInfo.load = [](const engine::AssetLoadContext& context) -> object::Ref<object::Object> {
      const std::string_view text(reinterpret_cast<const char*>(context.bytes.data()),
                                  context.bytes.size());
      return object::MakeRef<CorvendBuildInfo>(CorvendBuildData::FromJsonData(text));
    };
    engine::AssetTypeRegistry::Register(std::move(buildInfo));
  });
}

}  // namespace corvend::core
