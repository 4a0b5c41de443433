/*
 * Reads a game's JSON settings into a GameConfig and applies them to the engine's physics, time
 * step and layer collisions. Register hooks FromJson into the asset registry as the loader for
 * this asset type. At runtime SetupFromGameConfig fetches the loaded config, lays down the fixed
 * layer rules with Setup, then has DeserializeSettings write the game's own values over them; with
 * no config it uses ResetDefaults. The physics settings and layer pairs are global state in which
 * later writes replace earlier ones, so the order of these calls decides the result.
 */
#include "content/game_config.h"

#include <nlohmann/json.hpp>

#include <charconv>
#include <cmath>
#include <mutex>
#include <stdexcept>

#include "content/asset_bridge.h"
#include "platform/engine/debug.h"
#include "platform/engine/layers.h"
#include "platform/engine/scene/asset_type_registry.h"
#include "platform/engine/time.h"
#include "platform/object/registration.h"
#include "platform/physics/physics.h"
#include "platform/physics/physics2d.h"

namespace corvend::content {
namespace {

using Json = nlohmann::ordered_json;

constexpr const char* kDeserializeError = "Error in Deserialize Game Config: ";
constexpr const char* kNo2DConfig = "Game hasn't generated a 2D game config yet";
constexpr int kLayerCount = engine::Layers::kCount;

// Builds messages such as: GameConfig: "gravity" is not three numbers. Being `noreturn`, it lets
// callers go on to use the value straight after the check.
[[noreturn]] void WrongType(const char* key, const char* what) {
  throw std::invalid_argument(std::string("GameConfig: \"") + key + "\" is not " + what);
}

// Treats an explicit null like a missing key, so both leave the caller with its default. The
// pointer leads into `object` and is valid only as long as that lives.
const Json* Field(const Json& object, const char* key) {
  auto it = object.find(key);
  return it == object.end() || it->is_null() ? nullptr : &*it;
}

std::vector<std::string> Strings(const Json& object, const char* key) {
  std::vector<std::string> out;
  const Json* v = Field(object, key);
  if (v == nullptr) return out;
  if (!v->is_array()) WrongType(key, "an array");
  // An item that is not a string becomes an empty string instead of being dropped, so the items
  // after it keep their index. For ["Red", 5, "Blue"], "Blue" stays at 2, and tag lookup depends
  // on that position.
  for (const Json& item : *v) out.push_back(item.is_string() ? item.get<std::string>() : std::string());
  return out;
}

// Stricter than Strings: one entry that is not a boolean rejects the whole array. An entry's
// position says which layer pair it belongs to, so none can be skipped.
std::vector<bool> Bools(const Json& object, const char* key) {
  std::vector<bool> out;
  const Json* v = Field(object, key);
  if (v == nullptr) return out;
  if (!v->is_array()) WrongType(key, "an array");
  out.reserve(v->size());
  for (const Json& item : *v) {
    if (!item.is_boolean()) WrongType(key, "an array of booleans");
    out.push_back(item.get<bool>());
  }
  return out;
}

// Returns an empty string for a missing key, which the caller then assigns. The Read functions
// below differ: they leave their target untouched.
std::string Text(const Json& object, const char* key) {
  const Json* v = Field(object, key);
  if (v == nullptr) return {};
  if (!v->is_string()) WrongType(key, "a string");
  return v->get<std::string>();
}

// A missing key keeps the value already in `out`, which is how the defaults of a new GameConfig
// survive. Whole numbers such as 2 are accepted as well as 2.0.
void ReadFloat(const Json& object, const char* key, float& out) {
  if (const Json* v = Field(object, key)) {
    if (!v->is_number()) WrongType(key, "a number");
    out = static_cast<float>(v->get<double>());
  }
}

void ReadInt(const Json& object, const char* key, int32_t& out) {
  if (const Json* v = Field(object, key)) {
    // A number written with a fraction, even 6.0, is refused, because the JSON library stores it
    // as floating point.
    if (!v->is_number_integer()) WrongType(key, "an integer");
    // Read as 64 bits first, so that 2147483648 can be compared with the limit before the cast
    // narrows it.
    const auto n = v->get<int64_t>();
    if (n < INT32_MIN || n > INT32_MAX) WrongType(key, "a 32-bit integer");
    out = static_cast<int32_t>(n);
  }
}

void ReadBool(const Json& object, const char* key, bool& out) {
  if (const Json* v = Field(object, key)) {
    if (!v->is_boolean()) WrongType(key, "a boolean");
    out = v->get<bool>();
  }
}

// The array is checked in full before `out` is written, so a bad vector cannot leave it half
// changed. "gravity2D" also needs three numbers, though its z is dropped when applied.
void ReadVector(const Json& object, const char* key, engine::Vector3& out) {
  if (const Json* v = Field(object, key)) {
    if (!v->is_array() || v->size() != 3 || !(*v)[0].is_number() || !(*v)[1].is_number() || !(*v)[2].is_number())
      WrongType(key, "three numbers");
    out = {(*v)[0].get<float>(), (*v)[1].get<float>(), (*v)[2].get<float>()};
  }
}

// The scalar settings by JSON key, one table for reading them.
struct FloatField {
  const char* key;
  // A pointer to member: FromJson joins it with the config being filled, so one loop can serve the
  // whole table.
  float GameConfig::*field;
};
struct IntField {
  const char* key;
  int32_t GameConfig::*field;
};
struct BoolField {
  const char* key;
  bool GameConfig::*field;
};

// A float setting is read from JSON only if it has a row here; without one it keeps its default
// whatever the file says. To reach the engine it must also be passed on in DeserializeSettings.
constexpr FloatField kFloatFields[] = {
    {"bounceThreshold", &GameConfig::bounceThreshold},
    {"defaultMaxDepenetrationVelocity", &GameConfig::defaultMaxDepenetrationVelocity},
    {"sleepThreshold", &GameConfig::sleepThreshold},
    {"defaultContactOffset", &GameConfig::defaultContactOffset},
    {"fixedDeltaTime", &GameConfig::fixedDeltaTime},
    {"bounceThreshold2D", &GameConfig::bounceThreshold2D},
    {"maxLinearCorrection2D", &GameConfig::maxLinearCorrection2D},
    {"maxAngularCorrection2D", &GameConfig::maxAngularCorrection2D},
    {"maxTranslationSpeed2D", &GameConfig::maxTranslationSpeed2D},
    {"maxRotationSpeed2D", &GameConfig::maxRotationSpeed2D},
    {"baumgarteScale2D", &GameConfig::baumgarteScale2D},
    {"baumgarteTOIScale2D", &GameConfig::baumgarteTOIScale2D},
    {"timeToSleep2D", &GameConfig::timeToSleep2D},
    {"linearSleepTolerance2D", &GameConfig::linearSleepTolerance2D},
    {"angularSleepTolerance2D", &GameConfig::angularSleepTolerance2D},
    {"defaultContactOffset2D", &GameConfig::defaultContactOffset2D},
    {"contactThreshold2D", &GameConfig::contactThreshold2D},
};
// Reading accepts any 32-bit value. That the 3D solver counts are at least 1 is checked later, in
// DeserializeSettings.
constexpr IntField kIntFields[] = {
    {"defaultSolverIterations", &GameConfig::defaultSolverIterations},
    {"defaultSolverVelocityIterations", &GameConfig::defaultSolverVelocityIterations},
    {"velocityIterations2D", &GameConfig::velocityIterations2D},
    {"positionIterations2D", &GameConfig::positionIterations2D},
};
// The last two, supportsMobile and compilePipelineShaders, are stored on the config but not
// applied by DeserializeSettings.
constexpr BoolField kBoolFields[] = {
    {"queriesHitBackfaces", &GameConfig::queriesHitBackfaces},
    {"queriesHitTriggers", &GameConfig::queriesHitTriggers},
    {"queriesHitTriggers2D", &GameConfig::queriesHitTriggers2D},
    {"queriesStartInColliders2D", &GameConfig::queriesStartInColliders2D},
    {"callbacksOnDisable2D", &GameConfig::callbacksOnDisable2D},
    {"reuseCollisionCallbacks2D", &GameConfig::reuseCollisionCallbacks2D},
    {"autoSyncTransforms2D", &GameConfig::autoSyncTransforms2D},
    {"supportsMobile", &GameConfig::supportsMobile},
    {"compilePipelineShaders", &GameConfig::compilePipelineShaders},
};

// The 3D settings as one call sets them.
struct PhysicsSettings3D {
  // Empty means the default gravity, which is how ResetDefaults asks for it.
  std::optional<engine::Vector3> gravity;
  // Both callers fill this struct by position. Changing the order of the fields without changing
  // those lists would put values of the same type into the wrong settings, and it would still
  // compile.
  float bounceThreshold, defaultMaxDepenetrationVelocity, sleepThreshold, defaultContactOffset;
  int32_t defaultSolverIterations, defaultSolverVelocityIterations;
  bool queriesHitBackfaces, queriesHitTriggers;
  float fixedDeltaTime;
};

// Applies the values unchecked. DeserializeSettings tests the time step and solver counts before
// calling it, and a new caller has to do the same.
void SetPhysicsSettings(const PhysicsSettings3D& s) {
  physics::Physics::SetGravity(s.gravity.value_or(PhysicsSetup::defaultGravity));
  physics::Physics::SetBounceThreshold(s.bounceThreshold);
  physics::Physics::SetDefaultMaxDepenetrationVelocity(s.defaultMaxDepenetrationVelocity);
  physics::Physics::SetSleepThreshold(s.sleepThreshold);
  physics::Physics::SetDefaultContactOffset(s.defaultContactOffset);
  physics::Physics::SetDefaultSolverIterations(s.defaultSolverIterations);
  physics::Physics::SetDefaultSolverVelocityIterations(s.defaultSolverVelocityIterations);
  physics::Physics::SetQueriesHitBackfaces(s.queriesHitBackfaces);
  physics::Physics::SetQueriesHitTriggers(s.queriesHitTriggers);
  engine::Time::SetFixedDeltaTime(s.fixedDeltaTime);
}

// 2D physics is stored data here; its settings are kept whole. A missing gravity is the
// default one.
void SetPhysics2DSettings(std::optional<engine::Vector2> gravity, const physics::Physics2DSettings& s) {
  // A reference to the live settings, so the assignments below take effect directly.
  physics::Physics2DSettings& target = physics::Physics2D::settings();
  target = s;
  // Has to follow the whole-struct copy, which would otherwise overwrite gravity with the value in
  // `s`. The default is the x and y of the 3D gravity.
  target.gravity = gravity.value_or(engine::Vector2(PhysicsSetup::defaultGravity.x, PhysicsSetup::defaultGravity.y));
}

// Sets layer 17 + r against every layer c from the rows of `matrix`; throws
// std::invalid_argument before changing anything when its shape is wrong.
template <class Ignore>
void ApplyMatrix(const std::vector<bool>& matrix, const char* name, Ignore ignore) {
  // An empty matrix passes this check with zero rows and changes nothing.
  if (matrix.size() % GameConfig::kMatrixRowLength != 0)
    throw std::invalid_argument(std::string(name) + " has " + std::to_string(matrix.size()) +
                                " entries, not a multiple of " + std::to_string(GameConfig::kMatrixRowLength));
  const size_t rows = matrix.size() / GameConfig::kMatrixRowLength;
  const size_t gameLayers = static_cast<size_t>(kLayerCount - PhysicsSetup::GameLayerStartIndex);
  // More rows would give layer numbers at or beyond kLayerCount. Fewer rows are fine: the layers
  // without a row keep their current collisions.
  if (rows > gameLayers)
    throw std::invalid_argument(std::string(name) + " has " + std::to_string(rows) + " rows, more than the " +
                                std::to_string(gameLayers) + " game layers");
  for (size_t r = 0; r < rows; ++r) {
    for (size_t c = 0; c < GameConfig::kMatrixRowLength; ++c) {
      // The matrix is stored row after row, and true means the pair is ignored. Row 1, column 3 is
      // entry kMatrixRowLength + 3 and sets layer 18 against layer 3.
      ignore(PhysicsSetup::GameLayerStartIndex + static_cast<int>(r), static_cast<int>(c),
             static_cast<bool>(matrix[r * GameConfig::kMatrixRowLength + c]));
    }
  }
}

// 3D and 2D physics keep separate collision tables, so the fixed layer rules are written to both
// to keep them equal.
void IgnoreBoth(int a, int b, bool ignore) {
  physics::Physics::IgnoreLayerCollision(a, b, ignore);
  physics::Physics2D::IgnoreLayerCollision(a, b, ignore);
}

}  // namespace

// The runtime tag is the prefix followed by the tag's index: with gameTags {"Red", "Blue"}, "Blue"
// gives the prefix and 1. For duplicate names the first index wins, and names at kMaxRuntimeTags
// or beyond are not found.
std::optional<std::string> GameConfig::TryGetRuntimeTag(std::string_view creatorTag) const {
  for (size_t i = 0; i < gameTags.size() && i < kMaxRuntimeTags; ++i) {
    if (gameTags[i] == creatorTag) return kRuntimeTagPrefix + std::to_string(i);
  }
  return std::nullopt;
}

// The reverse of TryGetRuntimeTag: cuts off the prefix, reads the rest as an index and returns the
// name stored there.
std::optional<std::string> GameConfig::TryGetUserTag(std::string_view runtimeTag) const {
  const std::string_view prefix(kRuntimeTagPrefix);
  if (!runtimeTag.starts_with(prefix)) return std::nullopt;
  const std::string_view digits = runtimeTag.substr(prefix.size());
  size_t index = 0;
  const auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), index);
  // The number must take up the whole rest of the tag. "1x" stops early, "-1" does not parse as
  // unsigned, and a number too large for size_t sets `ec`; each gives no tag.
  if (ec != std::errc() || end != digits.data() + digits.size() || digits.empty()) return std::nullopt;
  // An empty name marks a slot without a tag, such as one that Strings filled for an item that was
  // not a string.
  if (index >= gameTags.size() || gameTags[index].empty()) return std::nullopt;
  return gameTags[index];
}

