/*
 * Converts between JSON and reflected values, led by the declared type of the member rather than
 * by the look of the JSON. FromJson and ToJsonImpl go through the same cases: scalars, enums,
 * value types field by field, arrays and lists by element, and last references, which they hand to
 * the callbacks in ValueJsonReferences. What does not fit throws ValueJsonError, and outer levels
 * may put a field or index in front of its message. IsSerializableType answers from the type
 * alone, before there is a value.
 */
#include "platform/engine/scene/value_json.h"

#include <fmt/format.h>

#include <cmath>
#include <limits>

namespace corvend::engine {
namespace {

using Json = nlohmann::ordered_json;
using object::Type;
using object::TypeOf;
using object::Value;

// Nested value types deeper than this are a malformed file, not a real type.
constexpr int kMaxDepth = 64;

[[noreturn]] void Fail(std::string what) { throw ValueJsonError(std::move(what)); }

// A value for an error message: scalars as written, containers by kind only.
std::string Describe(const Json& json) {
    if (json.is_object()) return "an object";
    if (json.is_array()) return "an array";
    std::string text = json.dump();
    // 77 characters plus three dots keep the text at 80.
    if (text.size() > 80) text = text.substr(0, 77) + "...";
    return text;
}

// The lower limit is signed and the upper one unsigned, so the same row layout can hold both
// INT64_MIN and UINT64_MAX.
struct IntegerRange {
    const Type* type;
    int64_t min;
    uint64_t max;
};

// Matches by the address of the Type. Null means the type is none of those in the table, and
// ToJsonImpl relies on that as its test for integers.
const IntegerRange* FindIntegerRange(const Type& type) {
    static const IntegerRange ranges[] = {
        {&TypeOf<int8_t>(), INT8_MIN, INT8_MAX},     {&TypeOf<uint8_t>(), 0, UINT8_MAX},
        {&TypeOf<int16_t>(), INT16_MIN, INT16_MAX},  {&TypeOf<uint16_t>(), 0, UINT16_MAX},
        {&TypeOf<int32_t>(), INT32_MIN, INT32_MAX},  {&TypeOf<uint32_t>(), 0, UINT32_MAX},
        {&TypeOf<int64_t>(), INT64_MIN, INT64_MAX},  {&TypeOf<uint64_t>(), 0, UINT64_MAX},
    };
    for (const IntegerRange& r : ranges)
        if (r.type == &type) return &r;
    return nullptr;
}

// Compares generic definitions, so a list of any element type matches; int32_t only serves to get
// hold of the definition. The first test keeps out types that are not generic.
bool IsList(const Type& type) {
    return type.GenericDefinition() && type.GenericDefinition() == object::ListTypeOf(TypeOf<int32_t>()).GenericDefinition();
}

Value Convert(const Value& in, const Type& to) {
    Value out;
    if (!object::ConvertValue(in, to, out, /*lenient=*/true))
        Fail(fmt::format("cannot convert {} to {}", in.ToString(), to.FullName()));
    return out;
}

// Checks the range before converting, so the message can name the bad number: for uint8_t, 300
// fails against 255 and -1 against 0. A number written as 1.0 is a float to the JSON library and
// is refused.
Value Integer(const Json& json, const Type& type, const IntegerRange& range) {
    // This test has to come first, because is_number_integer is also true for unsigned numbers.
    // Read as int64_t, 18446744073709551615 would turn into -1.
    if (json.is_number_unsigned()) {
        const uint64_t v = json.get<uint64_t>();
        if (v > range.max) Fail(fmt::format("{} is out of range for {}", v, type.FullName()));
        return Convert(Value(v), type);
    }
    if (json.is_number_integer()) {
        const int64_t v = json.get<int64_t>();
        // The cast is made only for positive numbers; a negative one would wrap to a huge value
        // and fail against the upper limit.
        if (v < range.min || (v > 0 && static_cast<uint64_t>(v) > range.max))
            Fail(fmt::format("{} is out of range for {}", v, type.FullName()));
        return Convert(Value(v), type);
    }
    Fail(fmt::format("expects an integer ({}), got {}", type.FullName(), Describe(json)));
}

// How null is read depends on the type: a string becomes empty, an array, list or reference
// becomes a null Value, and bool, numbers, enums and value types refuse it. Each nested call adds
// one to the depth, which bounds the recursion.
Value FromJson(const Json& json, const Type& type, const ValueJsonReferences& refs, int depth,
               const Value* current) {
    if (depth > kMaxDepth) Fail("nests too deeply");
    if (&type == &TypeOf<bool>()) {
        if (!json.is_boolean()) Fail(fmt::format("expects true or false, got {}", Describe(json)));
        return Value(json.get<bool>());
    }
    if (const IntegerRange* range = FindIntegerRange(type)) return Integer(json, type, *range);
    if (&type == &TypeOf<float>() || &type == &TypeOf<double>()) {
        if (!json.is_number()) Fail(fmt::format("expects a number, got {}", Describe(json)));
        const double v = json.get<double>();
        if (&type == &TypeOf<float>()) return Value(static_cast<float>(v));
        return Value(v);
    }
    if (&type == &TypeOf<std::string>()) {
        if (json.is_null()) return Value(std::string());
        if (!json.is_string()) Fail(fmt::format("expects a string, got {}", Describe(json)));
        return Value(json.get<std::string>());
    }
    if (type.IsEnum()) {
        if (json.is_string()) {
            const std::string name = json.get<std::string>();
            for (const object::EnumEntry& e : type.EnumValues())
                if (e.name == name) return Convert(Value(e.value), type);
            Fail(fmt::format("'{}' is not a value of {}", name, type.FullName()));
        }
        // A number needs no matching entry, so a value that ToJsonImpl found no name for can be
        // read back.
        if (json.is_number_integer()) return Convert(Value(json.get<int64_t>()), type);
        Fail(fmt::format("expects a name of {}, got {}", type.FullName(), Describe(json)));
    }
    if (type.IsValueType()) {
        // The starting value supplies the fields that the JSON leaves out. It is used only when
        // its type is exactly this one.
        Value box = current && current->TypeOrNull() == &type ? *current : type.DefaultValue();
        if (box.IsNull()) Fail(fmt::format("{} has no default value to fill", type.FullName()));
        const auto fields = type.GetFields();
        // The array form fills fields by position and may be shorter than the type: with three
        // fields, [1, 2] sets the first two and leaves the third as it was.
        if (json.is_array()) {
            if (json.size() > fields.size())
                Fail(fmt::format("gives {} values for the {} fields of {}", json.size(), fields.size(), type.FullName()));
            for (size_t i = 0; i < json.size(); ++i) {
                const Value before = fields[i]->GetValue(box);
                fields[i]->SetValue(box, FromJson(json[i], fields[i]->FieldType(), refs, depth + 1, &before));
            }
            return box;
        }
        if (!json.is_object()) Fail(fmt::format("expects the fields of {}, got {}", type.FullName(), Describe(json)));
        for (const auto& [key, item] : json.items()) {
            const object::Field* field = type.FindField(key);
            if (!field || field->IsStatic()) Fail(fmt::format("{} has no field '{}'", type.FullName(), key));
            try {
                // The field's present value is passed down as the new starting point, so a nested
                // value type given in part keeps its other fields too.
                const Value before = field->GetValue(box);
                field->SetValue(box, FromJson(item, field->FieldType(), refs, depth + 1, &before));
            } catch (const ValueJsonError& e) {
                // The path grows from the inside out: a bad min in the third Range of a list is
                // reported as "[2]: Range.min: expects a number, ...".
                Fail(fmt::format("{}.{}: {}", type.Name(), key, e.what()));
            }
        }
        return box;
    }
    if (json.is_null()) return Value();
    if (type.IsArray() || IsList(type)) {
        if (!json.is_array()) Fail(fmt::format("expects an array, got {}", Describe(json)));
        const Type& element = type.IsArray() ? *type.ElementType() : *type.GenericArguments()[0];
        // All elements are converted before the container is created, so a bad one throws with no
        // half-filled container. Elements get no current value and start from their type's
        // default.
        std::vector<Value> items;
        items.reserve(json.size());
        for (size_t i = 0; i < json.size(); ++i) {
            try {
                items.push_back(FromJson(json[i], element, refs, depth + 1, nullptr));
            } catch (const ValueJsonError& e) {
                Fail(fmt::format("[{}]: {}", i, e.what()));
            }
        }
        if (type.IsArray()) {
            object::Ref<object::Array> array = object::Array::Create(element, items.size());
            for (size_t i = 0; i < items.size(); ++i) array->Set(i, items[i]);
            return Value(array);
        }
        object::Ref<object::List> list = object::List::Create(element);
        for (const Value& item : items) list->Add(item);
        return Value(list);
    }
    // The reference key must be the only one: {"$ref": 5, "x": 1} falls through to the error at
    // the end.
    if (json.is_object() && json.size() == 1 && (json.contains(kRefKey) || json.contains(kAssetKey))) {
        Value target;
        if (auto ref = json.find(kRefKey); ref != json.end()) {
            if (!ref->is_number_integer()) Fail(fmt::format("\"$ref\" is not an id: {}", Describe(*ref)));
            if (!refs.resolveRef) Fail("references are not allowed here");
            target = refs.resolveRef(ref->get<int64_t>());
            if (target.IsNull()) Fail(fmt::format("refers to id {}, which the file does not hold", Describe(*ref)));
        } else {
            const Json& path = *json.find(kAssetKey);
            if (!path.is_string()) Fail(fmt::format("\"$asset\" is not a path: {}", Describe(path)));
            if (!refs.resolveAsset) Fail("asset references are not allowed here");
            target = refs.resolveAsset(path.get<std::string>(), type);
            if (target.IsNull())
                Fail(fmt::format("asset '{}' of type {} is not in a loaded bundle", path.get<std::string>(),
                                 type.FullName()));
        }
        // Covers both forms. It matters most for ids, since resolveRef is not told which type is
        // expected.
        if (!type.IsAssignableFrom(target.GetType()))
            Fail(fmt::format("expects {}, the reference is a {}", type.FullName(), target.GetType().FullName()));
        return target;
    }
    Fail(fmt::format("cannot read a {} from {}", type.FullName(), Describe(json)));
}

Json ToJsonImpl(const Value& value, const Type& type, const ValueJsonReferences& refs, int depth) {
    if (depth > kMaxDepth) Fail("nests too deeply");
    if (value.IsNull()) return nullptr;
    if (&type == &TypeOf<bool>()) return value.Get<bool>();
    if (FindIntegerRange(type)) {
        // Handled apart from the other integers because values above INT64_MAX do not fit the
        // int64_t used for them.
        if (&type == &TypeOf<uint64_t>()) return value.Get<uint64_t>();
        int64_t v = 0;
        value.TryGetInt64(v);
        return v;
    }
    // Widening a finite float to double is exact, so the cast back in FromJson gives the same
    // float.
    if (&type == &TypeOf<float>()) return static_cast<double>(value.Get<float>());
    if (&type == &TypeOf<double>()) return value.Get<double>();
    if (&type == &TypeOf<std::string>()) return std::string(value.StringOr(""));
    if (type.IsEnum()) {
        int64_t v = 0;
        value.TryGetInt64(v);
        // If two entries share a value, the first name is written; both names read back to that
        // value.
        for (const object::EnumEntry& e : type.EnumValues())
            if (e.value == v) return e.name;
        return v;
    }
    if (type.IsValueType()) {
        Json out = Json::object();
        for (const object::Field* field : type.GetFields()) {
            if (field->IsStatic()) continue;
            out[std::string(field->Name())] = ToJsonImpl(field->GetValue(value), field->FieldType(), refs, depth + 1);
        }
        return out;
    }
    object::Object* target = value.AsObject();
    if (!target) Fail(fmt::format("cannot write a {}", type.FullName()));
    if (type.IsArray() || IsList(type)) {
        // Arrays and lists are both read through IList, so one loop serves the two.
        auto* list = dynamic_cast<object::IList*>(target);
        if (!list) Fail(fmt::format("cannot write a {}", type.FullName()));
        Json out = Json::array();
        for (size_t i = 0; i < list->Count(); ++i)
            out.push_back(ToJsonImpl(list->GetAt(i), list->ElementType(), refs, depth + 1));
        return out;
    }
    // With no callback set, or when it returns nullopt, the write fails rather than saving null
    // and losing the reference.
    if (refs.refFor)
        if (std::optional<Json> ref = refs.refFor(*target)) return *ref;
    Fail(fmt::format("cannot write a reference to {} ({} is not in the saved objects and is no bundle asset)",
                     target->ToString(), target->GetType().FullName()));
}

}  // namespace

Value ValueFromJson(const Json& json, const Type& type, const ValueJsonReferences& refs, const Value* current) {
    return FromJson(json, type, refs, 0, current);
}

Json ValueToJson(const Value& value, const Type& type, const ValueJsonReferences& refs) {
    return ToJsonImpl(value, type, refs, 0);
}

bool IsSerializableType(const Type& type) {
    if (type.IsVoid() || type.IsInterface()) return false;
    if (type.IsPrimitive() || type.IsEnum() || &type == &TypeOf<std::string>()) return true;
    if (type.IsValueType()) {
        // Written as its fields: a value type without any would be saved as {} and lost.
        if (type.DefaultValue().IsNull()) return false;
        bool any = false;
        for (const object::Field* f : type.GetFields()) {
            if (f->IsStatic()) continue;
            // One field that cannot be set or saved rules out the whole type, and the check goes
            // down into nested value types.
            if (!f->CanWrite() || !IsSerializableType(f->FieldType())) return false;
            any = true;
        }
        return any;
    }
    if (type.IsArray()) return IsSerializableType(*type.ElementType());
    if (IsList(type)) return IsSerializableType(*type.GenericArguments()[0]);
    // Other classes are written as references, which only engine objects can be.
    return type.IsClass() && !type.IsGenericType();
}

}  // namespace corvend::engine
