/*
 * Fetches gear bundles by id and answers requests for a bundle's descriptor or for one gear in its
 * manifest. Both DownloadYielding calls create a task and start the same Fetch routine, with
 * Wanted supplying what differs between the two kinds. Fetch waits for any running download of the
 * id, tries the table of loaded bundles, then asks the server for the version, downloads if needed
 * and loads the asset. The table and the in-progress tasks are shared by both kinds, and Settle
 * makes sure that waiting requests are released on each way out.
 */
#include "avatar/gear_bundle.h"

#include <unordered_map>

#include "platform/engine/debug.h"
#include "platform/engine/routine.h"
#include "platform/engine/startup_hooks.h"
#include "platform/engine/web/bundle_download.h"
#include "platform/engine/web/web_request.h"
#include "platform/object/registration.h"

namespace corvend::avatar {
namespace {

using engine::Hash128;

constexpr int kHeadTimeoutSeconds = 60;

// One downloaded bundle with the version it was fetched under. The descriptor and the manifest are
// filled in separately, each when first asked for, so either may be null while the other is set.
struct LoadedGearBundle {
  Ref<engine::AssetBundle> bundle;
  Hash128 version;
  Ref<QuvAssetBundle> descriptor;
  Ref<PlatformGearBundleManifest> manifest;
};

struct GearState {
  std::unordered_map<std::string, LoadedGearBundle> loaded;
  // Finished tasks stay here until replaced or cleared; Running treats a completed one as no
  // download.
  std::unordered_map<std::string, Ref<object::TaskOf<bool>>> inProgress;
};

GearState& State() {
  static GearState s;
  return s;
}

// What a fetch is after, and how its caller's task is answered.
template <class T>
struct Wanted;

template <>
struct Wanted<QuvAssetBundle> {
  std::string classId;  // unused
  static constexpr const char* kAsset = QuvAssetBundle::kAssetName;
  static const object::Type& AssetType() { return object::TypeOf<QuvAssetBundle>(); }
  Ref<QuvAssetBundle> FromLoaded(const LoadedGearBundle& e) const { return e.descriptor; }
  // Tells "not loaded yet" from "loaded, but without the answer". For a gear, the manifest may be
  // present while the class is missing from it, and asking the same version again would change
  // nothing.
  bool AlreadyAsked(const LoadedGearBundle& e) const { return e.descriptor != nullptr; }
  // Stores the loaded asset; the answer and whether it was what was asked for.
  std::pair<Ref<QuvAssetBundle>, bool> Take(LoadedGearBundle& e, const Ref<object::Object>& asset,
                                            const std::string& quvId) const {
    Ref<QuvAssetBundle> d(static_cast<QuvAssetBundle*>(asset.get()));
    // The descriptor needs its bundle, because LoadAsync and GetPaths read through it.
    d->assetBundle = e.bundle;
    if (d->quvId.empty()) d->quvId = quvId;
    e.descriptor = d;
    return {d, true};
  }
};

template <>
struct Wanted<PlatformGear> {
  std::string classId;
  static constexpr const char* kAsset = PlatformGearBundleManifest::kAssetName;
  static const object::Type& AssetType() { return object::TypeOf<PlatformGearBundleManifest>(); }
  Ref<PlatformGear> FromLoaded(const LoadedGearBundle& e) const { return e.manifest ? e.manifest->Find(classId) : nullptr; }
  bool AlreadyAsked(const LoadedGearBundle& e) const { return e.manifest != nullptr; }
  std::pair<Ref<PlatformGear>, bool> Take(LoadedGearBundle& e, const Ref<object::Object>& asset,
                                          const std::string&) const {
    e.manifest = Ref<PlatformGearBundleManifest>(static_cast<PlatformGearBundleManifest*>(asset.get()));
    Ref<PlatformGear> gear = e.manifest->Find(classId);
    // The manifest stays stored even when the class is not in it, so later requests for other
    // classes can be answered from it.
    return {gear, gear != nullptr};
  }
};

// Settles both tasks however the fetch ends, a stopped routine included, so no later
// request for the id waits for ever.
template <class T>
struct Settle {
  Ref<object::TaskOf<bool>> progress;
  Ref<object::TaskOf<Ref<T>>> result;
  // Runs on each early co_return and when the routine's frame is destroyed. Once Done or Fault has
  // been called, both references must be set to null, or the tasks would be settled a second time
  // here.
  ~Settle() {
    if (progress) progress->SetResult(false);
    if (result) result->SetResult(nullptr);
  }
  void Done(Ref<T> answer, bool found) {
    progress->SetResult(found);
    result->SetResult(std::move(answer));
  }
  void Fault(const std::string& message) {
    progress->SetResult(false);
    result->SetFaulted(message);
  }
};

LoadedGearBundle* FindLoaded(const std::string& id) {
  auto it = State().loaded.find(id);
  return it == State().loaded.end() ? nullptr : &it->second;
}

// The id's download in flight, or null.
Ref<object::TaskOf<bool>> Running(const std::string& id) {
  auto it = State().inProgress.find(id);
  return it == State().inProgress.end() || it->second->IsCompleted() ? nullptr : it->second;
}

// Parameters are taken by value because the routine outlives the call that starts it; references
// to the caller's strings would dangle after the first wait.
template <class T>
engine::Routine Fetch(std::string id, Wanted<T> want, Ref<object::TaskOf<Ref<T>>> result) {
  const std::string url = GearBundleUrl(id);
  // One download per id at a time: wait for the running one, whichever class started it.
  // (Named waits and a plain pointer in the predicate: g++ 12 mishandles temporaries
  // holding references inside co_await.)
  for (Ref<object::TaskOf<bool>> running = Running(id); running; running = Running(id)) {
    // The loop asks again after each wait, since another waiter may have resumed first and started
    // its own download. `running` keeps the task alive for the raw pointer.
    const object::Task* raw = running.get();
    engine::WaitUntil wait([raw] { return raw->IsCompleted(); });
    co_await std::move(wait);
  }
  // An asset already in the table is returned without any request, so a newer version on the
  // server is noticed only when the table cannot give the answer.
  if (const LoadedGearBundle* e = FindLoaded(id))
    if (Ref<T> answer = want.FromLoaded(*e)) {
      result->SetResult(std::move(answer));
      co_return;
    }
  Settle<T> settle{MakeRef<object::TaskOf<bool>>(), result};
  // No wait lies between the last Running check and this line, so two fetches cannot both claim
  // the id.
  State().inProgress[id] = settle.progress;

  Ref<engine::WebRequest> head = engine::WebRequest::Head(url);
  head->timeout = kHeadTimeoutSeconds;
  Ref<engine::AsyncOperation> headDone(head->SendWebRequest().get());
  co_await headDone;
  const std::string etag = head->GetResponseHeader("ETag");
  // Without an ETag there is no version to compare or to download under; the caller gets null
  // through Settle.
  if (etag.empty()) {
    engine::Debug::LogError("Failed to get latest version hash for quvId " + id);
    co_return;
  }
  const Hash128 version = Hash128::FromETag(etag);

  // Looked up only after the wait, because the table may have been cleared or changed while the
  // request was running.
  LoadedGearBundle* entry = FindLoaded(id);
  // When the version matches, the loaded bundle is reused and only the missing asset is loaded. A
  // gear requested after the descriptor of the same id takes this path: one HEAD, no download.
  if (entry && entry->bundle && entry->bundle->isLoaded() && entry->version == version) {
    // Unchanged: what is missing from the loaded bundle is missing from the server's too.
    if (want.AlreadyAsked(*entry)) co_return;
  } else {
    // Another version replaces the loaded one; assets handed out already stay.
    if (entry) {
      // The old bundle has to go before the new download starts, because a bundle file loads only
      // once. After the erase `entry` dangles and must not be read until it is looked up again.
      if (entry->bundle) entry->bundle->Unload(false);
      State().loaded.erase(id);
    }
    Ref<engine::BundleDownload> download = engine::BundleDownload::Start(url, version);
    Ref<engine::AsyncOperation> downloadDone(download.get());
    co_await downloadDone;
    if (!download->assetBundle()) {
      engine::Debug::LogError("Failed to download clothing bundle.");
      engine::Debug::LogWarning("quvId " + id + ": " + download->error());
      co_return;
    }
    // Starts with no descriptor and no manifest, so assets of the replaced version are not given
    // out for the new one.
    State().loaded[id] = LoadedGearBundle{download->assetBundle(), version, nullptr, nullptr};
  }

  // The entry surely exists here, as nothing has waited since it was found or stored. The local
  // reference holds the bundle through the next wait.
  Ref<engine::AssetBundle> bundle = FindLoaded(id)->bundle;
  Ref<engine::AssetBundleRequest> load = bundle->LoadAssetAsync(Wanted<T>::kAsset, Wanted<T>::AssetType());
  Ref<engine::AsyncOperation> loadDone(load.get());
  co_await loadDone;
  // A reload during the wait may have emptied the table, so the earlier pointer cannot be trusted.
  entry = FindLoaded(id);
  if (!load->asset() || !entry) {
    // A bundle without the expected asset faults the caller's task, whereas a failed version check
    // or download answers null.
    settle.Fault("The gear bundle of quvId " + id + " holds no \"" + Wanted<T>::kAsset + "\"");
    settle.progress = nullptr, settle.result = nullptr;
    co_return;
  }
  auto [answer, found] = want.Take(*entry, load->asset(), id);
  settle.Done(std::move(answer), found);
  settle.progress = nullptr, settle.result = nullptr;
}

bool Unreserved(unsigned char c) {
  // '.' too is encoded, so no id reads as a "." or ".." segment.
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '_' ||
         c == '~';
}

// Encodes byte by byte, so "a/b.c" becomes "a%2Fb%2Ec" and an id cannot add path segments. The
// unsigned type keeps bytes above 127 positive, which the table index below relies on.
std::string EncodeSegment(const std::string& text) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  for (unsigned char c : text) {
    if (Unreserved(c)) {
      out += static_cast<char>(c);
    } else {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 15];
    }
  }
  return out;
}

