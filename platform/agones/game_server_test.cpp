/*
 * Pins how game-server records, list answers and watch lines are read from JSON, and how a byte
 * stream is cut into lines. The record tests go from text through ParseGameServer, ParseList or
 * ParseWatchLine to typed fields, and treat the text of RecordError as part of the contract, since
 * it must name the field at fault. One test puts thousands of damaged texts to both this reader
 * and nlohmann::json and demands the same verdict. The splitter tests feed chunks to a
 * StreamSplitter and check the lines called back and the bytes still buffered. The tests share no
 * state and can run in any order.
 */
#include "platform/agones/game_server.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <cstdint>
#include <limits>
#include <map>
#include <string>
#include <vector>

namespace corvend::agones {
namespace {

// The two texts swap number forms: generation is "7" in the first and 7 in the second, while port
// is 7654 and then "7654". The second also leaves disabled out and gives one list as null, and the
// first carries an unknown block; none of this may cause a refusal.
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
    // Both passes run the same checks, so the trace is what tells which spelling failed.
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
    // ASSERT rather than EXPECT: going on with no ports would index an empty vector below.
    ASSERT_EQ(gs.status.ports.size(), 1u);
    EXPECT_EQ(gs.status.ports[0].port, 7654);
    EXPECT_EQ(gs.status.players.ids, (std::vector<std::string>{"a", "b"}));
    EXPECT_EQ(gs.status.counters.at("rooms").capacity, 4);
    EXPECT_EQ(gs.status.lists.at("players").values, (std::vector<std::string>{"u1", "u2"}));
    EXPECT_EQ(gs.status.lists.at("players").capacity, 100);
  }
}

// No field is required, so an empty object is a whole record. An explicit null reads like an
// absent field, tried here on an object, a string and a map.
TEST(GameServerRecord, MissingFieldsDefault) {
  GameServer gs = ParseGameServer("{}");
  EXPECT_TRUE(gs.objectMeta.annotations.empty());
  EXPECT_EQ(gs.objectMeta.generation, 0);
  EXPECT_EQ(gs.status.state, "");
  GameServer nulls = ParseGameServer(R"({"object_meta":null,"status":{"state":null,"lists":null}})");
  EXPECT_TRUE(nulls.status.lists.empty());
}

// Paths are reported in camelCase even though the input is snake_case, with map keys after a dot
// and array positions in brackets counted from 0. The period 4294967296 is 2^32, which must be
// refused and not wrapped to 0 in 32 bits. The 20-digit generation does the same for text that is
// past int64.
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
      // Reached only when the parser returned without throwing.
      ADD_FAILURE() << "accepted";
    } catch (const RecordError& e) {
      // The quotes are part of the search, so 'objectMeta' is not satisfied by a message about
      // 'objectMeta.labels'.
      EXPECT_NE(std::string(e.what()).find(std::string("'") + c.field + "'"), std::string::npos) << e.what();
    }
  }
  // "[]" and a bare string are well-formed JSON but not objects; the others are not JSON at all.
  // All must end in RecordError, not in some other exception.
  for (const char* bad : {"", "[]", "\"x\"", "{", "nul"}) EXPECT_THROW(ParseGameServer(bad), RecordError) << bad;
}

// ParseWatchLine has three outcomes: true with the record filled for "result", false with the text
// filled for "error", and a throw when the line has neither.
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
  // The path starts at the root of the line, so a field inside the envelope is reported with
  // "result." in front.
  try {
    ParseWatchLine(R"({"result":{"object_meta":{"labels":{"a":[]}}}})", gs, error);
    ADD_FAILURE();
  } catch (const RecordError& e) {
    EXPECT_NE(std::string(e.what()).find("result.objectMeta.labels.a"), std::string::npos) << e.what();
  }
}

