/*
 * Keeps the process-wide set of type descriptors and answers reflection queries from it. The
 * Registry constructor makes the built-ins, DeclareNativeType makes a descriptor for a C++ type on
 * first use, and ConstructedTypes makes arrays and generic instances. Registration then names a
 * native descriptor and adds bases, interfaces and members under the registry mutex, bumping a
 * generation counter. Member queries go through Type::Table, which returns a cached table while
 * its generation is current and builds a new one otherwise. Name lookups go through FindType,
 * which reads the registry's name maps under the same mutex.
 */
#include "platform/object/type.h"

#include <cxxabi.h>

#include <algorithm>
#include <map>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <unordered_map>

#include "platform/object/member.h"
#include "platform/object/registration.h"
#include "platform/object/value.h"

namespace corvend::object {

namespace detail {

// With is_transparent here and std::equal_to<> in NameMap, find takes a string_view without
// building a std::string. The standard guarantees that both string types hash alike, so stored
// keys still match.
struct StringHash {
  using is_transparent = void;
  std::size_t operator()(std::string_view s) const noexcept { return std::hash<std::string_view>{}(s); }
};
template <class V>
using NameMap = std::unordered_map<std::string, V, StringHash, std::equal_to<>>;

// A snapshot of one type's members, inherited ones included, at one generation. It is not changed
// after Table publishes it, so readers need no lock while they use it.
struct MemberTable {
  std::uint64_t generation = 0;
  std::vector<const Method*> methods;
  std::vector<const Property*> properties;
  std::vector<const Field*> fields;
  std::vector<const EventMember*> events;
  // Methods can be overloaded, so a name maps to a list. The other maps keep one member per name,
  // the first met in Table's search order.
  NameMap<std::vector<const Method*>> methodsByName;
  NameMap<const Property*> propertyByName, propertyByLastPiece;
  NameMap<const Field*> fieldByName, fieldByLastPiece;
  NameMap<const EventMember*> eventByName;
};

namespace {

// "Shop.IStock.Count" gives "Count"; a name without a dot comes back whole. The result points into
// the caller's text.
std::string_view LastPiece(std::string_view name) {
  std::size_t dot = name.rfind('.');
  return dot == std::string_view::npos ? name : name.substr(dot + 1);
}

std::string Demangle(const char* mangled) {
  int status = 0;
  // __cxa_demangle allocates its buffer with malloc, so it must be released with std::free, not
  // delete.
  std::unique_ptr<char, void (*)(void*)> p(abi::__cxa_demangle(mangled, nullptr, nullptr, &status), std::free);
  return status == 0 && p ? std::string(p.get()) : std::string(mangled);
}

constexpr std::string_view kRuntimeModule = "Corvend.Runtime";

}  // namespace

// Process-wide registry of descriptors. Never destroyed: descriptors are identities
// that other static objects may still hold at exit.
struct Registry {
  std::recursive_mutex mutex;
  // Holds native types from their first use, named or not; byFullName gets them only once Name has
  // run.
  std::unordered_map<std::type_index, Type*> byCpp;
  NameMap<Type*> byFullName;
  std::vector<std::unique_ptr<Module>> modules;
  std::vector<const Module*> moduleView;
  // Caches keyed by the component descriptors. They give one descriptor per combination of
  // components, which is what lets types be compared by address.
  std::map<const Type*, Type*> arrays, lists, tasks;
  std::map<std::pair<const Type*, const Type*>, Type*> dictionaries;
  std::vector<std::unique_ptr<MemberTable>> tables;  // superseded tables stay valid
  std::vector<Type*> constructed;                     // arrays and generic instances, oldest first
  NameMap<Type*> constructedByName;
  // Starts above the 0 that a new MemberTable carries, so an unstamped table does not pass for a
  // current one.
  std::atomic<std::uint64_t> generation{1};
  // The size relies on IDictionary being the highest Builtin value; an enumerator placed after it
  // would index past the end.
  Type* builtins[static_cast<int>(Builtin::IDictionary) + 1] = {};