// A fetch under way holds its own tasks and still settles them. If it was already loading its
// asset, it finds no entry afterwards and ends with a fault.
void ClearGearState() {
  State().loaded.clear();
  State().inProgress.clear();
}

}  // namespace

std::string GearBundleUrl(const std::string& quvId) {
  // An unset hook gives an empty base. Trailing slashes are stripped, so a base with or without
  // them joins the path with exactly one.
  std::string cdn = GearHooks::gameCdn ? GearHooks::gameCdn() : std::string();
  while (!cdn.empty() && cdn.back() == '/') cdn.pop_back();
  // Players and servers here run on Linux only.
  return cdn + "/quvassets/" + EncodeSegment(quvId) + "/Linux";
}

Ref<object::TaskOf<Ref<QuvAssetBundle>>> QuvAssetBundle::DownloadYielding(const std::string& quvId) {
  auto task = MakeRef<object::TaskOf<Ref<QuvAssetBundle>>>();
  engine::detail::StartRoutine(nullptr, Fetch<QuvAssetBundle>(quvId, {}, task));
  return task;
}

// Gears of one bundle share its single download, since the table is keyed by quvId and not by
// classId. The task yields null when the manifest does not list the class.
Ref<object::TaskOf<Ref<PlatformGear>>> PlatformGear::DownloadYielding(const std::string& classId,
                                                                      const std::string& quvId) {
  auto task = MakeRef<object::TaskOf<Ref<PlatformGear>>>();
  engine::detail::StartRoutine(nullptr, Fetch<PlatformGear>(quvId, Wanted<PlatformGear>{classId}, task));
  return task;
}

