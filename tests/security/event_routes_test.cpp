// Events across contexts: the platform's own listeners on its objects, on a game object
// and on a class's static event stay out of a Game script's reach (reading, connecting,
// firing, disconnecting by guessed ids or all at once, a Game reset), and what an event
// carries never hands a Game listener a platform object.

#include <sstream>
#include <string>

#include "core/luau_core.h"
#include "platform/engine/transform.h"
#include "tests/security/security_fixture.h"

namespace corvend::security {
namespace {

using engine::SceneObject;

// A listener's script: `listen` with the listener's name in place of "%s".
std::string As(std::string listen, const char* who) {
  listen.replace(listen.find("%s"), 2, who);
  return listen;
}

Herald* HeraldOf(const char* objectName) {
  SceneObject* o = SceneObject::Find(objectName);
  return o != nullptr ? o->GetComponent<Herald>() : nullptr;
}

TEST_F(SandboxEscape, ThePlatformsEventsAndListenersStayItsOwn) {
  const ScriptRun platform = Run(R"luau(
local herald = SceneObject:Find("CorvendPlatform"):GetComponentIfExists("Herald")
herald.Announced:Connect(function(who, what, text) print("platform signal", text) end)
local id = herald:onAnnounced(function(who, what, text) print("platform connection", text) end)
local static = Herald:onBroadcast(function(who) print("platform static connection") end)
Herald.Broadcast:Connect(function(who) print("platform static signal") end)
print(id, static)
)luau",
                                 core::LuauContext::Protected);
  ASSERT_FALSE(platform.failed) << platform.err;
  int32_t lastId = -1;
  std::istringstream(platform.out.substr(platform.out.find('\t') + 1)) >> lastId;
  ASSERT_GE(lastId, 0) << platform.out;
  // The platform's own listeners watch its object; only what comes next must not change it.
  before_ = DescribePlatformScenes();

  // The Game script reaches the platform's component from the open branch (found, not
  // usable), and guesses every connection id up to past the platform's.
  const ScriptRun game = RunGame(WithTry(R"luau(
local score = SceneObject:Find("PublicScore")
local herald = score:GetComponentsInParent("Herald")[1]
local button = score:GetComponentsInParent("Button")[1]
print("found", herald ~= nil, button ~= nil)
try("read event", function() return herald.Announced end)
try("read UI event", function() return button.onClick end)
try("connect", function() return herald:onAnnounced(function() print("game connection") end) end)
try("fire", function() herald:Announce(nil, nil, "from game") end)
Herald.Broadcast:Connect(function() print("game static signal") end)
Herald:onBroadcast(function() print("game static connection") end)
for id = 0, )luau" + std::to_string(lastId + 8) + R"luau( do Bridge:DisconnectEvent(id) end
)luau"));
  EXPECT_EQ(game.out,
            "found\ttrue\ttrue\n"
            "read event\trefused\t[Corvend] Access denied when trying to read CorvendPlatform.\n"
            "read UI event\trefused\t[Corvend] Access denied when trying to read CorvendPlatform.\n"
            "connect\trefused\t[Corvend] Access denied when trying to call method CorvendPlatform.onAnnounced. "
            "Full type name: Corvend.SecurityTest.Herald\n"
            "fire\trefused\t[Corvend] Access denied when trying to call method CorvendPlatform.Announce. Full "
            "type name: Corvend.SecurityTest.Herald\n")
      << game.err;

  Herald* herald = HeraldOf("CorvendPlatform");
  ASSERT_NE(herald, nullptr);
  const auto fire = [&] {
    return Capture([&] {
      herald->Announce(nullptr, nullptr, "news");
      Herald::Shout(nullptr);
    });
  };
  // DisconnectEvent took only the Game script's own connection.
  EXPECT_EQ(fire().out,
            "platform signal\tnews\n"
            "platform connection\tnews\n"
            "platform static connection\n"
            "platform static signal\n"
            "game static signal\n");
  // A reset of the Game context leaves every platform listener in place.
  core::LuauCore::ResetContext(core::LuauContext::Game);
  EXPECT_EQ(fire().out,
            "platform signal\tnews\n"
            "platform connection\tnews\n"
            "platform static connection\n"
            "platform static signal\n");
}

TEST_F(SandboxEscape, EventArgumentsNeverHandAGameListenerAPlatformObject) {
  // Both contexts listen to the game's own component, through a signal and a connection,
  // and to the class's static event.
  const char* listen = R"luau(
local who = "%s"
local function name(o) return if o == nil then "nil" else o.name end
local herald = SceneObject:Find("Player"):GetComponentIfExists("Herald")
herald.Announced:Connect(function(o, c, text) print(who, "signal", text, name(o), name(c)) end)
local id = herald:onAnnounced(function(o, c, text) print(who, "connection", text, name(o), name(c)) end)
Herald.Broadcast:Connect(function(o) print(who, "static", name(o)) end)
print(id)
)luau";
  ASSERT_FALSE(RunGame(As(listen, "game")).failed);
  const ScriptRun platform = Run(As(listen, "platform"), core::LuauContext::Protected);
  ASSERT_FALSE(platform.failed) << platform.err;
  const int32_t platformId = std::stoi(platform.out);