// The record reader has its own JSON reader: it must accept exactly the JSON texts a
// conforming parser accepts. Every one-byte change of a record is put to both.
TEST(GameServerRecord, AcceptsExactlyWhatAConformingParserAccepts) {
  // Only the exact text "not JSON" counts as a syntax refusal. Many damaged texts stay valid JSON
  // but put a wrong type in a field; those throw too, and must be counted as accepted syntax.
  auto notJson = [](const std::string& text) {
    try {
      ParseGameServer(text);
      return false;
    } catch (const RecordError& e) {
      return std::string(e.what()) == "not JSON";
    }
  };
  // Holds one of each thing the syntax has to get right, such as escapes, a surrogate pair, -0, a
  // fraction with an exponent, literals and empty containers, so that single-byte damage reaches
  // all of them.
  const std::string seed =
      R"({"object_meta":{"name":"gs-1","generation":"7","annotations":{"k\u00e9":"v\n","x":"\ud83d\ude00"}},)"
      R"("status":{"ports":[{"name":"default","port":7654}],"lists":{"players":{"capacity":-0,"values":["a","b"]}}},)"
      R"("other":[1.5e3,-2,0.25,true,false,null,{},[]]})";
  ASSERT_FALSE(notJson(seed));
  // Structural characters, parts of numbers and escapes, a control byte and DEL, then three bytes
  // that break UTF-8 in different ways: a lone continuation byte, a lead byte without its
  // follower, and 0xFF, which UTF-8 does not use.
  const std::string replacements = std::string("\"\\{}[],:0-e.+ u/\x01\x7f") + "\x80\xc3\xff";
  std::vector<std::string> texts;
  // Each position gives 22 texts: one with the byte removed and 21 with it replaced.
  for (std::size_t i = 0; i < seed.size(); ++i) {
    texts.push_back(seed.substr(0, i) + seed.substr(i + 1));
    for (char c : replacements) texts.push_back(seed.substr(0, i) + c + seed.substr(i + 1));
  }
  // Cases that one changed byte does not reach: whole and cut byte-order marks, lone surrogates,
  // overlong UTF-8 such as C0 80, an encoded surrogate (ED A0 80), a code point past U+10FFFF (F4
  // 90 80 80), and exponents too large or too small for a double.
  for (const char* t : {
           "", " ", "{}", " {} ", "{} x", "\xef\xbb\xbf{}", "\xef\xbb{}", "\xef{}", "{}\xef\xbb\xbf",
           R"({"a":"\ud800"})", R"({"a":"\udc00"})", R"({"a":"\ud800\u0041"})", R"({"a":"\ud800\udbff"})",
           R"({"a":"\u00"})", R"({"a":"\x"})", R"({"a":"\u0000"})", "{\"a\":\"\xc0\x80\"}",
           "{\"a\":\"\xe0\x80\x80\"}", "{\"a\":\"\xed\xa0\x80\"}", "{\"a\":\"\xf4\x90\x80\x80\"}",
           "{\"a\":\"\xf0\x9f\x98\x80\"}", "{\"a\":\"\xe2\x82\"}", "{\"a\":\"\xf5\x80\x80\x80\"}",
           "{\"a\":\"tab\there\"}", R"({"a":1e5})", R"({"a":01})", R"({"a":1.})", R"({"a":.5})",
           R"({"a":-})", R"({"a":1e+})", R"({"a":+1})", R"({"a":18446744073709551616})", R"({"a":-0.0e-0})",
           R"({"a":tru})", R"({"a":nulll})", R"({"a":[1,]})", R"({"a":1,})", R"({,})", R"({"a"})",
           R"({"a":1 "b":2})", R"([{}])", "{\"a\":1}\n", R"({"a":1e400})", R"({"a":-1e400})",
           R"({"a":1e-400})", R"({"a":123456789012345678901234567890})",
       })
    texts.emplace_back(t);
  texts.push_back("{\"a\":1" + std::string(400, '0') + "}");  // past a double: refused
  // A NUL byte after the value ends the text for a conforming parser; elsewhere it is an error.
  for (const std::string& t : {std::string("{}\0junk", 7), std::string("{} \0", 4), std::string("\0{}", 3),
                               std::string("{\"a\":1\0}", 8), std::string("{\"a\0\":1}", 8)})
    texts.push_back(t);
  // PrintToString escapes the control and broken UTF-8 bytes, which would garble the failure
  // message.
  for (const std::string& text : texts)
    EXPECT_EQ(notJson(text), !nlohmann::json::accept(text)) << testing::PrintToString(text);
}

