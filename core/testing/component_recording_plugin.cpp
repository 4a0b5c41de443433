// The script-component entry points of the recording stand-in for the plugin (test
// support): each call is written to a journal of its own, property records decoded as the
// plugin reads them.

#include <cstdint>
#include <cstring>
#include <set>
#include <string>

#include "plugin/luau_plugin.h"

// C linkage keeps the names unmangled, and default visibility exports them even in a build that
// hides symbols, so they can be found by name in the library.
#define EXPORT extern "C" __attribute__((visibility("default")))

namespace {

std::string g_journal;
// Filled by ComponentPluginDefine and read by HasCorvendMethod; it is one set for all components
// and contexts.
std::set<int32_t> g_methods;

void Record(const std::string& line) {
  g_journal += line;
  g_journal += '\n';
}

std::string Ids(int32_t context, int32_t engineInstanceId, int32_t componentId) {
  return std::to_string(context) + " " + std::to_string(engineInstanceId) + " " +
         std::to_string(componentId);
}

// Copies the bytes out instead of casting the pointer, so p needs no particular alignment. The
// index counts elements of T: index 2 of a float reads bytes 8 to 11.
template <class T>
T At(const void* p, size_t index = 0) {
  T v;
  std::memcpy(&v, static_cast<const char*>(p) + index * sizeof(T), sizeof v);
  return v;
}

// to_string writes six decimals, and the trailing zeros are then cut: 1.500000 becomes "1.5",
// while 2.000000 becomes "2." and then "2". Magnitudes that round to zero at six decimals lose
// their value in the journal.
std::string Number(float v) {
  std::string text = std::to_string(v);
  text.erase(text.find_last_not_of('0') + 1);
  if (text.back() == '.') text.pop_back();
  return text;
}

std::string Value(const LuauMetadataValueContainerDto* c) {
  // Tested before the type, so a container without a value reads "none" whatever its valueType;
  // the cases below can then dereference it.
  if (c->value == nullptr) return "none";
  switch (c->valueType) {
    case 1: return "nil(" + std::to_string(At<int32_t>(c->value)) + ")";
    case 2: return At<uint8_t>(c->value) ? "true" : "false";
    case 3: return Number(At<float>(c->value));
    case 4: return std::to_string(At<int32_t>(c->value));
    case 5:
      return "(" + Number(At<float>(c->value, 0)) + "," + Number(At<float>(c->value, 1)) + "," +
             Number(At<float>(c->value, 2)) + ")";
    // The length comes from size, so the text needs no terminator and may contain zero bytes.
    case 6: return "'" + std::string(static_cast<const char*>(c->value), static_cast<size_t>(c->size)) + "'";
    case 7:
    case 8: return "#" + std::to_string(At<int32_t>(c->value));
    // Here size counts elements, and value points to an array of pointers to further containers.
    // Each is formatted by recursion, so two numbers 4 and 5 give "[4,5]", and nested lists work
    // the same way.
    case 9: {
      std::string out = "[";
      for (int32_t i = 0; i < c->size; ++i) {
        if (i) out += ",";
        out += Value(At<const LuauMetadataValueContainerDto*>(c->value, static_cast<size_t>(i)));
      }
      return out + "]";
    }
    // Only the size and the first float are shown, so a difference in the later fields does not
    // appear in the journal.
    case 10: return "pod" + std::to_string(c->size) + "(" + Number(At<float>(c->value)) + ",...)";
    case 11:
      return "ref(" + std::to_string(At<int32_t>(c->value, 0)) + "," +
             std::to_string(At<int32_t>(c->value, 1)) + ")";
    default: return "kind" + std::to_string(c->valueType);
  }
}

// A trailing star marks a modified property: a modified speed of 1.5 reads "speed=1.5*". The name
// must be zero-terminated, since no length is used.
std::string Property(const LuauMetadataPropertyMarshalDto& p) {
  return std::string(p.name) + "=" + Value(p.valueContainer) + (p.modified ? "*" : "");
}

}  // namespace

// The pointer leads into the journal's own buffer, so a caller must copy the text before the next
// recorded call or clear.
EXPORT const char* ComponentPluginJournal(void) { return g_journal.c_str(); }
// Also forgets the defined update types, so a test that clears midway must define them again
// before asking HasCorvendMethod.
EXPORT void ComponentPluginClear(void) {
  g_journal.clear();
  g_methods.clear();
}
// The update types the script classes define.
EXPORT void ComponentPluginDefine(int32_t updateType) { g_methods.insert(updateType); }