// Writes just the game id and the package list. Physics, layer and tag settings are not part of
// this text, so reading it back gives their defaults.
std::string GameConfig::ToJson() const { return PackageRecords::ToJson(GameConfigDto{gameId, packages}); }

// Applies the 3D matrix, the 3D values, the 2D matrix and the 2D values, in that order. A standard
// exception is logged rather than passed on, and it ends the work there: steps already done stay
// in effect. With a fixedDeltaTime of 0, for example, the 3D matrix is applied but none of the
// later values are.
void GameConfig::DeserializeSettings() const {
  try {
    ApplyMatrix(physicsMatrix, "physicsMatrix", [](int a, int b, bool ignore) {
      physics::Physics::IgnoreLayerCollision(a, b, ignore);
    });
    // A zero or unusable step would stall the frame loop, and a solver needs a pass.
    if (!std::isfinite(fixedDeltaTime) || fixedDeltaTime <= 0.0f)
      throw std::invalid_argument("fixedDeltaTime " + std::to_string(fixedDeltaTime) +
                                  " is not a positive number of seconds");
    if (defaultSolverIterations < 1 || defaultSolverVelocityIterations < 1)
      throw std::invalid_argument("the solver iterations (" + std::to_string(defaultSolverIterations) + ", " +
                                  std::to_string(defaultSolverVelocityIterations) + ") are below 1");
    SetPhysicsSettings({gravity, bounceThreshold, defaultMaxDepenetrationVelocity, sleepThreshold,
                        defaultContactOffset, defaultSolverIterations, defaultSolverVelocityIterations,
                        queriesHitBackfaces, queriesHitTriggers, fixedDeltaTime});
    // Without a 2D matrix the config is taken to have no 2D part: the 3D settings above remain
    // applied, and the 2D ones keep what they had before the call.
    if (physicsMatrix2D.empty()) {
      engine::Debug::LogError(kNo2DConfig);
      return;
    }
    ApplyMatrix(physicsMatrix2D, "physicsMatrix2D", [](int a, int b, bool ignore) {
      physics::Physics2D::IgnoreLayerCollision(a, b, ignore);
    });
    // Starts from the struct's defaults and replaces the members one by one. Gravity is left out
    // because SetPhysics2DSettings takes it separately.
    physics::Physics2DSettings s;
    s.velocityIterations = velocityIterations2D;
    s.positionIterations = positionIterations2D;
    s.bounceThreshold = bounceThreshold2D;
    s.maxLinearCorrection = maxLinearCorrection2D;
    s.maxAngularCorrection = maxAngularCorrection2D;
    s.maxTranslationSpeed = maxTranslationSpeed2D;
    s.maxRotationSpeed = maxRotationSpeed2D;
    s.baumgarteScale = baumgarteScale2D;
    s.baumgarteTOIScale = baumgarteTOIScale2D;
    s.timeToSleep = timeToSleep2D;
    s.linearSleepTolerance = linearSleepTolerance2D;
    s.angularSleepTolerance = angularSleepTolerance2D;
    s.defaultContactOffset = defaultContactOffset2D;
    s.contactThreshold = contactThreshold2D;
    s.queriesHitTriggers = queriesHitTriggers2D;
    s.queriesStartInColliders = queriesStartInColliders2D;
    s.callbacksOnDisable = callbacksOnDisable2D;
    s.reuseCollisionCallbacks = reuseCollisionCallbacks2D;
    s.autoSyncTransforms = autoSyncTransforms2D;
    SetPhysics2DSettings(engine::Vector2(gravity2D.x, gravity2D.y), s);
  } catch (const std::exception& e) {
    engine::Debug::LogError(std::string(kDeserializeError) + e.what());
  }
}

