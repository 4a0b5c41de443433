#include "platform/agones/game_server.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace corvend::agones {
namespace {

TEST(GameServerRecord, ReadsBothNameFormsAndInt64AsText) {
  const char* snake = R"({"object_meta":{"name":"gs-1","namespace":"default","generation":"7",
    "creation_timestamp":"1700000000","annotations":{"GameId":"g1","JWT":"t"},"labels":{"agones.dev/sdk-x":"y"}},
    "spec":{"health":{"disabled":false,"period_seconds":5,"failure_threshold":"3"}},
    "status":{"state":"Allocated","address":"10.0.0.1","ports":[{"name":"default","port":7654}],
    "players":{"count":"2","capacity":"10","ids":["a","b"]},"counters":{"rooms":{"count":"1","capacity":"4"}},
    "lists":{"players":{"capacity":"100","values":["u1","u2"]},"reservations":{}},"unknown":{"a":1}}})";
  const char* camel = R"({"objectMeta":{"name":"gs-1","namespace":"default","generation":7,
    "creationTimestamp":1700000000,"annotations":{"GameId":"g1","JWT":"t"},"labels":{"agones.dev/sdk-x":"y"}},
    "spec":{"health":{"periodSeconds":5,"failureThreshold":3}},
    "status":{"state":"Allocated","address":"10.0.0.1","ports":[{"name":"default","port":"7654"}],
    "players":{"count":2,"capacity":10,"ids":["a","b"]},"counters":{"rooms":{"count":1,"capacity":4}},
    "lists":{"players":{"capacity":100,"values":["u1","u2"]},"reservations":null}}})";
  for (const char* text : {snake, camel}) {
    SCOPED_TRACE(text);
    GameServer gs = ParseGameServer(text);
    EXPECT_EQ(gs.objectMeta.name, "gs-1");
    EXPECT_EQ(gs.objectMeta.generation, 7);
    EXPECT_EQ(gs.objectMeta.creationTimestamp, 1700000000);
    EXPECT_EQ(gs.objectMeta.annotations.at("GameId"), "g1");
    EXPECT_EQ(gs.objectMeta.labels.at("agones.dev/sdk-x"), "y");
    EXPECT_EQ(gs.spec.health.periodSeconds, 5);
    EXPECT_EQ(gs.spec.health.failureThreshold, 3);
    EXPECT_EQ(gs.status.state, "Allocated");
    ASSERT_EQ(gs.status.ports.size(), 1u);
    EXPECT_EQ(gs.status.ports[0].port, 7654);
    EXPECT_EQ(gs.status.players.ids, (std::vector<std::string>{"a", "b"}));
    EXPECT_EQ(gs.status.counters.at("rooms").capacity, 4);
    EXPECT_EQ(gs.status.lists.at("players").values, (std::vector<std::string>{"u1", "u2"}));
    EXPECT_EQ(gs.status.lists.at("players").capacity, 100);
  }
}

TEST(GameServerRecord, MissingFieldsDefault) {
  GameServer gs = ParseGameServer("{}");
  EXPECT_TRUE(gs.objectMeta.annotations.empty());
  EXPECT_EQ(gs.objectMeta.generation, 0);
  EXPECT_EQ(gs.status.state, "");
  GameServer nulls = ParseGameServer(R"({"object_meta":null,"status":{"state":null,"lists":null}})");
  EXPECT_TRUE(nulls.status.lists.empty());
}

