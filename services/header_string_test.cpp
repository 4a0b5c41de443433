// The header string: what is kept, what is dropped and what fails the call.
#include "services/header_string.h"

#include <gtest/gtest.h>

namespace corvend::services {
namespace {

TEST(HeaderStringTest, KeepsItemsOfOneNameAndOneValue) {
  struct Case {
    const char* text;
    HeaderList expected;
  } cases[] = {
      {"", {}},
      {"a=1,b=2", {{"a", "1"}, {"b", "2"}}},
      {"a=1,b=2,", {{"a", "1"}, {"b", "2"}}},  // a trailing "," changes nothing
      {",,a=1,,", {{"a", "1"}}},
      {"a,b=2", {{"b", "2"}}},                 // no "=": dropped
      {"a=1=2,b=2", {{"b", "2"}}},             // two "=": dropped
      {"a= spaced ,b=", {{"a", " spaced "}, {"b", ""}}},  // taken as they are
      {"Authorization=Bearer x.y_z", {{"Authorization", "Bearer x.y_z"}}},
  };
  for (const Case& c : cases) {
    const ParsedHeaders p = ParseHeaderString(c.text);
    // Dropped items are no failure: "a,b=2" still gives ok(), with just b in the list.
    EXPECT_TRUE(p.ok()) << c.text << ": " << p.error;
    EXPECT_EQ(p.headers, c.expected) << c.text;
  }
}

TEST(HeaderStringTest, RefusesInjectionBadNamesReservedNamesAndRepeats) {
  // The length is given because a plain literal would end at the NUL and leave "a=1", which is
  // accepted.
  const std::string nul("a=1\0b", 5);
  // "a=1,A=2" counts as a repeat since header names ignore case. The last text starts with a
  // non-ASCII letter, which a header name may not hold.
  const char* refused[] = {"a=1\r\nHost: evil", "a=1\nb", "bad name=1", "a:b=1", "Host=evil.example",
                           "content-length=5", "Transfer-Encoding=chunked", "Connection=close",
                           "X-VornProxy-Target=http://10.0.0.1", "a=1,A=2", "\xC3\xA9=1"};
  for (const char* text : refused) {
    const ParsedHeaders p = ParseHeaderString(text);
    EXPECT_FALSE(p.ok()) << text;
    // A refusal leaves no partial list: the valid a=1 ahead of A=2 must not survive.
    EXPECT_TRUE(p.headers.empty()) << text;
  }
  EXPECT_FALSE(ParseHeaderString(nul).ok());
}

}  // namespace
}  // namespace corvend::services