object::Ref<GameConfig> GameConfig::FromJson(std::string_view json) {
  // The `false` turns off the parser's own exceptions, so broken text gives a discarded value.
  // Both that and a root that is not an object then end in the same std::invalid_argument.
  Json root = Json::parse(json, nullptr, false);
  if (root.is_discarded() || !root.is_object()) throw std::invalid_argument("GameConfig is not a JSON object");
  // A new object carries the default values, and the readers below replace just what the JSON
  // supplies. If one of them throws, the half-filled config is released and the caller gets none.
  auto config = object::MakeRef<GameConfig>();
  config->gameId = Text(root, "gameId");
  config->gameScenes = Strings(root, "gameScenes");
  config->startingSceneName = Text(root, "startingSceneName");
  // Parses the text a second time with the package record reader. The check skips that for a
  // config whose list is missing or null.
  if (Field(root, "packages") != nullptr) {
    // The list reads as in "gameConfig.json"; its errors name the record.
    config->packages = PackageRecords::ParseGameConfigDto(json).packages;
  }
  config->tags = Strings(root, "tags");
  config->gameLayers = Strings(root, "gameLayers");
  config->gameTags = Strings(root, "gameTags");
  config->physicsMatrix = Bools(root, "physicsMatrix");
  config->physicsMatrix2D = Bools(root, "physicsMatrix2D");
  ReadVector(root, "gravity", config->gravity);
  ReadVector(root, "gravity2D", config->gravity2D);
  for (const FloatField& f : kFloatFields) ReadFloat(root, f.key, (*config).*(f.field));
  for (const IntField& f : kIntFields) ReadInt(root, f.key, (*config).*(f.field));
  for (const BoolField& f : kBoolFields) ReadBool(root, f.key, (*config).*(f.field));
  return config;
}

