/*
 * Exposes the back-end services to Luau scripts. Small static structs adapt the C++ managers to
 * signatures the object registry can bind, and TaskFor turns an HttpCall into a task that a script
 * can wait on. A script's HTTP request runs from HttpAPI through ScriptSend, which marks it with
 * the calling context's address rule, to HttpManager and back through TaskFor; InternalAPI goes to
 * InternalHttpManager without that step. The registration block then decides which context sees
 * each type or member, and RegisterServices runs it before the other services' own registration
 * functions.
 */
#include "services/services_registration.h"

#include "core/call_context.h"
#include "core/luau_context.h"
#include "platform/object/registration.h"
#include "services/auth_manager.h"
#include "services/cloud_image.h"
#include "services/desktop_bridge.h"
#include "services/login_scene.h"
#include "services/disk_manager.h"
#include "services/internal_http_manager.h"
#include "services/messaging_manager.h"
#include "services/platform_settings.h"
#include "services/profile_manager.h"
#include "services/script_http.h"
#include "services/socket_manager.h"

namespace corvend::services {

// Bridges the callback of an HttpCall to a task, whose result is set once on whichever of the
// three paths applies. A failed request is still a result: the script gets an HttpResponse with
// success false, not an error from the task.
Ref<HttpTask> TaskFor(const Ref<HttpCall>& call, const std::string& whenNull) {
  auto task = engine::MakeRef<HttpTask>();
  // A null call has no response to pass on, so one is made from whenNull; with the default
  // argument its error text is empty.
  if (!call) {
    task->SetResult(engine::MakeRef<HttpResponseObject>(HttpResponse::Failure(whenNull)));
    return task;
  }
  // A call can have ended before it gets here, as one refused for an unset setting may have. Its
  // stored response is used directly, without relying on onDone to fire for something already
  // over.
  if (call->isDone()) {
    task->SetResult(engine::MakeRef<HttpResponseObject>(call->response()));
    return task;
  }
  // The lambda holds its own reference to the task, so the task outlives this function even if the
  // script drops it. onDone is assigned, not added to: a handler set on the call earlier would be
  // replaced.
  call->onDone = [task](const HttpResponse& r) { task->SetResult(engine::MakeRef<HttpResponseObject>(r)); };
  return task;
}

namespace {

constexpr const char* kNamespace = "Corvend";

// The script face of the static classes.
struct PlatformUrlAPI {
// Makes one getter per setting: CORVEND_URL(cdn) becomes a static cdn() that returns
// CurrentSettings()->cdn. The settings are looked up on each read, so a replaced set shows at
// once. Only names listed here and again in the registration below reach scripts; firebaseApiKey
// is in neither list. A new URL needs a line in both.
#define CORVEND_URL(field) \
  static std::string field() { return CurrentSettings()->field; }
  CORVEND_URL(messaging)
  CORVEND_URL(certificatePath)
  CORVEND_URL(gameCoordinatorSocket)
  CORVEND_URL(gameCoordinator)
  CORVEND_URL(contentService)
  CORVEND_URL(dataStoreService)
  CORVEND_URL(deploymentService)
  CORVEND_URL(analyticsService)
  CORVEND_URL(moderationService)
  CORVEND_URL(cdn)
  CORVEND_URL(gameCdn)
  CORVEND_URL(mainWeb)
#undef CORVEND_URL
};

// A script's call: a Game script's on a game server reaches only public addresses.
Ref<HttpTask> ScriptSend(const char* method, const std::string& url, const std::string* body,
                         const std::string& headers = {}) {
  // The body travels as a pointer so that no body (null, for GET and DELETE) differs from an empty
  // one. It points at the caller's string, which lives until this function returns.
  HttpRequestData r = HttpRequestData::Make(method, url, body, headers);
  // Read here, while the script's call is still on the stack, because the current context belongs
  // to the running call. It has to be set before the request is moved into Send.
  r.publicOnly = HttpManager::PublicOnlyFor(core::CallContext::CurrentContext);
  return TaskFor(HttpManager::Send(std::move(r)));
}

// The digit in a name is the number of script arguments. Separate names are needed because the
// address of an overloaded function is ambiguous as a template argument; the registration joins
// each pair under one script name, so GetAsync(url) reaches Get1 and GetAsync(url, headers)
// reaches Get2.
struct HttpAPI {
  static Ref<HttpTask> Get1(const std::string& url) { return ScriptSend("GET", url, nullptr); }
  static Ref<HttpTask> Get2(const std::string& url, const std::string& h) { return ScriptSend("GET", url, nullptr, h); }
  static Ref<HttpTask> Post2(const std::string& url, const std::string& b) { return ScriptSend("POST", url, &b); }
  static Ref<HttpTask> Post3(const std::string& url, const std::string& b, const std::string& h) {
    return ScriptSend("POST", url, &b, h);
  }
  static Ref<HttpTask> Put2(const std::string& url, const std::string& b) { return ScriptSend("PUT", url, &b); }
  static Ref<HttpTask> Put3(const std::string& url, const std::string& b, const std::string& h) {
    return ScriptSend("PUT", url, &b, h);
  }
  static Ref<HttpTask> Patch2(const std::string& url, const std::string& b) { return ScriptSend("PATCH", url, &b); }
  static Ref<HttpTask> Patch3(const std::string& url, const std::string& b, const std::string& h) {
    return ScriptSend("PATCH", url, &b, h);
  }
  static Ref<HttpTask> Delete1(const std::string& url) { return ScriptSend("DELETE", url, nullptr); }
  static Ref<HttpTask> Delete2(const std::string& url, const std::string& h) { return ScriptSend("DELETE", url, nullptr, h); }
  static void SetLoggingEnabled(bool on) { HttpManager::SetLoggingEnabled(on); }
};

// File work is small and local: each task is complete when the call returns.
struct DiskAPI {
  // The result is set before the task is handed out, so a script waiting on it has nothing to wait
  // for. A path that leaves the data folder, such as "../escape.txt", reads as the empty string
  // and writes as false, without an error.
  static Ref<object::TaskOf<std::string>> ReadFileAsync(const std::string& path) {
    auto task = engine::MakeRef<object::TaskOf<std::string>>();
    task->SetResult(DiskManager::ReadFile(path));
    return task;
  }
  static Ref<object::TaskOf<bool>> WriteFileAsync(const std::string& path, const std::string& contents) {
    auto task = engine::MakeRef<object::TaskOf<bool>>();
    task->SetResult(DiskManager::WriteFile(path, contents));
    return task;
  }
  static void EnsureDirectory(const std::string& path) { DiskManager::EnsureDirectory(path); }
};

// The platform's own calls, which bypass ScriptSend and so carry no publicOnly mark from here.
// That is one reason the whole type is registered for Protected scripts only.
struct InternalAPI {
  static Ref<HttpTask> GetAsync(const std::string& url) { return TaskFor(InternalHttpManager::GetAsync(url)); }
  static Ref<HttpTask> GetAsyncWithHeaders(const std::string& url, const std::string& h) {
    return TaskFor(InternalHttpManager::GetAsyncWithHeaders(url, h));
  }
  static Ref<HttpTask> Post1(const std::string& url) { return TaskFor(InternalHttpManager::PostAsync(url)); }
  static Ref<HttpTask> Post2(const std::string& url, const std::string& d) { return TaskFor(InternalHttpManager::PostAsync(url, d)); }
  static Ref<HttpTask> PutAsync(const std::string& url, const std::string& d) { return TaskFor(InternalHttpManager::PutAsync(url, d)); }
  // The one call here that gives TaskFor a text for a null result: a refused upload of "a.txt"
  // ends as a failed response reading "Image upload refused: a.txt".
  static Ref<HttpTask> PutImageAsync(const std::string& url, const std::string& path) {
    return TaskFor(InternalHttpManager::PutImageAsync(url, path), "Image upload refused: " + path);
  }
  static Ref<HttpTask> PatchAsync(const std::string& url, const std::string& d) {
    return TaskFor(InternalHttpManager::PatchAsync(url, d));
  }
  static Ref<HttpTask> DeleteAsync(const std::string& url) { return TaskFor(InternalHttpManager::DeleteAsync(url)); }
  // The token set here is shared by the whole process, and setting one also opens the gate that
  // InternalHttpManager's calls wait on.
  static void SetAuthToken(const std::string& t) { InternalHttpManager::SetAuthToken(t); }
  static void SetEditorAuthToken(const std::string& t) { InternalHttpManager::SetEditorAuthToken(t); }
};

// Free functions wrap the static accessors so that Instance can be registered as a property, read
// without a call. They return plain pointers and pass on no ownership.
MessagingManager* MessagingInstance() { return MessagingManager::Instance(); }
SocketManager* SocketInstance() { return SocketManager::Instance(); }

struct AuthAPI {
  // An optional has no script form, so a missing or unreadable session becomes a null reference,
  // which scripts see as nil.
  static Ref<AuthSaveObject> GetSavedAccount() {
    std::optional<AuthSave> save = AuthManager::GetSavedAccount();
    return save ? engine::MakeRef<AuthSaveObject>(std::move(*save)) : nullptr;
  }
  static void SaveAuthAccount(const std::string& refreshToken) { AuthManager::SaveAuthAccount(refreshToken); }
  static void ClearSavedAccount() { AuthManager::ClearSavedAccount(); }
  // The sign-in methods return AuthManager's own tasks unchanged; TaskFor is only for calls that
  // end in an HttpResponse.
  static Ref<TokenTask> LoginWithRefreshToken(const std::string& refreshToken) {
    return AuthManager::LoginWithRefreshToken(refreshToken);
  }
  static Ref<SignInTask> AuthWithGoogle() { return AuthManager::AuthWithGoogle(); }
};

// Describes each type to the registry: its script name, its members and the contexts allowed to
// use it. A type without a Constructor entry is one that scripts receive from a call and do not
// create.
void RegisterServicesTypes() {
  // Keeps a second call from registering the same names twice. The flag covers this function
  // alone; the other registrations in RegisterServices are called every time.
  static bool done = false;
  if (done) return;
  done = true;
  using object::Arg;
  using object::LuauAPIAttribute;
  // Attribute applies to the type, MemberAttribute to the member registered just before it, so the
  // position of a MemberAttribute line matters: moved down by one, it would guard a different
  // member. A default LuauAPIAttribute opens a type to Game and Protected scripts alike.
  const LuauAPIAttribute protectedOnly(core::ToInt(core::LuauContext::Protected));
  object::Module& m = object::DefineModule("Corvend.Services");
  // Each property has a getter and no setter, so a script that assigns one gets an error and the
  // setting keeps its value.
  object::Register<PlatformUrlAPI>(m, kNamespace, "CorvendPlatformUrl")
      .Static()
      .Property<&PlatformUrlAPI::messaging>("messaging")
      .Property<&PlatformUrlAPI::certificatePath>("certificatePath")
      .Property<&PlatformUrlAPI::gameCoordinatorSocket>("gameCoordinatorSocket")
      .Property<&PlatformUrlAPI::gameCoordinator>("gameCoordinator")
      .Property<&PlatformUrlAPI::contentService>("contentService")
      .Property<&PlatformUrlAPI::dataStoreService>("dataStoreService")
      .Property<&PlatformUrlAPI::deploymentService>("deploymentService")
      .Property<&PlatformUrlAPI::analyticsService>("analyticsService")
      .Property<&PlatformUrlAPI::moderationService>("moderationService")
      .Property<&PlatformUrlAPI::cdn>("cdn")
      .Property<&PlatformUrlAPI::gameCdn>("gameCdn")
      .Property<&PlatformUrlAPI::mainWeb>("mainWeb")
      .Attribute(LuauAPIAttribute());
  // Properties bind the accessor methods and not the public response field, so an unset data or
  // error reaches the script as an empty string.
  object::Register<HttpResponseObject>(m, kNamespace, "HttpResponse")
      .Property<&HttpResponseObject::success>("success")
      .Property<&HttpResponseObject::data>("data")
      .Property<&HttpResponseObject::error>("error")
      .Property<&HttpResponseObject::statusCode>("statusCode")
      .Method<&HttpResponseObject::GetHeader>("GetHeader", {Arg("headerName")})
      .Attribute(LuauAPIAttribute());
  // Both contexts: a Game script's calls on a game server reach only public addresses.
  object::Register<HttpAPI>(m, kNamespace, "HttpManager")
      .Static()
      .Method<&HttpAPI::Get1>("GetAsync", {Arg("url")})
      .Method<&HttpAPI::Get2>("GetAsync", {Arg("url"), Arg("headers")})
      .Method<&HttpAPI::Post2>("PostAsync", {Arg("url"), Arg("data")})
      .Method<&HttpAPI::Post3>("PostAsync", {Arg("url"), Arg("data"), Arg("headers")})
      .Method<&HttpAPI::Put2>("PutAsync", {Arg("url"), Arg("data")})
      .Method<&HttpAPI::Put3>("PutAsync", {Arg("url"), Arg("data"), Arg("headers")})
      .Method<&HttpAPI::Patch2>("PatchAsync", {Arg("url"), Arg("data")})
      .Method<&HttpAPI::Patch3>("PatchAsync", {Arg("url"), Arg("data"), Arg("headers")})
      .Method<&HttpAPI::Delete1>("DeleteAsync", {Arg("url")})
      .Method<&HttpAPI::Delete2>("DeleteAsync", {Arg("url"), Arg("headers")})
      .Method<&HttpAPI::SetLoggingEnabled>("SetLoggingEnabled", {Arg("enabled")})
      .MemberAttribute(protectedOnly)  // a process-wide switch over the platform's own calls
      .Attribute(LuauAPIAttribute());
  // Protected for the type as a whole, since these members send with the platform's token or
  // replace it. PostAsync is bound twice, told apart by the number of arguments.
  object::Register<InternalAPI>(m, kNamespace, "InternalHttpManager")
      .Static()
      .Method<&InternalAPI::GetAsync>("GetAsync", {Arg("url")})
      .Method<&InternalAPI::GetAsyncWithHeaders>("GetAsyncWithHeaders", {Arg("url"), Arg("headers")})
      .Method<&InternalAPI::Post1>("PostAsync", {Arg("url")})
      .Method<&InternalAPI::Post2>("PostAsync", {Arg("url"), Arg("data")})
      .Method<&InternalAPI::PutAsync>("PutAsync", {Arg("url"), Arg("data")})
      .Method<&InternalAPI::PutImageAsync>("PutImageAsync", {Arg("url"), Arg("filePath")})
      .Method<&InternalAPI::PatchAsync>("PatchAsync", {Arg("url"), Arg("data")})
      .Method<&InternalAPI::DeleteAsync>("DeleteAsync", {Arg("url")})
      .Method<&InternalAPI::SetAuthToken>("SetAuthToken", {Arg("token")})
      .Method<&InternalAPI::SetEditorAuthToken>("SetEditorAuthToken", {Arg("token")})
      .Attribute(protectedOnly);
  // Closed to Game scripts as a whole, including reads: the persistent data folder also holds the
  // saved session file.
  object::Register<DiskAPI>(m, kNamespace, "DiskManager")
      .Static()
      .Method<&DiskAPI::ReadFileAsync>("ReadFileAsync", {Arg("path")})
      .Method<&DiskAPI::WriteFileAsync>("WriteFileAsync", {Arg("path"), Arg("contents")})
      .Method<&DiskAPI::EnsureDirectory>("EnsureDirectory", {Arg("path")})
      .Attribute(protectedOnly);
  // Both properties are read-only. A script changes the saved session through AuthManager's
  // SaveAuthAccount and ClearSavedAccount, not by editing this object.
  object::Register<AuthSaveObject>(m, kNamespace, "AuthSave")
      .Property<&AuthSaveObject::refreshToken>("refreshToken")
      .Property<&AuthSaveObject::time>("time")
      .Attribute(protectedOnly);
  // Only these two values of the token reply can be read by scripts; a further field would need
  // its own property here.
  object::Register<FirebaseTokenResponseObject>(m, kNamespace, "FirebaseTokenResponse")
      .Property<&FirebaseTokenResponseObject::id_token>("id_token")
      .Property<&FirebaseTokenResponseObject::user_id>("user_id")
      .Attribute(protectedOnly);
  // Both contexts. Emptying the whole cache would blank the platform's own images too:
  // that and the cache listing (object names) stay the platform scripts'.
  object::Register<CloudImage>(m, kNamespace, "CloudImage")
      .Base<engine::Behaviour>()
      .Constructor<>()
      .Property<&CloudImage::urlForScripts, &CloudImage::SetUrlForScripts>("url")
      .Field<&CloudImage::image>("image")
      .Field<&CloudImage::downloadOnStart>("downloadOnStart")
      .Field<&CloudImage::releaseImageOnDisable>("releaseImageOnDisable")
      .Field<&CloudImage::hideErrors>("hideErrors")
      .Property<&CloudImage::loadedUrlForScripts>("loadedUrl")
      .Method<&CloudImage::StartDownload>("StartDownload")
      .Method<&CloudImage::ReleaseImage>("ReleaseImage", {Arg("notifyCache", true)})
      .Method<&CloudImage::CleanseCache>("CleanseCache")
      .Method<&CloudImage::ClearCache>("ClearCache")
      .MemberAttribute(protectedOnly)
      .Method<&CloudImage::PrintCache>("PrintCache")
      .MemberAttribute(protectedOnly)
      .Event<&CloudImage::OnFinishedLoading>("OnFinishedLoading", {"result"})
      .Attribute(LuauAPIAttribute());
  // The broker link: the platform's scripts on a game server alone.
  object::Register<Scope>(m, kNamespace, "Scope")
      .EnumValue("Game", Scope::Game)
      .EnumValue("Server", Scope::Server)
      .Attribute(protectedOnly);
  // Scripts may create this one and fill it field by field, for instance to pass it to
  // GetFullTopic.
  object::Register<TopicDescription>(m, kNamespace, "TopicDescription")
      .Constructor<>()
      .Field<&TopicDescription::scope>("scope")
      .Field<&TopicDescription::topicNamespace>("topicNamespace")
      .Field<&TopicDescription::topicName>("topicName")
      .Attribute(protectedOnly);
  // The payload and its topic travel together, and both can be set by a script that creates the
  // message.
  object::Register<PubSubMessage>(m, kNamespace, "PubSubMessage")
      .Constructor<>()
      .Field<&PubSubMessage::topic>("topic")
      .Field<&PubSubMessage::payload>("payload")
      .Attribute(protectedOnly);
  // What ParseMqttTopic returns. It has no constructor entry, and a script should look at isValid
  // before it uses topic.
  object::Register<ParseTopicResponse>(m, kNamespace, "ParseTopicResponse")
      .Field<&ParseTopicResponse::topic>("topic")
      .Field<&ParseTopicResponse::isValid>("isValid")
      .Field<&ParseTopicResponse::errorMessage>("errorMessage")
      .Attribute(protectedOnly);
  object::Register<MessagingManager>(m, kNamespace, "MessagingManager")
      .Base<engine::Behaviour>()
      .Property<&MessagingInstance>("Instance")
      .Method<&MessagingManager::ConnectAsyncInternal>("ConnectAsyncInternal")
      .Method<&MessagingManager::Disconnect>("Disconnect")
      .Method<&MessagingManager::IsConnected>("IsConnected")
      .Method<&MessagingManager::SubscribeAsync>("SubscribeAsync", {Arg("scope"), Arg("topicNamespace"), Arg("topicName")})
      .Method<&MessagingManager::UnsubscribeAsync>("UnsubscribeAsync",
                                                    {Arg("scope"), Arg("topicNamespace"), Arg("topicName")})
      .Method<&MessagingManager::PublishAsync>("PublishAsync",
                                                {Arg("scope"), Arg("topicNamespace"), Arg("topicName"), Arg("data")})
      .Method<&MessagingManager::GetFullTopic>("GetFullTopic", {Arg("topic")})
      .Method<&MessagingManager::ParseMqttTopic>("ParseMqttTopic", {Arg("topic")})
      .Event<&MessagingManager::OnEvent>("OnEvent", {"topic", "payload"})
      .Event<&MessagingManager::OnDisconnected>("OnDisconnected", {"reason"})
      .Attribute(protectedOnly);
  // The coordinator socket sends and reads the platform's events as the player.
  object::Register<SocketManager>(m, kNamespace, "SocketManager")
      .Base<engine::Behaviour>()
      .Property<&SocketInstance>("Instance")
      .Method<&SocketManager::ConnectAsyncInternal>("ConnectAsyncInternal")
      .Method<&SocketManager::Disconnect>("Disconnect")
      .Method<&SocketManager::EmitAsync>("EmitAsync", {Arg("eventName"), Arg("data")})
      .Method<&SocketManager::IsConnected>("IsConnected")
      .Method<&SocketManager::SetScriptListening>("SetScriptListening", {Arg("val")})
      .Event<&SocketManager::OnEvent>("OnEvent", {"eventName", "data"})
      .Event<&SocketManager::OnDisconnected>("OnDisconnected", {"reason"})
      .Attribute(protectedOnly);
  // The methods come from the AuthAPI adapters, while the authed event is bound straight to
  // AuthManager, so handlers connected by scripts hang on the same event that the C++ side raises.
  object::Register<AuthAPI>(m, kNamespace, "AuthManager")
      .Static()
      .Method<&AuthAPI::GetSavedAccount>("GetSavedAccount")
      .Method<&AuthAPI::SaveAuthAccount>("SaveAuthAccount", {Arg("refreshToken")})
      .Method<&AuthAPI::ClearSavedAccount>("ClearSavedAccount")
      .Method<&AuthAPI::LoginWithRefreshToken>("LoginWithRefreshToken", {Arg("refreshToken")})
      .Method<&AuthAPI::AuthWithGoogle>("AuthWithGoogle")
      .Event<&AuthManager::authed>("authed")
      .Attribute(protectedOnly);
  // The outcome of AuthWithGoogle. With no client id configured, Item1 is false and Item2 is a
  // text that names the missing setting.
  object::Register<SignInResult>(m, kNamespace, "SignInResult")
      .Field<&SignInResult::Item1>("Item1")
      .Field<&SignInResult::Item2>("Item2")
      .Attribute(protectedOnly);
}

}  // namespace

// The URL getters are bound here and not called, so the script types can be registered before the
// settings are loaded. The last line then loads them at start-up, and any problem in them is
// logged then instead of at a script's first read.
void RegisterServices() {
  RegisterServicesTypes();
  RegisterCloudImage();
  RegisterMessaging();
  RegisterDesktopBridge();
  RegisterLoginTypes();
  RegisterProfileManager();
  RegisterSocketManager();
  (void)CurrentSettings();  // read once at start-up; problems are logged
}

}  // namespace corvend::services
