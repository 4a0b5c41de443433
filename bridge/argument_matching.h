#pragma once

// Matching of the argument kinds a script passed against parameter lists, and conversion
// of the chosen member's arguments to its parameter types, tables included. The plugin's
// four arrays are read in place; only object arguments are resolved into a small array
// owned by the caller, so a nested script call cannot disturb an outer one.

#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "platform/object/member.h"
#include "platform/object/type.h"
#include "platform/object/value.h"

namespace corvend::bridge {

constexpr int32_t kMaxParameters = 20;

// One call's argument arrays as the plugin hands them over.
struct CallArguments {
  void* thread = nullptr;
  int32_t count = 0;
  const int32_t* kinds = nullptr;
  const void* const* data = nullptr;
  const int32_t* sizes = nullptr;
  const int32_t* isTable = nullptr;

  bool IsTable(int32_t i) const { return isTable != nullptr && isTable[i] != 0; }
};

// Object arguments of one call, resolved once before any overload is tried.
using ResolvedObjects = std::array<object::Value, kMaxParameters>;

class ArgumentMatching {
 public:
  // Kind 1 resolves the 4-byte object id, kind 17 the script component of the record;
  // every other entry is null.
  static void UnrollPodObjects(const CallArguments& args, ResolvedObjects& out);

  // Whether argument kind `kind` (resolved object `obj` for kind 1) fits parameter type p.
  static bool KindFits(int32_t kind, const object::Type& p, const object::Value& obj);

  // Whether every argument fits its parameter; with `contextAttached` the first
  // parameter (the caller's context) is skipped.
  static bool MatchParameters(const CallArguments& args, std::span<const object::Parameter> ps,
                              const ResolvedObjects& objects, bool contextAttached);

  // Converts every argument to its parameter's type. With `usingAttachedContext` entry 0
  // is left for the caller's context. On failure `error` says which argument and why.
  static bool ParseParameterData(const CallArguments& args,
                                 std::span<const object::Parameter> ps,
                                 const ResolvedObjects& objects, bool usingAttachedContext,
                                 std::vector<object::Value>& parsed, std::string& error);

  // A table argument (at stack index `idx`, counted from the top) converted to the array
  // or list parameter type p; false when its kind or p does not allow it.
  static bool ParseTableParameter(void* thread, int32_t kind, const object::Type& p,
                                  int32_t size, int32_t idx, object::Value& value);

  // The kind a parameter of type p expects: the kinds of a stub's key are chosen by it.
  // Null p gives POD_NULL.
  static int32_t GetParamPodType(const object::Type* p);

  // The element type of an array parameter, or the type argument of a one-argument
  // enumerable generic (lists); null for any other type.
  static const object::Type* TableElementType(const object::Type& p);

  // A number converted to an integral or floating primitive or enumeration p; null when
  // p takes no number.
  static object::Value NumberToParameter(double d, const object::Type& p);
};

}  // namespace corvend::bridge