namespace {
engine::Routine LoadOne(Ref<engine::AssetBundle> bundle, std::string path, Ref<object::TaskOf<Ref<object::Object>>> task) {
  // The path is lowered first, so the case of ASCII letters in the caller's path does not matter.
  Ref<engine::AssetBundleRequest> load = bundle->LoadAssetAsync(engine::ToLowerAscii(path), object::TypeOf<object::Object>());
  Ref<engine::AsyncOperation> done(load.get());
  co_await done;
  task->SetResult(load->asset());
}
}  // namespace

Ref<object::TaskOf<Ref<object::Object>>> QuvAssetBundle::LoadAsync(const std::string& assetPath) {
  auto task = MakeRef<object::TaskOf<Ref<object::Object>>>();
  // A descriptor can outlive its bundle, for instance when a newer version has replaced it; the
  // caller then gets a finished task holding null.
  if (!assetBundle || !assetBundle->isLoaded()) {
    task->SetResult(nullptr);
    return task;
  }
  engine::detail::StartRoutine(nullptr, LoadOne(assetBundle, assetPath, task));
  return task;
}

std::vector<std::string> QuvAssetBundle::GetPaths() const {
  return assetBundle && assetBundle->isLoaded() ? assetBundle->GetAllAssetNames() : std::vector<std::string>{};
}

