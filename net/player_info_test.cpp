#include "net/player_info.h"

#include <gtest/gtest.h>

#include "platform/engine/detail/engine_test_support.h"
#include "platform/engine/media/audio_source.h"
#include "platform/engine/scene_object.h"
#include "platform/engine/transform.h"
#include "platform/netfw/network_manager.h"

namespace corvend::net {
namespace {

using Bytes = std::vector<std::uint8_t>;

class PlayerInfoTest : public engine::testing::EngineTest {
 protected:
  void SetUp() override {
    EngineTest::SetUp();
    RegisterPlayerTypes();
  }
  PlayerInfo* NewPlayer(const std::string& name) {
    object::Ref<engine::SceneObject> o = engine::SceneObject::Create(name);
    return o->AddComponent<PlayerInfo>();
  }
  static Bytes Sync(PlayerInfo& p, bool initial) {
    netfw::NetworkWriter w;
    p.OnSerialize(w, initial);
    return Bytes(w.data().begin(), w.data().end());
  }
};

TEST_F(PlayerInfoTest, ChangesTravelAsTheirMaskAndOnlyTheChangedFields) {
  PlayerInfo* p = NewPlayer("p");
  p->Init(7, "u", "ann", "img", "", "{}");
  EXPECT_EQ(p->sceneObject()->name(), "Player_ann");
  EXPECT_EQ(p->syncVarDirtyBits(), PlayerInfo::kUserIdBit | PlayerInfo::kUsernameBit | PlayerInfo::kConnectionIdBit |
                                PlayerInfo::kProfileImageIdBit);  // the empty role did not change
  // Full state: the five fields in order.
  EXPECT_EQ(Sync(*p, true), (Bytes{2, 0, 'u', 4, 0, 'a', 'n', 'n', 7, 0, 0, 0, 4, 0, 'i', 'm', 'g', 1, 0}));
  p->ClearAllDirtyBits();

  // An equal value marks nothing and sends only the empty mask.
  p->SetUsername("ann");
  p->SetConnectionId(7);
  EXPECT_EQ(p->syncVarDirtyBits(), 0u);
  EXPECT_EQ(Sync(*p, false), (Bytes{0, 0, 0, 0, 0, 0, 0, 0}));

  // The role alone: mask 16 and one string.
  p->SetOrgRoleName("Owner");
  EXPECT_EQ(Sync(*p, false), (Bytes{16, 0, 0, 0, 0, 0, 0, 0, 6, 0, 'O', 'w', 'n', 'e', 'r'}));

  // A client applies exactly what was sent.
  PlayerInfo* mirror = NewPlayer("mirror");
  const Bytes full = Sync(*p, true);
  netfw::NetworkReader fr(full);
  mirror->OnDeserialize(fr, true);
  EXPECT_EQ(mirror->username(), "ann");
  EXPECT_EQ(mirror->connectionId(), 7);
  mirror->SetOrgRoleName("");
  mirror->ClearAllDirtyBits();
  const Bytes change = Sync(*p, false);
  netfw::NetworkReader cr(change);
  mirror->OnDeserialize(cr, false);
  EXPECT_EQ(cr.remaining(), 0u);
  EXPECT_EQ(mirror->orgRoleName(), "Owner");
  EXPECT_EQ(mirror->userId(), "u");
  EXPECT_EQ(mirror->syncVarDirtyBits(), 0u);
}

TEST_F(PlayerInfoTest, OrganisationRoleAndVoiceSource) {
  PlayerInfo* p = NewPlayer("p");
  EXPECT_FALSE(p->IsInGameOrg());
  p->Init(3, "u", "bo", "", "", "");
  EXPECT_FALSE(p->IsInGameOrg());
  p->SetOrgRoleName("Admin");
  EXPECT_TRUE(p->IsInGameOrg());
  // One audio source on a child, kept however often it is asked for.
  engine::AudioSource* source = p->voiceChatAudioSource();
  ASSERT_NE(source, nullptr);
  EXPECT_EQ(source->sceneObject()->name(), "bo_VoiceChatAudioSource");
  EXPECT_EQ(source->transform()->parent(), p->transform());
  p->InitVoiceChat();
  p->Init(3, "u", "bo", "", "Admin", "");
  EXPECT_EQ(p->voiceChatAudioSource(), source);
  EXPECT_EQ(p->transform()->childCount(), 1);
}

TEST_F(PlayerInfoTest, TheListKeepsRecordsUserDataAndBots) {
  PlayerManagerBridge* list = PlayerManagerBridge::Instance();
  ASSERT_NE(list, nullptr);
  // The bots' template (a live object here, so its own record starts and is dropped).
  auto prefab = engine::SceneObject::Create("template");
  prefab->AddComponent<PlayerInfo>();
  list->playerPrefab = prefab;
  clock.Step(1, 1.0 / 60);
  list->players.clear();
  EXPECT_EQ(list->PlayersCommandLines(), (std::vector<std::string>{"Players (0):"}));

  // Records join the list when they start, once.
  PlayerInfo* a = NewPlayer("a");
  a->Init(1048576, "ua", "ann", "", "Owner", "");
  clock.Step(1, 1.0 / 60);
  list->AddPlayer(a);
  ASSERT_EQ(list->players.size(), 1u);
  EXPECT_EQ(list->GetPlayerInfoByConnectionId(1048576), a);
  EXPECT_EQ(list->GetPlayerInfoByConnectionId(5), nullptr);
  EXPECT_EQ(list->PlayersCommandLines(),
            (std::vector<std::string>{"Players (1):", "  1. ann - connectionId: 1048576, userId: ua, orgRole: Owner"}));
  auto dtos = list->GetPlayers();
  ASSERT_EQ(dtos.size(), 1u);
  EXPECT_EQ(dtos[0]->username, "ann");
  EXPECT_EQ(dtos[0]->gameObject.get(), a->sceneObject());

  // Bots count from 1 and raise the join events in order.
  std::vector<std::string> events;
  list->OnPlayerAdded.Add([&](object::Value v) { events.push_back("added " + v.GetRef<PlayerInfoDto>()->username); });
  list->playerChanged.Add([&](PlayerInfoDto* d, object::Value entered) {
    events.push_back("changed " + d->username + (entered.Get<bool>() ? " true" : " false"));
  });
  list->playerRemoved.Add([&](PlayerInfoDto* d) { events.push_back("removed " + d->username); });
  EXPECT_EQ(list->PeekBotId(), 1);
  EXPECT_EQ(list->AddBotPlayer("bot1", "b1", ""), 1);
  EXPECT_EQ(list->AddBotPlayer("bot2", "b2", ""), 2);
  clock.Step(1, 1.0 / 60);
  ASSERT_EQ(list->players.size(), 3u);  // the bots joined as their records started
  EXPECT_EQ(list->GetPlayerInfoByConnectionId(2)->username(), "bot2");
  EXPECT_EQ(list->GetPlayerInfoByConnectionId(2)->orgRoleName(), "");

  // A leave: removed, then changed with false.
  list->HandlePlayerLeave(a);
  EXPECT_EQ(list->players.size(), 2u);
  EXPECT_EQ(events, (std::vector<std::string>{"added bot1", "changed bot1 true", "added bot2", "changed bot2 true",
                                              "removed ann", "changed ann false"}));

  // User data lives until its connection goes; a connection without any changes nothing.
  auto data = object::MakeRef<UserData>();
  data->username = "ann";
  list->AddUserData(1048576, data.get());
  EXPECT_EQ(list->GetUserDataFromClientId(1048576), data.get());
  list->NetworkServer_OnDisconnected(1048577);
  EXPECT_EQ(list->GetUserDataFromClientId(1048576), data.get());
  list->NetworkServer_OnDisconnected(1048576);
  EXPECT_EQ(list->GetUserDataFromClientId(1048576), nullptr);
  auto valid = list->ValidateAgonesReservation("anyone");
  ASSERT_TRUE(valid->IsCompleted());
  EXPECT_TRUE(valid->Result());
}

TEST_F(PlayerInfoTest, LookupsAnswerTheRecordOrNullOnceNothingCanBringIt) {
  PlayerManagerBridge* list = PlayerManagerBridge::Instance();
  ASSERT_NE(list, nullptr);
  clock.Step(1, 1.0 / 60);
  PlayerInfo* a = NewPlayer("a");
  a->Init(5, "ua", "ann", "", "", "");
  list->AddPlayer(a);
  auto found = list->GetPlayerInfoFromConnectionIdAsync(5);
  ASSERT_TRUE(found->IsCompleted());
  EXPECT_EQ(found->Result().get(), a);
  // No server, no client: nothing can bring id 6, so the wait ends on the next frame.
  auto missing = list->GetPlayerInfoFromConnectionIdAsync(6);
  EXPECT_FALSE(missing->IsCompleted());
  clock.Step(2, 1.0 / 60);
  ASSERT_TRUE(missing->IsCompleted());
  EXPECT_EQ(missing->Result().get(), nullptr);
  // A list that goes answers its waiting lookups with null.
  object::Ref<netfw::NetworkManager> manager = object::MakeRef<netfw::NetworkManager>();
  auto pending = list->GetPlayerInfoFromConnectionIdAsync(7);
  engine::EngineObject::DestroyImmediate(list->sceneObject());
  ASSERT_TRUE(pending->IsCompleted());
  EXPECT_EQ(pending->Result().get(), nullptr);
}

}  // namespace
}  // namespace corvend::net
