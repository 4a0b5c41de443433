/*
 * Makes arrays of gradient keys for scripts. OverrideStaticMethod picks the key type from the
 * method name and passes the one count to MakeKeys, which refuses a negative count, cuts a large
 * one and pushes the keys as a table.
 */
#include "api/gradient_api.h"

#include "api/api_call_args.h"
#include "platform/engine/media/gradient.h"

namespace corvend::api {

namespace {

template <class Key>
int32_t MakeKeys(void* thread, std::string_view methodName, int32_t count) {
  // Must come before the cast to size_t below, which would turn -1 into an enormous vector size.
  // Zero passes and gives an empty table.
  if (count < 0)
    return detail::Refuse(thread, "Error: " + std::string(methodName) + " needs a count of 0 or more, not " +
                                      std::to_string(count));
  if (count > GradientAPI::maxKeyCount) {
    engine::Debug::LogWarning(std::string(methodName) + ": " + std::to_string(count) + " keys asked, " +
                              std::to_string(GradientAPI::maxKeyCount) + " made (the most one call makes)");
    // With the default limit, a request for 2000 keys yields 1024 and a warning, not an error.
    count = GradientAPI::maxKeyCount;
  }
  return detail::PushTable(thread, std::vector<Key>(static_cast<size_t>(count)));
}

}  // namespace

const object::Type& GradientAPI::GetAPIType() const { return object::TypeOf<engine::Gradient>(); }

int32_t GradientAPI::OverrideStaticMethod(core::LuauContext, void* thread, std::string_view methodName,
                                          int32_t numParameters, std::span<const int32_t> kinds,
                                          std::span<const void* const> data, std::span<const int32_t> sizes) {
  if (numParameters != 1) return -1;
  const detail::CallArgs args{thread, numParameters, kinds, data, sizes};
  if (methodName == "CreateColorKeyArray") return MakeKeys<engine::GradientColorKey>(thread, methodName, args.Int(0));
  if (methodName == "CreateAlphaKeyArray") return MakeKeys<engine::GradientAlphaKey>(thread, methodName, args.Int(0));
  return -1;
}

}  // namespace corvend::api