// The type is described to the object system once per process, while the asset loader at the end
// is registered again on every call.
void GameConfig::Register() {
  static std::once_flag once;
  std::call_once(once, [] {
    object::Module& module = object::DefineModule("Corvend.Content");
    // Makes four members reachable by name through the object system. Reading JSON does not use
    // this list, so a new setting need not be added here to be loaded.
    object::Register<GameConfig>(module, "Corvend", "GameConfig")
        .Base<engine::EngineObject>()
        .Constructor<>()
        .Field<&GameConfig::gameId>("gameId")
        .Field<&GameConfig::gameLayers>("gameLayers")
        .Field<&GameConfig::gameTags>("gameTags")
        .Field<&GameConfig::fixedDeltaTime>("fixedDeltaTime");
  });
  engine::AssetTypeInfo info;
  info.name = kAssetTypeName;
  info.type = &object::TypeOf<GameConfig>();
  // Views the loaded bytes as text without copying them. FromJson has finished with the view when
  // it returns, so the bytes need to live only for the call. Its exceptions pass on to the caller
  // of `load`.
  info.load = [](const engine::AssetLoadContext& context) -> object::Ref<object::Object> {
    return FromJson(std::string_view(reinterpret_cast<const char*>(context.bytes.data()),
                                     context.bytes.size()));
  };
  engine::AssetTypeRegistry::Register(std::move(info));
}