  Registry();
  Module& Define(std::string_view name, std::string_view version);
  Type& Builtin_(Builtin b) { return *builtins[static_cast<int>(b)]; }
  // Call this after the change and before releasing the mutex. Table reads the counter under the
  // same mutex, so the number it stamps on a table covers everything the table was built from.
  void Bump() { generation.fetch_add(1, std::memory_order_acq_rel); }
};

// Built on first use, so static initialisers in other source files can register types whatever
// order they run in. C++ makes that first call thread-safe.
Registry& R() {
  static Registry* r = new Registry();
  return *r;
}

}  // namespace detail

using detail::Builtin;
using detail::R;
using detail::TypeAccess;

Type::Type(Kind kind, Storage storage, const detail::SlotOps* ops) : kind_(kind), storage_(storage), ops_(ops) {
  AddRef();  // held for the life of the process
}

// A type owns its members, which the New functions of TypeAccess allocate.
Type::~Type() {
  for (auto* c : constructors_) delete c;
  for (auto* m : methods_) delete m;
  for (auto* p : properties_) delete p;
  for (auto* f : fields_) delete f;
  for (auto* e : events_) delete e;
}

Module::Module(std::string name, std::string version)
    : name_(std::move(name)), fullName_(name_ + ", Version=" + version) {}

const Type* Module::FindType(std::string_view fullName) const {
  // The qualified name is needed because the member function hides the free one. A type that
  // exists in another module gives null here.
  const Type* t = object::FindType(fullName);
  return t && t->GetModule() == this ? t : nullptr;
}

namespace detail {

struct BuiltinSpec {
  Builtin id;
  const char* ns;
  const char* name;
};

Registry::Registry() {
  // Calls Define directly: DefineModule goes through R(), whose static is still being initialised
  // while this constructor runs.
  Module& rt = Define(kRuntimeModule, "1.0.0");
  auto make = [&](Builtin b, Type::Kind kind, Type::Storage storage, const SlotOps* ops, const char* ns,
                  const char* name, Type* base, bool abstract = false) -> Type& {
    Type* t = new Type(kind, storage, ops);
    // Bases are passed as pointers to finished descriptors, so a base has to be made before the
    // types that derive from it.
    builtins[static_cast<int>(b)] = t;
    t->abstract_ = abstract;
    t->base_ = base;
    t->namespace_ = ns;
    t->name_ = name;
    t->fullName_ = std::string(ns) + "." + name;
    t->module_ = &rt;
    rt.types_.push_back(t);
    if (std::find(rt.namespaces_.begin(), rt.namespaces_.end(), ns) == rt.namespaces_.end())
      rt.namespaces_.emplace_back(ns);
    byFullName.emplace(t->fullName_, t);
    return *t;
  };
  using K = Type::Kind;
  using S = Type::Storage;
  const SlotOps* ref = ReferenceSlotOps();
  // Object slots hold a whole Value rather than a Ref, so they can carry boxed primitives and
  // structs as well as object references.
  Type& obj = make(Builtin::Object, K::Class, S::Any, SlotOpsFor<Value>(), "System", "Object", nullptr);
  Type& vt = make(Builtin::ValueType, K::Class, S::Reference, ref, "System", "ValueType", &obj, true);
  Type& en = make(Builtin::Enum, K::Class, S::Reference, ref, "System", "Enum", &vt, true);
  // Void has no slot operations. Code that lays out a call must test IsVoid before it asks for
  // Ops, as Fill does.
  make(Builtin::Void, K::Void, S::Direct, nullptr, "System", "Void", &vt);
  make(Builtin::Boolean, K::Primitive, S::Direct, SlotOpsFor<bool>(), "System", "Boolean", &vt);
  make(Builtin::SByte, K::Primitive, S::Direct, SlotOpsFor<std::int8_t>(), "System", "SByte", &vt);
  make(Builtin::Byte, K::Primitive, S::Direct, SlotOpsFor<std::uint8_t>(), "System", "Byte", &vt);
  make(Builtin::Int16, K::Primitive, S::Direct, SlotOpsFor<std::int16_t>(), "System", "Int16", &vt);
  make(Builtin::UInt16, K::Primitive, S::Direct, SlotOpsFor<std::uint16_t>(), "System", "UInt16", &vt);
  make(Builtin::Int32, K::Primitive, S::Direct, SlotOpsFor<std::int32_t>(), "System", "Int32", &vt);
  make(Builtin::UInt32, K::Primitive, S::Direct, SlotOpsFor<std::uint32_t>(), "System", "UInt32", &vt);
  make(Builtin::Int64, K::Primitive, S::Direct, SlotOpsFor<std::int64_t>(), "System", "Int64", &vt);
  make(Builtin::UInt64, K::Primitive, S::Direct, SlotOpsFor<std::uint64_t>(), "System", "UInt64", &vt);
  make(Builtin::Single, K::Primitive, S::Direct, SlotOpsFor<float>(), "System", "Single", &vt);
  make(Builtin::Double, K::Primitive, S::Direct, SlotOpsFor<double>(), "System", "Double", &vt);
  make(Builtin::String, K::Class, S::Direct, SlotOpsFor<std::string>(), "System", "String", &obj);
  make(Builtin::Type, K::Class, S::Reference, ref, "System", "Type", &obj, true);
  make(Builtin::Delegate, K::Class, S::Reference, ref, "System", "Delegate", &obj);
  // Interfaces have no base, so walking base_ from one ends at once; what they extend is listed in
  // interfaces_ instead.
  Type& ie = make(Builtin::IEnumerable, K::Interface, S::Reference, ref, "System.Collections", "IEnumerable", nullptr, true);
  Type& il = make(Builtin::IList, K::Interface, S::Reference, ref, "System.Collections", "IList", nullptr, true);
  Type& id = make(Builtin::IDictionary, K::Interface, S::Reference, ref, "System.Collections", "IDictionary", nullptr, true);
  il.interfaces_ = {&ie};
  id.interfaces_ = {&ie};
  Type& arr = make(Builtin::Array, K::Class, S::Reference, ref, "System", "Array", &obj, true);
  arr.interfaces_ = {&il};
  Type& task = make(Builtin::Task, K::Class, S::Reference, ref, "System.Threading.Tasks", "Task", &obj);
  Type& taskT = make(Builtin::TaskOfT, K::Class, S::Reference, ref, "System.Threading.Tasks", "Task`1", &task, true);
  // A definition that points to itself marks an open generic. Instances point to it too, so
  // comparing genericDefinition_ with the type's own address tells the two apart.
  taskT.genericDefinition_ = &taskT;
  Type& list = make(Builtin::ListOfT, K::Class, S::Reference, ref, "System.Collections.Generic", "List`1", &obj, true);
  list.genericDefinition_ = &list;
  list.interfaces_ = {&il};
  Type& dict = make(Builtin::DictionaryOfKV, K::Class, S::Reference, ref, "System.Collections.Generic", "Dictionary`2", &obj, true);
  dict.genericDefinition_ = &dict;
  dict.interfaces_ = {&id};
  (void)en;
}

// A second call with the same name returns the first module and ignores the new version. Outside
// the constructor, the caller must hold the mutex.
Module& Registry::Define(std::string_view name, std::string_view version) {
  for (auto& m : modules)
    if (m->name_ == name) return *m;
  modules.push_back(std::unique_ptr<Module>(new Module(std::string(name), std::string(version))));
  // Modules sit behind unique_ptr, so these addresses stay good when the modules vector grows.
  moduleView.push_back(modules.back().get());
  return *modules.back();
}

// Classes, interfaces, arrays and generic instances share this one slot form, a counted reference
// to Object.
const SlotOps* ReferenceSlotOps() { return SlotOpsFor<Ref<Object>>(); }

const Type& BuiltinType(Builtin b) { return R().Builtin_(b); }
const Type& RootObjectType() { return R().Builtin_(Builtin::Object); }

std::size_t HashBytes(const void* p, std::size_t n) noexcept {
  // Hashes the raw bytes, so two values hash alike only if every byte matches, padding included.
  return std::hash<std::string_view>{}(std::string_view(static_cast<const char*>(p), n));
}

// Returns the one descriptor for a C++ type, making it on first use. It has no module yet, which
// is how Name later knows that the type is still free to be registered.
const Type& DeclareNativeType(std::type_index id, NativeKind kind, const SlotOps* ops, bool isAbstract,
                              const Type* enumUnderlying) {
  Registry& r = R();
  std::lock_guard lock(r.mutex);
  if (auto it = r.byCpp.find(id); it != r.byCpp.end()) return *it->second;
  Type::Kind k = kind == NativeKind::Class       ? Type::Kind::Class
                 : kind == NativeKind::Interface ? Type::Kind::Interface
                 : kind == NativeKind::Enum      ? Type::Kind::Enum
                                                 : Type::Kind::Value;
  // Classes and interfaces are held through references; enumerations and structs live directly in
  // their slot.
  Type::Storage s = kind == NativeKind::Class || kind == NativeKind::Interface ? Type::Storage::Reference
                                                                               : Type::Storage::Direct;
  Type* t = new Type(k, s, ops);
  t->abstract_ = isAbstract;
  t->underlying_ = enumUnderlying;
  // This is the default base. SetBase replaces it for a class declared with Base<B>(); an
  // interface gets none.
  t->base_ = kind == NativeKind::Class       ? &r.Builtin_(Builtin::Object)
             : kind == NativeKind::Enum      ? &r.Builtin_(Builtin::Enum)
             : kind == NativeKind::ValueType ? &r.Builtin_(Builtin::ValueType)
                                             : nullptr;
  // Until registered, the C++ name stands in (for messages only; not findable).
  t->name_ = t->fullName_ = Demangle(id.name());
  r.byCpp.emplace(id, t);
  return *t;
}

// Makes and names arrays and generic instances. Nothing here takes the lock, so callers must
// already hold the registry mutex.
struct ConstructedTypes {
  static Type& Make(Type::Kind kind, const Type* base) {
    Type* t = new Type(kind, Type::Storage::Reference, ReferenceSlotOps());
    t->base_ = base;
    R().constructed.push_back(t);
    return *t;
  }
  static void Index(Type& t) { R().constructedByName.insert_or_assign(t.fullName_, &t); }
  static Type& ArrayOf(const Type& e, const Type& arrayBase) {
    Type& t = Make(Type::Kind::Array, &arrayBase);
    t.element_ = &e;
    Rename(t);
    Index(t);
    return t;
  }
  // The instance takes its base and interfaces from the definition, so Task`1[System.Int32]
  // derives from Task and List`1[System.Int32] implements IList.
  static Type& Generic(Type& def, std::vector<const Type*> args) {
    Type& t = Make(Type::Kind::Class, def.BaseType());
    t.genericDefinition_ = &def;
    t.genericArgs_ = std::move(args);
    t.interfaces_ = def.interfaces_;
    Rename(t);
    Index(t);
    return t;
  }
  // Names follow the component types, which may be registered after first use.
  static void Rename(Type& t) {
    // An array follows its element for the namespace and module too. An element that is not
    // registered yet leaves the array without a module until RenameAll runs.
    if (const Type* e = t.element_) {
      t.namespace_ = e->namespace_;
      t.name_ = e->name_ + "[]";
      t.fullName_ = e->fullName_ + "[]";
      t.module_ = e->module_;
      return;
    }
    const Type& def = *t.genericDefinition_;
    t.namespace_ = def.namespace_;
    t.name_ = def.name_;
    t.fullName_ = def.fullName_ + "[";
    // For a dictionary from String to Int32 this builds
    // "System.Collections.Generic.Dictionary`2[System.String,System.Int32]", with no space after
    // the comma. Lookups compare the whole text, so they must use the same form.
    for (std::size_t i = 0; i < t.genericArgs_.size(); ++i) {
      if (i) t.fullName_ += ',';
      t.fullName_ += t.genericArgs_[i]->fullName_;
    }
    t.fullName_ += ']';
    t.module_ = def.module_;
  }
  // Works from oldest to newest. A component always exists before the type built from it, so
  // Int32[] has its new name by the time Int32[][] reads it. The index is cleared first to drop
  // the old names.
  static void RenameAll() {
    R().constructedByName.clear();
    for (Type* t : R().constructed) {
      Rename(*t);
      Index(*t);
    }
  }
};

const Type& ArrayTypeOfImpl(const Type& e) {
  Registry& r = R();
  std::lock_guard lock(r.mutex);
  // operator[] inserts a null entry for a new element, and the reference lets the next line fill
  // it without a second search.
  Type*& slot = r.arrays[&e];
  if (!slot) slot = &ConstructedTypes::ArrayOf(e, r.Builtin_(Builtin::Array));
  return *slot;
}

namespace {
// The instance of a generic definition for `args`, made once and kept in `cache`.
template <class Map, class Key>
const Type& GenericInstance(Map& cache, const Key& key, Builtin definition, std::vector<const Type*> args) {
  Registry& r = R();
  std::lock_guard lock(r.mutex);
  Type*& slot = cache[key];
  if (!slot) slot = &ConstructedTypes::Generic(r.Builtin_(definition), std::move(args));
  return *slot;
}
}  // namespace

const Type& ListTypeOfImpl(const Type& e) { return GenericInstance(R().lists, &e, Builtin::ListOfT, {&e}); }
const Type& DictionaryTypeOfImpl(const Type& k, const Type& v) {
  // The order of the pair matters: String to Int32 and Int32 to String are different types.
  return GenericInstance(R().dictionaries, std::pair(&k, &v), Builtin::DictionaryOfKV, {&k, &v});
}
const Type& TaskTypeOfImpl(const Type& result) {
  return GenericInstance(R().tasks, &result, Builtin::TaskOfT, {&result});
}

// ---- registration -----------------------------------------------------------------

void TypeAccess::Name(Type& t, Module& m, std::string_view ns, std::string_view name) {
  Registry& r = R();
  std::lock_guard lock(r.mutex);
  // A set module_ means the type is already registered, which also covers the built-ins. All
  // checks come before the first write, so a throw here leaves both the type and the module as
  // they were.
  if (t.module_) throw std::logic_error("type registered twice: " + t.fullName_);
  if (t.kind_ == Type::Kind::Array || t.genericDefinition_)
    throw std::logic_error("constructed types are named by the runtime: " + t.fullName_);
  std::string full = ns.empty() ? std::string(name) : std::string(ns) + "." + std::string(name);
  if (r.byFullName.count(full)) throw std::logic_error("type name registered twice: " + full);
  t.namespace_ = ns;
  t.name_ = name;
  t.fullName_ = full;
  t.module_ = &m;
  m.types_.push_back(&t);
  if (!ns.empty() && std::find(m.namespaces_.begin(), m.namespaces_.end(), ns) == m.namespaces_.end())
    m.namespaces_.emplace_back(ns);
  r.byFullName.emplace(std::move(full), &t);
  // An array or list of this type may have been made before it was registered and would still
  // carry the C++ name. Renaming gives it the registered one, such as
  // "Corvend.Engine.Transform[]".
  ConstructedTypes::RenameAll();
  r.Bump();
}

void TypeAccess::Nest(Type& t, const Type& outer) {
  Registry& r = R();
  std::lock_guard lock(r.mutex);
  if (!t.module_ || !outer.module_) throw std::logic_error("nest registered types only: " + t.fullName_);
  r.byFullName.erase(t.fullName_);
  t.declaring_ = &outer;
  t.namespace_ = outer.namespace_;
  // Outer type "Corvend.Engine.Camera" and name "Mode" give "Corvend.Engine.Camera+Mode". The
  // outer name is copied now and not followed later, so an outer type that is itself nested must
  // be nested first.
  t.fullName_ = outer.fullName_ + "+" + t.name_;
  if (r.byFullName.count(t.fullName_)) throw std::logic_error("type name registered twice: " + t.fullName_);
  r.byFullName.emplace(t.fullName_, &t);
  ConstructedTypes::RenameAll();
  r.Bump();
}

void TypeAccess::SetBase(Type& t, const Type& base) {
  std::lock_guard lock(R().mutex);
  t.base_ = &base;
  // Inherited members are copied into the tables, so a new base must make existing tables stale.
  R().Bump();
}

void TypeAccess::AddInterface(Type& t, const Type& iface) {
  if (!iface.IsInterface()) throw std::logic_error(iface.ToString() + " is not an interface");
  std::lock_guard lock(R().mutex);
  t.interfaces_.push_back(&iface);
  R().Bump();
}

void TypeAccess::AddEnumValue(Type& t, std::string name, std::int64_t value) {
  std::lock_guard lock(R().mutex);
  // No Bump is needed, because member tables do not contain enumeration values.
  t.enumValues_.push_back({std::move(name), value});
}

namespace {
// Rounds n up to a multiple of a: 5 with 4 gives 8, and 8 stays 8. The alignment must not be zero.
std::size_t AlignUp(std::size_t n, std::size_t a) { return (n + a - 1) / a * a; }
}  // namespace

// Lays out one block of memory for a call, with the arguments in order and then the result. For
// example, a 4-byte and an 8-byte argument, each aligned to its size, go to offsets 0 and 8, and a
// 4-byte result goes to 16. The end at 20 is rounded up to 32 where the largest alignment is 16.
void TypeAccess::Fill(Callable& c, std::vector<Parameter> params, const Type& ret, RawInvoker invoker) {
  std::size_t at = 0;
  for (const Parameter& p : params) {
    const SlotOps& ops = p.type->Ops();
    at = AlignUp(at, ops.align);
    c.offsets_.push_back(static_cast<std::uint32_t>(at));
    at += ops.size;
  }
  if (!ret.IsVoid()) {
    at = AlignUp(at, ret.Ops().align);
    c.resultOffset_ = static_cast<std::uint32_t>(at);
    at += ret.Ops().size;
  } else {
    c.resultOffset_ = static_cast<std::uint32_t>(at);
  }
  // Rounding to the largest standard alignment keeps frames aligned when they are placed one after
  // another.
  c.frameSize_ = static_cast<std::uint32_t>(AlignUp(at, alignof(std::max_align_t)));
  c.required_ = 0;
  for (const Parameter& p : params)
    if (!p.isOptional) ++c.required_;
  // The move comes last because both loops above still read params.
  c.params_ = std::move(params);
  c.returnType_ = &ret;
  c.invoker_ = invoker;
}

// A null setter stays null here and marks a read-only member. Fields also arrive with no
// typedGetOfType.
void TypeAccess::Fill(DataMember& m, const DataSpec& decl) {
  m.valueType_ = decl.type;
  m.cppType_ = decl.cppType;
  m.boxedRead_ = decl.boxedRead;
  m.getter_ = decl.get;
  m.setter_ = decl.set;
  m.typedGet_ = decl.typedGet;
  m.typedSet_ = decl.typedSet;
  m.typedGetOfType_ = decl.typedGetOfType;
}

namespace {
// Adds a member to its type's list under the registry lock; tables rebuild on next use.
template <class M>
M& AddMember(std::vector<const M*>& list, M* m) {
  std::lock_guard lock(R().mutex);
  // Members arrive here fully filled in, so a table built right afterwards cannot pick up a
  // half-made one.
  list.push_back(m);
  R().Bump();
  return *m;
}
}  // namespace

Member& TypeAccess::NewMethod(Type& t, std::string name, bool isStatic, std::vector<Parameter> params,
                              const Type& ret, ReturnKind kind, RawInvoker invoker) {
  auto* m = new Method(MemberKind::Method, std::move(name), t, isStatic);
  m->returnKind_ = kind;
  Fill(*m, std::move(params), ret, invoker);
  return AddMember(t.methods_, m);
}

Member& TypeAccess::NewConstructor(Type& t, std::vector<Parameter> params, RawInvoker invoker) {
  // A constructor counts as static because it is called without an instance, and its return type
  // is the type itself, so the new object lands in the frame's result slot.
  auto* c = new Constructor(MemberKind::Constructor, ".ctor", t, true);
  Fill(*c, std::move(params), t, invoker);
  return AddMember(t.constructors_, c);
}

Member& TypeAccess::NewProperty(Type& t, DataSpec decl) {
  auto* p = new Property(MemberKind::Property, decl.name, t, decl.isStatic);
  Fill(*p, decl);
  return AddMember(t.properties_, p);
}

Member& TypeAccess::NewField(Type& t, DataSpec decl) {
  auto* f = new Field(MemberKind::Field, decl.name, t, decl.isStatic);
  Fill(*f, decl);
  return AddMember(t.fields_, f);
}

Member& TypeAccess::NewEvent(Type& t, std::string name, bool isStatic, std::vector<const Type*> params,
                             std::initializer_list<const char*> paramNames,
                             EventToken (*add)(void*, BoxedHandler), bool (*remove)(void*, EventToken)) {
  auto* e = new EventMember(MemberKind::Event, std::move(name), t, isStatic);
  if (paramNames.size() > params.size())
    throw std::logic_error((t.fullName_ + "." + std::string(e->Name())) + ": more parameter names than parameters");
  for (const char* n : paramNames) e->handlerNames_.emplace_back(n);
  // Names not given are filled in by position: two parameters with the single name "sender" become
  // "sender" and "arg1".
  for (std::size_t i = e->handlerNames_.size(); i < params.size(); ++i)
    e->handlerNames_.push_back("arg" + std::to_string(i));
  e->handlerParams_ = std::move(params);
  e->add_ = add;
  e->remove_ = remove;
  return AddMember(t.events_, e);
}

}  // namespace detail

Module& DefineModule(std::string_view simpleName, std::string_view version) {
  std::lock_guard lock(R().mutex);
  return R().Define(simpleName, version);
}

// ---- queries ------------------------------------------------------------------------

bool Type::Implements(const Type& iface) const {
  // Searches each class in the base chain, and the recursive call follows interfaces that extend
  // others. An interface does not count as implementing itself; IsAssignableFrom handles that by
  // identity.
  for (const Type* t = this; t; t = t->base_)
    for (const Type* i : t->interfaces_)
      if (i == &iface || i->Implements(iface)) return true;
  return false;
}

bool Type::IsSubclassOf(const Type& base) const {
  // The walk starts at the base, so a type is not its own subclass.
  for (const Type* t = base_; t; t = t->base_)
    if (t == &base) return true;
  return false;
}

bool Type::IsAssignableFrom(const Type& from) const {
  // Object accepts everything, interfaces and value types included, although an interface has no
  // base chain that leads to it.
  if (this == &from || this == &detail::RootObjectType()) return true;
  if (kind_ == Kind::Interface) return from.Implements(*this);
  // An open definition accepts its instances (List`1 from List`1[Int32]).
  if (genericDefinition_ == this && from.genericDefinition_ == this) return true;
  return from.IsSubclassOf(*this);
}

Value Type::DefaultValue() const { return static_ ? Value() : Value::DefaultOf(*this); }

std::string Type::EnumName(std::int64_t value) const {
  // When two names share a value, the one declared first wins. A value without a name comes back
  // as digits, so 7 gives "7".
  for (const auto& e : enumValues_)
    if (e.value == value) return e.name;
  return std::to_string(value);
}

const detail::MemberTable& Type::Table() const {
  detail::EnsureRuntimeMembers();
  detail::Registry& r = R();
  // The fast path takes no registry lock here: two atomic loads and a comparison. The acquire load
  // of table_ pairs with the release store below, so a reader that sees the pointer also sees the
  // finished contents.
  const std::uint64_t gen = r.generation.load(std::memory_order_acquire);
  const detail::MemberTable* t = table_.load(std::memory_order_acquire);
  if (t && t->generation == gen) return *t;

  // Two threads may both get here and build a table for the same type. Both results are kept in
  // r.tables, so whichever pointer a caller holds stays usable.
  std::lock_guard lock(r.mutex);
  auto table = std::make_unique<detail::MemberTable>();
  // Read again under the lock, since a registration may have finished after the first read. Using
  // the earlier number would make a fresh table look stale.
  table->generation = r.generation.load(std::memory_order_acquire);
  // Derived type first, then its bases, then interfaces (each once).
  std::vector<const Type*> order;
  for (const Type* b = this; b; b = b->base_) {
    order.push_back(b);
    // An instance also has its generic definition's members.
    if (b->genericDefinition_ && b->genericDefinition_ != b) order.push_back(b->genericDefinition_);
  }
  // The loop goes by index because order grows while it runs. That is also how interfaces of
  // interfaces are reached: IList is appended first, then IEnumerable when IList's turn comes.
  for (std::size_t i = 0; i < order.size(); ++i)
    for (const Type* iface : order[i]->interfaces_)
      if (std::find(order.begin(), order.end(), iface) == order.end()) order.push_back(iface);
  for (const Type* owner : order) {
    for (const Method* m : owner->methods_) {
      table->methods.push_back(m);
      // Overloads from derived and base types collect under one name, derived ones first. A method
      // that redefines a base method does not remove it from the list.
      table->methodsByName[std::string(m->Name())].push_back(m);
    }
    for (const Property* p : owner->properties_) {
      table->properties.push_back(p);
      // try_emplace keeps the first entry, so a derived property hides a base one of the same name
      // here, while the full list above still has both.
      table->propertyByName.try_emplace(std::string(p->Name()), p);
      table->propertyByLastPiece.try_emplace(std::string(detail::LastPiece(p->Name())), p);
    }
    for (const Field* f : owner->fields_) {
      table->fields.push_back(f);
      table->fieldByName.try_emplace(std::string(f->Name()), f);
      table->fieldByLastPiece.try_emplace(std::string(detail::LastPiece(f->Name())), f);
    }
    for (const EventMember* e : owner->events_) {
      table->events.push_back(e);
      table->eventByName.try_emplace(std::string(e->Name()), e);
    }
  }
  const detail::MemberTable* built = table.get();
  // Ownership passes to the registry before the pointer is published, and old tables are not
  // freed. Spans returned by GetMethods and its siblings therefore survive a rebuild.
  r.tables.push_back(std::move(table));
  table_.store(built, std::memory_order_release);
  return *built;
}

namespace {
template <class Map>
auto FindIn(const Map& map, std::string_view name) -> typename Map::mapped_type {
  auto it = map.find(name);
  // The maps used here hold pointers, so a missing name becomes null.
  return it == map.end() ? nullptr : it->second;
}
}  // namespace

std::span<const Method* const> Type::GetMethods() const { return Table().methods; }
std::span<const Method* const> Type::GetMethods(std::string_view name) const {
  const auto& map = Table().methodsByName;
  auto it = map.find(name);
  // An unknown name gives an empty span, so check its size before indexing.
  return it == map.end() ? std::span<const Method* const>() : std::span<const Method* const>(it->second);
}
std::span<const Property* const> Type::GetProperties() const { return Table().properties; }
std::span<const Field* const> Type::GetFields() const { return Table().fields; }
std::span<const EventMember* const> Type::GetEvents() const { return Table().events; }
const Property* Type::FindProperty(std::string_view name) const { return FindIn(Table().propertyByName, name); }
const Field* Type::FindField(std::string_view name) const { return FindIn(Table().fieldByName, name); }
const EventMember* Type::FindEvent(std::string_view name) const { return FindIn(Table().eventByName, name); }
const Property* Type::FindPropertyByLastPiece(std::string_view name) const {
  return FindIn(Table().propertyByLastPiece, name);
}
const Field* Type::FindFieldByLastPiece(std::string_view name) const {
  return FindIn(Table().fieldByLastPiece, name);
}

const Type* FindType(std::string_view name) {
  // A module qualifier follows the first comma outside generic argument brackets.
  std::size_t comma = std::string_view::npos;
  // In "List`1[A,B], Corvend.Engine" the first comma is at depth 1 and is skipped; the second, at
  // depth 0, starts the module part.
  for (std::size_t i = 0, depth = 0; i < name.size() && comma == std::string_view::npos; ++i) {
    if (name[i] == '[') ++depth;
    else if (name[i] == ']' && depth > 0) --depth;
    else if (name[i] == ',' && depth == 0) comma = i;
  }
  if (comma != std::string_view::npos) {
    std::string_view mod = name.substr(comma + 1);
    while (!mod.empty() && mod.front() == ' ') mod.remove_prefix(1);
    // Drops whatever follows the module's simple name: "Corvend.Engine, Version=1.0.0" is matched
    // as "Corvend.Engine".
    if (std::size_t c2 = mod.find(','); c2 != std::string_view::npos) mod = mod.substr(0, c2);
    return FindType(name.substr(0, comma), mod);
  }
  // Arrays are made on demand as long as the element type is found, so "System.Int32[][]" works by
  // stripping one pair of brackets per call. The size check rejects a bare "[]", which has no
  // element name.
  if (name.size() > 2 && name.ends_with("[]")) {
    const Type* e = FindType(name.substr(0, name.size() - 2));
    return e ? &ArrayTypeOf(*e) : nullptr;
  }
  detail::Registry& r = R();
  std::lock_guard lock(r.mutex);
  if (auto it = r.byFullName.find(name); it != r.byFullName.end()) return it->second;
  // Constructed types made so far ("System.Collections.Generic.List`1[System.Int32]").
  auto it = r.constructedByName.find(name);
  return it == r.constructedByName.end() ? nullptr : it->second;
}

const Type* FindType(std::string_view fullName, std::string_view moduleName) {
  const Type* t = FindType(fullName);
  if (!t) return nullptr;
  // An array is judged by its innermost element: for Transform[][] the module of Transform must
  // match. A type without a module does not match.
  const Type* owner = t;
  while (owner->ElementType()) owner = owner->ElementType();
  return owner->GetModule() && owner->GetModule()->Name() == moduleName ? t : nullptr;
}

std::span<const Module* const> Modules() {
  std::lock_guard lock(R().mutex);
  // The span looks straight into moduleView, whose storage can move when a module is added, so
  // fetch it again after defining one.
  return R().moduleView;
}

const Module* FindModule(std::string_view simpleName) {
  std::lock_guard lock(R().mutex);
  for (const Module* m : R().moduleView)
    if (m->Name() == simpleName) return m;
  return nullptr;
}

const Type& ArrayTypeOf(const Type& element) { return detail::ArrayTypeOfImpl(element); }
const Type& ListTypeOf(const Type& element) { return detail::ListTypeOfImpl(element); }
const Type& DictionaryTypeOf(const Type& key, const Type& value) { return detail::DictionaryTypeOfImpl(key, value); }
const Type& TaskTypeOf(const Type& result) { return detail::TaskTypeOfImpl(result); }

const Type* MakeGenericType(const Type& definition, std::span<const Type* const> args) {
  using detail::BuiltinType;
  // Both the definition and the number of arguments must match, so List`1 with two arguments falls
  // through to null, as does a type that is not one of these three definitions.
  if (&definition == &BuiltinType(Builtin::ListOfT) && args.size() == 1) return &ListTypeOf(*args[0]);
  if (&definition == &BuiltinType(Builtin::TaskOfT) && args.size() == 1) return &TaskTypeOf(*args[0]);
  if (&definition == &BuiltinType(Builtin::DictionaryOfKV) && args.size() == 2)
    return &DictionaryTypeOf(*args[0], *args[1]);
  return nullptr;
}

const Type& ValueTypeBase() { return detail::BuiltinType(Builtin::ValueType); }
const Type& EnumBase() { return detail::BuiltinType(Builtin::Enum); }

}  // namespace corvend::object