// Both types clear the same shared state, so a second call finds it empty and does no harm.
void QuvAssetBundle::OnReload() { ClearGearState(); }
void PlatformGear::OnReload() { ClearGearState(); }

// Null entries are skipped, and the first match wins if a class id is listed twice.
Ref<PlatformGear> PlatformGearBundleManifest::Find(const std::string& id) const {
  for (const Ref<PlatformGear>& g : gearList)
    if (g && g->classId == id) return g;
  return nullptr;
}

}  // namespace corvend::avatar

namespace corvend::avatar::detail {

// The quoted names are the ones scripts see, so renaming a C++ member need not change them.
// OnReload and the manifest's Find are not registered here.
void RegisterGearTypes(object::Module& m) {
  using object::Arg;
  using object::LuauAPIAttribute;
  static constexpr const char* kNs = "Corvend";
  object::Register<QuvAssetBundle>(m, kNs, "QuvAssetBundle")
      .Base<engine::EngineObject>()
      .Constructor<>()
      .Field<&QuvAssetBundle::quvId>("quvId")
      .Field<&QuvAssetBundle::assetBundle>("assetBundle")
      .Method<&QuvAssetBundle::DownloadYielding>("DownloadYielding", {Arg("quvId")})
      .Method<&QuvAssetBundle::LoadAsync>("LoadAsync", {Arg("assetPath")})
      .Method<&QuvAssetBundle::GetPaths>("GetPaths")
      .Attribute(LuauAPIAttribute());
  object::Register<PlatformGear>(m, kNs, "PlatformGear")
      .Base<engine::EngineObject>()
      .Constructor<>()
      .Field<&PlatformGear::classId>("classId")
      .Field<&PlatformGear::accessoryTemplates>("accessoryTemplates")
      .Field<&PlatformGear::face>("face")
      .Method<&PlatformGear::DownloadYielding>("DownloadYielding", {Arg("classId"), Arg("quvId")})
      .Attribute(LuauAPIAttribute());
  object::Register<PlatformGearBundleManifest>(m, kNs, "PlatformGearBundleManifest")
      .Base<engine::EngineObject>()
      .Constructor<>()
      .Field<&PlatformGearBundleManifest::gearList>("gearList")
      .Field<&PlatformGearBundleManifest::quvId>("quvId")
      .Attribute(LuauAPIAttribute());
}

}  // namespace corvend::avatar::detail