// What a map of the generic document would have held: a repeated key by its last value, a
// camelCase name before its snake_case one even when null, refusals in key order.
TEST(GameServerRecord, RepeatedKeysNamesEscapesAndNumbers) {
  EXPECT_EQ(ParseGameServer(R"({"status":{"state":"A","state":"B"}})").status.state, "B");
  // A value that is later replaced is not judged: the 1 alone would be refused as a state.
  EXPECT_EQ(ParseGameServer(R"({"status":{"state":1,"state":"B"}})").status.state, "B");
  // The second status replaces the first whole and is not merged into it, so the address is gone.
  GameServer replaced = ParseGameServer(R"({"status":{"state":"A","address":"x"},"status":{"state":"B"}})");
  EXPECT_EQ(replaced.status.address, "");
  EXPECT_EQ(ParseGameServer(R"({"object_meta":{"name":"s"},"objectMeta":null})").objectMeta.name, "");
  EXPECT_EQ(ParseGameServer(R"({"objectMeta":{"name":"c"},"object_meta":{"name":"s"}})").objectMeta.name, "c");
  EXPECT_EQ(ParseGameServer(R"({"object_meta":{"resource_version":"9","resourceVersion":"3"}})")
                .objectMeta.resourceVersion,
            "3");
  GameServer annotations = ParseGameServer(R"({"object_meta":{"annotations":{"b":"1","a":5,"a":"2","b":"3"}}})");
  EXPECT_EQ(annotations.objectMeta.annotations, (std::map<std::string, std::string>{{"a", "2"}, {"b", "3"}}));
  // "d" is the first bad value in the text, but "b" is the first in key order, and that is the one
  // to be named.
  try {
    ParseGameServer(R"({"object_meta":{"annotations":{"d":1,"c":"x","b":[],"a":"y"}}})");
    ADD_FAILURE();
  } catch (const RecordError& e) {
    EXPECT_NE(std::string(e.what()).find("'objectMeta.annotations.b'"), std::string::npos) << e.what();
  }
  // The later "p" starts afresh, so capacity falls back from 5 to 0. A null counter still makes an
  // entry; without one, at("c") would throw.
  GameServer lists = ParseGameServer(
      R"({"status":{"lists":{"p":{"capacity":"5","values":["x"]},"p":{"values":["y"]}},"counters":{"c":null}}})");
  EXPECT_EQ(lists.status.lists.at("p").capacity, 0);
  EXPECT_EQ(lists.status.lists.at("p").values, std::vector<std::string>{"y"});
  EXPECT_EQ(lists.status.counters.at("c").count, 0);

  GameServer escaped = ParseGameServer(R"({"object_meta":{"na\u006de":"\u00e9\ud83d\ude00\/\"\\","uid":"a\u0000b"}})");
  EXPECT_EQ(escaped.objectMeta.name, "\xc3\xa9\xf0\x9f\x98\x80/\"\\");
  EXPECT_EQ(escaped.objectMeta.uid, std::string("a\0b", 3));

  EXPECT_EQ(ParseGameServer(R"({"object_meta":{"generation":-0}})").objectMeta.generation, 0);
  EXPECT_EQ(ParseGameServer(R"({"object_meta":{"generation":9223372036854775807}})").objectMeta.generation,
            9223372036854775807);
  EXPECT_EQ(ParseGameServer(R"({"object_meta":{"generation":-9223372036854775808}})").objectMeta.generation,
            std::numeric_limits<std::int64_t>::min());
  // One past the int64 maximum still fits 64 unsigned bits and is called out of range. One below
  // the minimum and 2^64 fit neither form and get the same text as 1.0, which is refused although
  // its value is whole.
  struct Refusal {
    const char* json;
    const char* message;
  } refusals[] = {
      {R"({"object_meta":{"generation":1.0}})", "field 'objectMeta.generation': expected an integer"},
      {R"({"object_meta":{"generation":9223372036854775808}})",
       "field 'objectMeta.generation': expected an integer in range"},
      {R"({"object_meta":{"generation":-9223372036854775809}})", "field 'objectMeta.generation': expected an integer"},
      {R"({"object_meta":{"generation":18446744073709551616}})", "field 'objectMeta.generation': expected an integer"},
  };
  for (const Refusal& r : refusals) {
    try {
      ParseGameServer(r.json);
      ADD_FAILURE() << r.json;
    } catch (const RecordError& e) {
      EXPECT_STREQ(e.what(), r.message);
    }
  }

  // Deep nesting in a field the record does not read costs no stack.
  const std::string deep = "{\"x\":" + std::string(200000, '[') + std::string(200000, ']') + ",\"status\":{\"state\":\"s\"}}";
  // Finding the state shows that skipping ended at the matching bracket.
  EXPECT_EQ(ParseGameServer(deep).status.state, "s");

  GameServer gs;
  std::string error;
  // A message that is not a string is not used; the whole error value is given instead, without
  // spaces and with keys in order, so code moves before message.
  EXPECT_FALSE(ParseWatchLine(R"({"error":{"message":5, "code":14}})", gs, error));
  EXPECT_EQ(error, R"({"code":14,"message":5})");
  EXPECT_FALSE(ParseWatchLine(R"({"error":"x"})", gs, error));
  EXPECT_EQ(error, "\"x\"");
}

// Blank lines and carriage returns must not reach the callback. A step of 1 splits every "\r\n"
// between two calls, and a step of 100 hands over all the text at once.
TEST(StreamSplitter, LinesWhateverTheChunking) {
  const std::string stream = "{\"a\":1}\n\r\n{\"b\":2}\r\n\n{\"c\":3}\n{\"partial";
  for (std::size_t step : {1u, 2u, 3u, 7u, 100u}) {
    StreamSplitter s;
    std::vector<std::string> lines;
    for (std::size_t i = 0; i < stream.size(); i += step)
      s.Feed(std::string_view(stream).substr(i, step), [&](std::string_view l) { lines.emplace_back(l); });
    EXPECT_EQ(lines, (std::vector<std::string>{"{\"a\":1}", "{\"b\":2}", "{\"c\":3}"})) << step;
    // The nine bytes of {"partial have no newline yet, so they are held back.
    EXPECT_EQ(s.buffered(), 9u);
    s.Reset();
    EXPECT_EQ(s.buffered(), 0u);
  }
}

// With a limit of 8, "0123456" is held (7 bytes) and the next 9 take it over. That line is
// reported once, and its tail up to the newline is dropped without a second report.
// "waytoolongline" is too long within a single chunk, which makes two.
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