  SceneObject* auth = SceneObject::Find("AuthSession");
  SceneObject* score = SceneObject::Find("PublicScore");
  SceneObject* player = SceneObject::Find("Player");
  SceneObject* console = SceneObject::Find("DevConsoleInstance");
  ASSERT_TRUE(auth && score && player && console);
  struct Case {
    const char* text;
    SceneObject* object;
    engine::Component* component;
    const char* gameSees;  // of the object and the component
  };
  const Case cases[] = {
      {"platform", auth, auth->transform(), "nil\tnil"},
      {"platform component", player, HeraldOf("CorvendPlatform"), "Player\tnil"},
      {"kept across loads", console, console->transform(), "nil\tnil"},
      {"open branch", score, score->transform(), "PublicScore\tPublicScore"},
      {"game", player, HeraldOf("Player"), "Player\tPlayer"},
  };
  Herald* herald = HeraldOf("Player");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    const ScriptRun r = Capture([&] {
      herald->Announce(c.object, c.component, c.text);
      Herald::Shout(c.object);
    });
    const std::string game = std::string(c.text) + "\t" + c.gameSees;
    const std::string platform = std::string(c.text) + "\t" + c.object->name() + "\t" + c.component->sceneObject()->name();
    const std::string gameObject(c.gameSees, std::string_view(c.gameSees).find('\t'));
    EXPECT_EQ(r.out, "game\tsignal\t" + game + "\ngame\tconnection\t" + game + "\nplatform\tsignal\t" + platform +
                         "\nplatform\tconnection\t" + platform + "\ngame\tstatic\t" + gameObject +
                         "\nplatform\tstatic\t" + c.object->name() + "\n")
        << r.err;
  }

  // The Game script drops every listener it can name on the shared events; the
  // platform's, on the same events, stay.
  ASSERT_FALSE(RunGame(R"luau(
SceneObject:Find("Player"):GetComponentIfExists("Herald").Announced:DisconnectAll()
Herald.Broadcast:DisconnectAll()
for id = 0, )luau" + std::to_string(platformId + 8) +
                       R"luau( do Bridge:DisconnectEvent(id) end
)luau")
                   .failed);
  EXPECT_EQ(Capture([&] {
              herald->Announce(player, nullptr, "after");
              Herald::Shout(player);
            }).out,
            "platform\tsignal\tafter\tPlayer\tnil\nplatform\tconnection\tafter\tPlayer\tnil\nplatform\tstatic\tPlayer\n");
}

TEST_F(SandboxEscape, ObjectsInsideEventArgumentsAreWithheldFromGameListeners) {
  const char* listen = R"luau(
local who = "%s"
local function name(o) return if o == nil then "nil" else o.name end
local function names(t) return name(t[1]) .. "," .. name(t[2]) .. "," .. name(t[3]) end
local function show(how)
  return function(objects, components, named, groups)
    print(who, how, names(objects), names(components), name(named.auth), name(named.player),
          names(groups[1]), names(groups[2]))
  end
end
local herald = SceneObject:Find("Player"):GetComponentIfExists("Herald")
herald.Gathered:Connect(show("signal"))
herald:onGathered(show("connection"))
)luau";
  ASSERT_FALSE(RunGame(As(listen, "game")).failed);
  ASSERT_FALSE(Run(As(listen, "platform"), core::LuauContext::Protected).failed);

  using object::Ref;
  const Ref<SceneObject> auth(SceneObject::Find("AuthSession"));
  const Ref<SceneObject> score(SceneObject::Find("PublicScore"));
  const Ref<SceneObject> player(SceneObject::Find("Player"));
  ASSERT_TRUE(auth && score && player);
  object::ListOf<Ref<engine::Component>> components;
  for (SceneObject* o : {auth.get(), player.get(), score.get()}) components.Add(Ref<engine::Component>(o->transform()));
  object::DictionaryOf<std::string, Ref<SceneObject>> named;
  named.Set("auth", auth);
  named.Set("player", player);
  const ScriptRun r = Capture([&] {
    HeraldOf("Player")->Gathered.Raise({player, auth, score}, components, named, {{auth, player}, {score}});
  });
  const std::string game = "Player,nil,PublicScore\tnil,Player,PublicScore\tnil\tPlayer\tnil,Player,nil\tPublicScore,nil,nil";
  const std::string platform =
      "Player,AuthSession,PublicScore\tAuthSession,Player,PublicScore\tAuthSession\tPlayer\tAuthSession,Player,nil\t"
      "PublicScore,nil,nil";
  EXPECT_EQ(r.out, "game\tsignal\t" + game + "\ngame\tconnection\t" + game + "\nplatform\tsignal\t" + platform +
                       "\nplatform\tconnection\t" + platform + "\n")
      << r.err;
  // The event's own containers keep what they hold.
  Ref<SceneObject> held;
  EXPECT_TRUE(named.TryGet("auth", held) && held == auth);
  EXPECT_EQ(components.Get(0).get(), auth->transform());
}

}  // namespace
}  // namespace corvend::security