// --- PhysicsSetup ---

void PhysicsSetup::InitLayerCollection() {
  corelayers_.clear();
  gameLayers_.clear();
  for (int i = 0; i < NumberOfCoreLayers; ++i) corelayers_.push_back(i);
  for (int i = GameLayerStartIndex; i < kLayerCount; ++i) gameLayers_.push_back(i);
}

// Turns off collisions with the core layers, and sets those with the game layers by the flag.
// False does not mean "leave alone": it switches game layer collisions on. A negative layer, for a
// name that was not found, is skipped.
void PhysicsSetup::IgnoreAllLayers(int layer, bool ignoreGameLayers) {
  if (layer < 0) return;
  for (int c : corelayers_) IgnoreBoth(layer, c, true);
  for (int g : gameLayers_) IgnoreBoth(layer, g, ignoreGameLayers);
}

// The counterpart of IgnoreAllLayers. The flag is negated because IgnoreBoth expects whether to
// ignore, not whether to collide.
void PhysicsSetup::CollideWithAllLayers(int layer, bool collideWithGameLayers) {
  if (layer < 0) return;
  for (int c : corelayers_) IgnoreBoth(layer, c, false);
  for (int g : gameLayers_) IgnoreBoth(layer, g, !collideWithGameLayers);
}

// Works from broad to narrow: first the layers that touch nothing, then the solid ones, then the
// exceptions between solid and ground layers. The exceptions must come last, since the earlier
// steps switch those same pairs off.
void PhysicsSetup::Setup() {
  InitLayerCollection();
  physics::Physics::SetSimulationMode(physics::SimulationMode::FixedUpdate);
  physics::Physics2D::SetSimulationMode(physics::SimulationMode::FixedUpdate);
  for (const char* name : {"Viewmodel", "IgnoreCollision", "AvatarEditor", "TransparentFX", "Ignore Raycast", "Water",
                           "UI", "WorldUI"}) {
    IgnoreAllLayers(engine::LayerMask::NameToLayer(name), true);
  }
  static constexpr const char* kSolid[] = {"Character", "LocalStencilMask", "StencilMask"};
  static constexpr const char* kGround[] = {"Default", "VisuallyHidden", "Water"};
  // After this the solid layers collide with the game layers but with no core layer, each other
  // included. The loop below gives them back the ground layers.
  for (const char* name : kSolid) IgnoreAllLayers(engine::LayerMask::NameToLayer(name), false);
  for (int pass = 0; pass < 2; ++pass) {  // 3D, then 2D
    for (const char* solid : kSolid) {
      // "Water" is in the first list as well, so it ignores everything until this step lets the
      // three solid layers collide with it again.
      for (const char* ground : kGround) {
        const int a = engine::LayerMask::NameToLayer(solid);
        const int b = engine::LayerMask::NameToLayer(ground);
        // These calls go straight to the physics classes, without the negative check in
        // IgnoreAllLayers, so a missing layer name is skipped here.
        if (a < 0 || b < 0) continue;
        if (pass == 0) physics::Physics::IgnoreLayerCollision(a, b, false);
        else physics::Physics2D::IgnoreLayerCollision(a, b, false);
      }
    }
  }
}

