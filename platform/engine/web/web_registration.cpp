// Registration of the web request types, so scripts reach them by reflection.

#include <mutex>

#include "platform/engine/engine_modules.h"
#include "platform/engine/startup_hooks.h"
#include "platform/engine/web/web_request.h"
#include "platform/object/registration.h"

namespace corvend::engine {
namespace {

using object::Arg;
using object::Register;

// An empty type that gives the static GetTexture function something to be registered on; scripts
// see it as WebRequestTexture.
struct WebRequestTextureApi {};

// These small functions give the properties plain signatures, with strings passed by value.
std::string Url(const WebRequest& r) { return r.url(); }
// Throws std::logic_error once the request has been sent, as do the other two setters here.
void SetUrl(WebRequest& r, std::string u) { r.SetUrl(std::move(u)); }
std::string Method(const WebRequest& r) { return r.method(); }
// Also throws std::invalid_argument for a method that is empty or holds a space or a line break.
void SetMethod(WebRequest& r, std::string m) { r.SetMethod(std::move(m)); }
std::string Error(const WebRequest& r) { return r.error(); }
// A double holds whole byte counts exactly up to 2^53.
double Downloaded(const WebRequest& r) { return static_cast<double>(r.downloadedBytes()); }
DownloadHandler* Handler(const WebRequest& r) { return r.downloadHandler(); }
// The request wraps the pointer in a Ref, so it holds its own reference to the handler.
void SetHandler(WebRequest& r, DownloadHandler* h) { r.SetDownloadHandler(h); }
std::string HandlerError(const DownloadHandler& h) { return h.error(); }
Texture2D* HandlerTexture(const DownloadHandlerTexture& h) { return h.texture(); }
WebRequest* OperationRequest(const WebRequestAsyncOperation& o) { return o.webRequest(); }
std::string FilePath(const DownloadHandlerFile& h) { return h.path(); }

// Base handlers are registered ahead of the handlers that name them as a base. Runs once, through
// RegisterWebTypes.
void RegisterAll() {
  object::Module& m = object::DefineModule("Corvend.Engine.Web");
  Register<DownloadHandler>(m, kEngineNamespace, "DownloadHandler")
      .Property<&DownloadHandler::isDone>("isDone")
      .Property<&HandlerError>("error")
      .Property<&DownloadHandler::data>("data")
      .Property<&DownloadHandler::text>("text");
  Register<DownloadHandlerBuffer>(m, kEngineNamespace, "DownloadHandlerBuffer")
      .Base<DownloadHandler>()
      .Constructor<>();
  Register<DownloadHandlerTexture>(m, kEngineNamespace, "DownloadHandlerTexture")
      .Base<DownloadHandlerBuffer>()
      .Constructor<>()
      .Constructor<bool>({Arg("readable")})
      .Property<&HandlerTexture>("texture")
      .Method<&DownloadHandlerTexture::GetContent>("GetContent", {Arg("www")});
  // There is no constructor without a path, since the handler writes next to its target and then
  // renames. With removeFileOnAbort false, even a failed download's partial data is moved to that
  // path.
  Register<DownloadHandlerFile>(m, kEngineNamespace, "DownloadHandlerFile")
      .Base<DownloadHandler>()
      .Constructor<std::string>({Arg("path")})
      .Property<&FilePath>("path")
      .Field<&DownloadHandlerFile::removeFileOnAbort>("removeFileOnAbort");
  // A request built by a constructor has no download handler until one is set; Get and Post attach
  // a buffer, Head does not. The two plain fields, timeout and redirectLimit, are copied when the
  // request is sent, so a later write does not throw but no longer affects the transfer. The reach
  // and the proxied destination are not registered here.
  Register<WebRequest>(m, kEngineNamespace, "WebRequest")
      .Constructor<>()
      .Constructor<std::string>({Arg("url")})
      .Constructor<std::string, std::string>({Arg("url"), Arg("method")})
      .Method<&WebRequest::Get>("Get", {Arg("uri")})
      .Method<&WebRequest::Head>("Head", {Arg("uri")})
      .Method<&WebRequest::Post>("Post", {Arg("uri"), Arg("postData"), Arg("contentType")})
      .Property<&Url, &SetUrl>("url")
      .Property<&Method, &SetMethod>("method")
      .Field<&WebRequest::timeout>("timeout")
      .Field<&WebRequest::redirectLimit>("redirectLimit")
      .Method<&WebRequest::SetRequestHeader>("SetRequestHeader", {Arg("name"), Arg("value")})
      .Method<&WebRequest::GetRequestHeader>("GetRequestHeader", {Arg("name")})
      .Property<&Handler, &SetHandler>("downloadHandler")
      .Method<&WebRequest::SendWebRequest>("SendWebRequest")
      .Method<&WebRequest::Abort>("Abort")
      .Property<&WebRequest::isDone>("isDone")
      .Property<&WebRequest::result>("result")
      .Property<&WebRequest::responseCode>("responseCode")
      .Property<&Error>("error")
      .Property<&Downloaded>("downloadedBytes")
      .Property<&WebRequest::downloadProgress>("downloadProgress")
      .Method<&WebRequest::GetResponseHeader>("GetResponseHeader", {Arg("name")})
      .Method<&WebRequest::GetResponseHeaders>("GetResponseHeaders");
  Register<WebRequest::Result>(m, kEngineNamespace, "Result")
      .NestedIn<WebRequest>()
      .EnumValue("InProgress", WebRequest::Result::InProgress)
      .EnumValue("Success", WebRequest::Result::Success)
      .EnumValue("ConnectionError", WebRequest::Result::ConnectionError)
      .EnumValue("ProtocolError", WebRequest::Result::ProtocolError)
      .EnumValue("DataProcessingError", WebRequest::Result::DataProcessingError);
  // AsyncOperation is not registered in this function, which is one reason RegisterWebTypes calls
  // RegisterEngineTypes first.
  Register<WebRequestAsyncOperation>(m, kEngineNamespace, "WebRequestAsyncOperation")
      .Base<AsyncOperation>()
      .Property<&OperationRequest>("webRequest");
  // With nonReadable left out, the handler is made with readable set to true.
  Register<WebRequestTextureApi>(m, kEngineNamespace, "WebRequestTexture")
      .Method<&WebRequestTexture::GetTexture>("GetTexture", {Arg("uri"), Arg("nonReadable", false)});
}

// Constructed during static initialization, so the hook exists without any call from the program,
// provided the linker keeps this object file.
const StartupHook kRegister{StartupPhase::SubsystemRegistration, "Web.RegisterTypes", &RegisterWebTypes};

}  // namespace

// May be called from the start-up hook and directly, in any order: call_once lets one caller
// register while others wait for it to finish. If registration throws, the flag stays unset and
// the next call tries again.
void RegisterWebTypes() {
  static std::once_flag once;
  std::call_once(once, [] {
    RegisterEngineTypes();
    RegisterAll();
  });
}

}  // namespace corvend::engine

// Referenced by the library's link options, so programs keep the start-up hook above.
extern "C" void corvend_engine_web_startup() {}
