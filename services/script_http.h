#pragma once
// The script side of the HTTP calls: each call's task ends with an HttpResponse object.

#include <string>

#include "platform/object/object.h"
#include "platform/object/task.h"
#include "services/http_manager.h"

namespace corvend::services {

class HttpResponseObject final : public object::Object {
  CORVEND_OBJECT(HttpResponseObject)

 public:
  HttpResponseObject() = default;
  explicit HttpResponseObject(HttpResponse r) : response(std::move(r)) {}
  bool success() const { return response.success; }
  // Unset reads as the empty string.
  std::string data() const { return response.data.value_or(std::string()); }
  std::string error() const { return response.error.value_or(std::string()); }
  std::int32_t statusCode() const { return response.statusCode; }
  std::string GetHeader(const std::string& name) const { return response.GetHeader(name); }

  HttpResponse response;
};

using HttpTask = object::TaskOf<Ref<HttpResponseObject>>;

// A task that ends with `call`'s response (null call: a failed response with `whenNull`).
Ref<HttpTask> TaskFor(const Ref<HttpCall>& call, const std::string& whenNull = {});

}  // namespace corvend::services