// Returns null for every request and writes no journal line, so a host here gets no thread from a
// cached module.
EXPORT void* CreateThreadWithCachedModule(int32_t, const char*, int32_t) { return nullptr; }
EXPORT PluginException* CacheModuleOnThread(void*, const char*) { return nullptr; }
// A null exception pointer reports success, here and in the other entry points that return one;
// none of them can be made to fail.
EXPORT PluginException* PinThread(void*) {
  Record("PinThread");
  return nullptr;
}
EXPORT PluginException* UnpinThread(void*) {
  Record("UnpinThread");
  return nullptr;
}
EXPORT PluginException* DestroyThread(void*) {
  Record("DestroyThread");
  return nullptr;
}

// Only whether transformId is positive is written, which keeps the line independent of the actual
// id.
EXPORT PluginException* PrewarmCorvendComponent(int32_t context, void*, int32_t engineInstanceId,
                                                int32_t componentId, int32_t transformId) {
  Record("Prewarm " + Ids(context, engineInstanceId, componentId) +
         (transformId > 0 ? " transform" : " no-transform"));
  return nullptr;
}

// Properties follow the ids in the order given, as in "Initialize 1 7 2 speed=1.5*"; with none,
// the line ends after the ids.
EXPORT PluginException* InitializeCorvendComponent(int32_t context, void*, int32_t engineInstanceId,
                                                   int32_t componentId,
                                                   const LuauMetadataPropertyMarshalDto* props,
                                                   int32_t nProps) {
  std::string line = "Initialize " + Ids(context, engineInstanceId, componentId);
  for (int32_t i = 0; i < nProps; ++i) line += " " + Property(props[i]);
  Record(line);
  return nullptr;
}

// The record arrives by value, but its name and value are still pointers, so they are formatted
// before the call returns.
EXPORT PluginException* WriteToCorvendComponent(int32_t context, void*, int32_t engineInstanceId,
                                                int32_t componentId, LuauMetadataPropertyMarshalDto prop) {
  Record("Write " + Ids(context, engineInstanceId, componentId) + " " + Property(prop));
  return nullptr;
}

EXPORT PluginException* RemoveCorvendComponent(int32_t context, void*, int32_t engineInstanceId,
                                               int32_t componentId) {
  Record("Remove " + Ids(context, engineInstanceId, componentId));
  return nullptr;
}

// The word "safe" is added only for a non-zero flag, as in "Update 1 7 2 3 0.5 safe".
EXPORT PluginException* UpdateIndividualCorvendComponent(int32_t context, void*, int32_t engineInstanceId,
                                                         int32_t componentId, int32_t updateType,
                                                         float dt, int32_t safe) {
  Record("Update " + Ids(context, engineInstanceId, componentId) + " " + std::to_string(updateType) +
         " " + Number(dt) + (safe ? " safe" : ""));
  return nullptr;
}

EXPORT PluginException* UpdateCollisionCorvendComponent(int32_t context, void*, int32_t engineInstanceId,
                                                        int32_t componentId, int32_t updateType,
                                                        int32_t collisionObjId) {
  Record("Collision " + Ids(context, engineInstanceId, componentId) + " " + std::to_string(updateType) +
         (collisionObjId > 0 ? " object" : " none"));
  return nullptr;
}

EXPORT PluginException* SetCorvendComponentEnabled(int32_t context, void*, int32_t engineInstanceId,
                                                   int32_t componentId, int32_t enabled) {
  Record("SetEnabled " + Ids(context, engineInstanceId, componentId) + " " + std::to_string(enabled));
  return nullptr;
}

// The answer depends on updateType alone; the ids only go into the journal line.
EXPORT PluginException* HasCorvendMethod(int32_t context, void*, int32_t engineInstanceId,
                                         int32_t componentId, int32_t updateType, int32_t* result) {
  Record("HasMethod " + Ids(context, engineInstanceId, componentId) + " " + std::to_string(updateType));
  *result = g_methods.count(updateType) != 0 ? 1 : 0;
  return nullptr;
}
