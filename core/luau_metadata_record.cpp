/*
 * Converts script component metadata between its in-memory form, LuauMetadata, and the flat record
 * that is stored, and describes the record's fields to the object layer. From and ToMetadata
 * mirror each other member by member, so a new member has to be added to both and registered as
 * well. The trip is not lossless: decorators come back with their names only, and optional values
 * are stored as plain ones whose emptiness stands for absence.
 */
#include "core/luau_metadata_record.h"

#include "platform/object/registration.h"

namespace corvend::core {
namespace {

std::vector<std::string> DecoratorNames(const std::vector<LuauMetadataDecoratorElement>& decorators) {
  std::vector<std::string> names;
  names.reserve(decorators.size());
  for (const LuauMetadataDecoratorElement& d : decorators) names.push_back(d.name);
  return names;
}

std::vector<LuauMetadataDecoratorElement> Decorators(const std::vector<std::string>& names) {
  std::vector<LuauMetadataDecoratorElement> decorators;
  decorators.reserve(names.size());
  // The second member stays empty because the record has only the name to give; whatever else the
  // element held before From was dropped there.
  for (const std::string& name : names) decorators.push_back({name, {}});
  return decorators;
}

}  // namespace

LuauMetadataRecord LuauMetadataRecord::From(const LuauMetadata& metadata) {
  LuauMetadataRecord record;
  record.name = metadata.name;
  record.singleton = metadata.singleton;
  record.displayName = metadata.displayName;
  record.decorators = DecoratorNames(metadata.decorators);
  record.properties.reserve(metadata.properties.size());
  for (const LuauMetadataProperty& p : metadata.properties) {
    LuauMetadataPropertyRecord r;
    r.name = p.name;
    r.type = p.type;
    r.objectType = p.objectType;
    // When the property has no element description, r.items keeps its default state, which
    // ToMetadata reads as none unless the type is "Array".
    if (p.items) r.items = *p.items;
    r.ref = p.refPath;
    r.fileRef = p.fileRef;
    r.decorators = DecoratorNames(p.decorators);
    r.nullable = p.nullable;
    r.defaultValue = p.defaultValue.value_or(std::string());
    r.serializedValue = p.serializedValue;
    r.serializedObject = p.serializedObject;
    r.modified = p.modified;
    record.properties.push_back(std::move(r));
  }
  return record;
}

LuauMetadata LuauMetadataRecord::ToMetadata() const {
  LuauMetadata metadata;
  metadata.name = name;
  metadata.singleton = singleton;
  metadata.displayName = displayName;
  metadata.decorators = Decorators(decorators);
  metadata.properties.reserve(properties.size());
  for (const LuauMetadataPropertyRecord& r : properties) {
    LuauMetadataProperty p;
    p.name = r.name;
    p.type = r.type;
    p.objectType = r.objectType;
    // An array property always has its element description, even when the file left it out.
    if (!r.items.type.empty() || r.type == "Array") p.items = r.items;
    p.refPath = r.ref;
    p.fileRef = r.fileRef;
    p.decorators = Decorators(r.decorators);
    p.nullable = r.nullable;
    // Undoes the value_or in From. A default that was present but held empty text therefore comes
    // back as no default at all, while JSON text such as "" written with its two quotes is not
    // empty and survives.
    if (!r.defaultValue.empty()) p.defaultValue = r.defaultValue;
    p.serializedValue = r.serializedValue;
    p.serializedObject = r.serializedObject;
    p.modified = r.modified;
    metadata.properties.push_back(std::move(p));
  }
  return metadata;
}

// The strings are the names the object layer knows the fields by, separate from the C++ member
// names: defaultValue is registered as "default". Renaming a member is harmless to them, but
// changing a string changes the registered name.
void RegisterLuauMetadataRecordTypes(object::Module& module) {
  using A = LuauMetadataArrayProperty;
  object::Register<A>(module, "Corvend", "LuauMetadataArrayProperty")
      .Field<&A::type>("type")
      .Field<&A::objectType>("objectType")
      .Field<&A::serializedItems>("serializedItems")
      .Field<&A::fileRef>("fileRef")
      .Field<&A::refPath>("refPath")
      .Field<&A::objectRefs>("objectRefs");
  using P = LuauMetadataPropertyRecord;
  object::Register<P>(module, "Corvend", "LuauMetadataPropertyRecord")
      .Field<&P::name>("name")
      .Field<&P::type>("type")
      .Field<&P::objectType>("objectType")
      .Field<&P::items>("items")
      .Field<&P::ref>("ref")
      .Field<&P::fileRef>("fileRef")
      .Field<&P::decorators>("decorators")
      .Field<&P::nullable>("nullable")
      .Field<&P::defaultValue>("default")
      .Field<&P::serializedValue>("serializedValue")
      .Field<&P::serializedObject>("serializedObject")
      .Field<&P::modified>("modified");
  using M = LuauMetadataRecord;
  object::Register<M>(module, "Corvend", "LuauMetadataRecord")
      .Field<&M::name>("name")
      .Field<&M::singleton>("singleton")
      .Field<&M::displayName>("displayName")
      .Field<&M::decorators>("decorators")
      .Field<&M::properties>("properties");
}

}  // namespace corvend::core
