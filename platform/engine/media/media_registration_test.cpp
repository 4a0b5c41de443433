/*
 * Checks that media types can be reached by name through the object layer and that an engine start
 * performs the media set-up. The first test registers the types itself, then goes through name
 * lookup, a boxed property, a method call and the base-type chain. The second leaves registration
 * to the start-up hooks and uses the fog setting to see that the reset ran.
 */
#include "platform/engine/media/media_registration.h"

#include <gtest/gtest.h>

#include "platform/engine/media/animator.h"
#include "platform/engine/media/audio_clip.h"
#include "platform/engine/media/mesh.h"
#include "platform/engine/media/particle_system.h"
#include "platform/engine/scene_object.h"
#include "platform/object/containers.h"
#include "platform/object/member.h"
#include "platform/object/type.h"
#include "platform/object/value.h"

namespace corvend::engine {
namespace {

TEST(MediaRegistrationTest, TypesAreFoundByTheEngineNamesAndMembersWork) {
  RegisterMediaTypes();
  RegisterMediaTypes();  // a second call changes nothing
  for (const char* name : {"Corvend.Engine.Mesh", "Corvend.Engine.Material", "Corvend.Engine.Texture2D",
                           "Corvend.Engine.Camera", "Corvend.Engine.AudioSource", "Corvend.Engine.AudioClip",
                           "Corvend.Engine.Animator", "Corvend.Engine.ParticleSystem", "Corvend.Engine.Microphone",
                           "Corvend.Engine.SkinnedMeshRenderer", "Corvend.Engine.Rendering.VolumeProfile"})
    EXPECT_NE(object::FindType(name), nullptr) << name;

  // A mesh's vertices through the boxed setter and getter.
  const object::Type& meshType = object::TypeOf<Mesh>();
  EXPECT_TRUE(meshType.IsAssignableFrom(meshType));
  EXPECT_EQ(meshType.BaseType(), &object::TypeOf<EngineObject>());
  auto mesh = MakeRef<Mesh>("m");
  const object::Property* vertices = meshType.FindProperty("vertices");
  // ASSERT rather than EXPECT, because the next line dereferences the pointer and a failed lookup
  // must end the test here.
  ASSERT_NE(vertices, nullptr);
  vertices->SetValue(object::Value(mesh), object::Value(std::vector<Vector3>{{1, 2, 3}}));
  ASSERT_EQ(mesh->vertexCount(), 1);
  EXPECT_EQ(mesh->vertices()[0], Vector3(1, 2, 3));

  // GetData gives the filled array back.
  auto clip = AudioClip::Create("c", 4, 1, 8000, false);
  clip->SetData(std::vector<float>{0.5f, 0.25f, 0, 0}, 0);
  const auto getData = object::TypeOf<AudioClip>().GetMethods("GetData");
  // Exactly one overload is expected, so index 0 below can only be this method.
  ASSERT_EQ(getData.size(), 1u);
  // The buffer length sets how much is read: two samples from offset 0 of the four stored, so 0.5
  // and 0.25 come back.
  std::vector<object::Value> args = {object::Value(std::vector<float>(2)), object::Value(0)};
  EXPECT_EQ(object::ValueCast<std::vector<float>>(getData[0]->Invoke(object::Value(clip), args)),
            (std::vector<float>{0.5f, 0.25f}));

  // Particle modules are nested types reached through properties of the system.
  const object::Property* main = object::TypeOf<ParticleSystem>().FindProperty("main");
  ASSERT_NE(main, nullptr);
  // A nested type is looked up with a plus sign between the outer and inner names.
  EXPECT_NE(object::FindType("Corvend.Engine.ParticleSystem+MainModule"), nullptr);

  // Component subtypes keep their chain to Behaviour and Component.
  EXPECT_TRUE(object::TypeOf<Component>().IsAssignableFrom(object::TypeOf<Animator>()));
}

}  // namespace
}  // namespace corvend::engine

#include "platform/engine/engine.h"
#include "platform/engine/media/render_settings.h"
#include "platform/engine/startup_hooks.h"

namespace corvend::engine {
namespace {

TEST(MediaRegistrationTest, EngineStartRegistersAndResetsMediaState) {
  const auto names = StartupHooks::Names(StartupPhase::SubsystemRegistration);
  EXPECT_NE(std::find(names.begin(), names.end(), "Media.RegisterTypes"), names.end());
  // Fog is switched on first so that the reset has something to undo; reading false after the
  // start then shows that the hook ran.
  RenderSettings::SetFog(true);
  Engine::Initialize();
  EXPECT_FALSE(RenderSettings::fog());
  EXPECT_NE(object::FindType("Corvend.Engine.Animator"), nullptr);
}

}  // namespace
}  // namespace corvend::engine