TEST(GameServerRecord, WrongTypesAreRefusedNamingTheField) {
  struct Case {
    const char* json;
    const char* field;
  } cases[] = {
      {R"({"object_meta":{"annotations":{"GameId":5}}})", "objectMeta.annotations.GameId"},
      {R"({"object_meta":{"labels":[]}})", "objectMeta.labels"},
      {R"({"object_meta":{"generation":"7x"}})", "objectMeta.generation"},
      {R"({"object_meta":{"generation":true}})", "objectMeta.generation"},
      {R"({"object_meta":{"generation":"99999999999999999999"}})", "objectMeta.generation"},
      {R"({"object_meta":"x"})", "objectMeta"},
      {R"({"spec":{"health":{"disabled":"no"}}})", "spec.health.disabled"},
      {R"({"spec":{"health":{"period_seconds":4294967296}}})", "spec.health.periodSeconds"},
      {R"({"status":{"ports":[{"port":"http"}]}})", "status.ports[0].port"},
      {R"({"status":{"lists":{"players":{"values":["a",1]}}}})", "status.lists.players.values[1]"},
      {R"({"status":{"state":1}})", "status.state"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.json);
    try {
      ParseGameServer(c.json);
      ADD_FAILURE() << "accepted";
    } catch (const RecordError& e) {
      EXPECT_NE(std::string(e.what()).find(std::string("'") + c.field + "'"), std::string::npos) << e.what();
    }
  }
  for (const char* bad : {"", "[]", "\"x\"", "{", "nul"}) EXPECT_THROW(ParseGameServer(bad), RecordError) << bad;
}

TEST(GameServerRecord, ListsAndWatchLines) {
  List list = ParseList(R"({"name":"players","capacity":"3","values":["a"]})");
  EXPECT_EQ(list.name, "players");
  EXPECT_EQ(list.capacity, 3);
  EXPECT_EQ(list.values, std::vector<std::string>{"a"});

  GameServer gs;
  std::string error;
  EXPECT_TRUE(ParseWatchLine(R"({"result":{"object_meta":{"name":"w"}}})", gs, error));
  EXPECT_EQ(gs.objectMeta.name, "w");
  EXPECT_FALSE(ParseWatchLine(R"({"error":{"code":14,"message":"gone"}})", gs, error));
  EXPECT_EQ(error, "gone");
  EXPECT_THROW(ParseWatchLine(R"({"other":1})", gs, error), RecordError);
  try {
    ParseWatchLine(R"({"result":{"object_meta":{"labels":{"a":[]}}}})", gs, error);
    ADD_FAILURE();
  } catch (const RecordError& e) {
    EXPECT_NE(std::string(e.what()).find("result.objectMeta.labels.a"), std::string::npos) << e.what();
  }
}

TEST(StreamSplitter, LinesWhateverTheChunking) {
  const std::string stream = "{\"a\":1}\n\r\n{\"b\":2}\r\n\n{\"c\":3}\n{\"partial";
  for (std::size_t step : {1u, 2u, 3u, 7u, 100u}) {
    StreamSplitter s;
    std::vector<std::string> lines;
    for (std::size_t i = 0; i < stream.size(); i += step)
      s.Feed(std::string_view(stream).substr(i, step), [&](std::string_view l) { lines.emplace_back(l); });
    EXPECT_EQ(lines, (std::vector<std::string>{"{\"a\":1}", "{\"b\":2}", "{\"c\":3}"})) << step;
    EXPECT_EQ(s.buffered(), 9u);
    s.Reset();
    EXPECT_EQ(s.buffered(), 0u);
  }
}

TEST(StreamSplitter, DropsOverlongLinesWholeAndGoesOn) {
  StreamSplitter s(8);
  std::vector<std::string> lines;
  int overlong = 0;
  auto line = [&](std::string_view l) { lines.emplace_back(l); };
  auto over = [&] { ++overlong; };
  s.Feed("short\n0123456", line, over);
  s.Feed("789abcdef", line, over);  // past the limit mid-line
  s.Feed("more tail\nok\n", line, over);
  s.Feed("waytoolongline\nfine\n", line, over);
  EXPECT_EQ(lines, (std::vector<std::string>{"short", "ok", "fine"}));
  EXPECT_EQ(overlong, 2);
  EXPECT_LE(s.buffered(), 8u);
}

}  // namespace
}  // namespace corvend::agones