// The layer lists must be filled first, because CollideWithAllLayers walks them. Setup must come
// last: the loop before it also turns on pairs such as a game layer with "UI", which Setup turns
// off again.
void PhysicsSetup::ResetDefaults() {
  InitLayerCollection();
  // By position: default gravity, bounce threshold 2, depenetration velocity 10, sleep threshold
  // 0.005, contact offset 0.01, 6 solver and 1 velocity iterations, backface hits off, trigger
  // hits on, then the default time step.
  SetPhysicsSettings({std::nullopt, 2.0f, 10.0f, 0.005f, 0.01f, 6, 1, false, true, kDefaultFixedDeltaTime});
  SetPhysics2DSettings(std::nullopt, physics::Physics2DSettings{});
  for (int layer = GameLayerStartIndex; layer < kLayerCount; ++layer) CollideWithAllLayers(layer, true);
  Setup();
}

void PhysicsSetup::SetupFromGameConfig() {
  const GameConfig* config = AssetBridge::LoadGameConfigAtRuntime();
  if (config == nullptr) {
    ResetDefaults();
    return;
  }
  // Runs before the game's settings so that the matrix rows can override the fixed rules for game
  // layers. If a matrix is refused for its shape, these rules stay in force. ResetDefaults is not
  // called on this path, so settings the config does not reach keep their earlier values.
  Setup();
  config->DeserializeSettings();
}

}  // namespace corvend::content
