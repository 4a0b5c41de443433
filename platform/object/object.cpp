/*
 * Supplies Object's fallbacks; ToString asks the virtual GetType, so subclasses print their own
 * name.
 */
#include "platform/object/object.h"

#include "platform/object/type.h"

namespace corvend::object {

Object::~Object() = default;

const Type& Object::GetType() const { return TypeOf<Object>(); }

std::string Object::ToString() const { return std::string(GetType().FullName()); }

}  // namespace corvend::object
