/*
 * Turns JSON text into typed records and cuts a byte stream into the lines that carry them. A
 * parse runs over the text once and leaves flat arrays of nodes, members and elements that refer
 * to each other by index; small value handles then walk those arrays while the reader functions
 * copy fields into plain structs. Handles and string views borrow from both the parsed document
 * and the input text, so both must stay alive until the reading is done. The first field of a
 * wrong type throws with its path, and the half-filled record is dropped during unwinding. The
 * stream splitter is separate: it keeps a partial line between calls and hands whole lines to a
 * callback.
 */
#include "platform/agones/game_server.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <cstdint>
#include <deque>
#include <limits>
#include <optional>
#include <utility>

#include <locale.h>
#include <stdlib.h>

#include <nlohmann/json.hpp>

namespace corvend::agones {

namespace {

// A JSON text read once into a flat tree whose strings are views of the text (only strings
// with escapes are decoded, into storage of the tree's own), so reading a record copies
// each string it keeps once and builds no generic document. It accepts exactly RFC 8259
// JSON with UTF-8 checked and one optional leading byte-order mark, as the generic parser
// did. Containers are read without recursion, so nesting depth costs no stack.
class JsonDoc {
 public:
  enum class Kind : std::uint8_t { Null, Bool, Unsigned, Signed, Float, String, Array, Object };
  // 24 bytes: a text's nodes may number half its bytes.
  struct Node {
    Kind kind = Kind::Null;
    bool boolean = false;
    // An index into members_ for an object or elements_ for an array. The children of one
    // container are contiguous, so first and count are enough to reach them all.
    std::uint32_t first = 0;  // the first member or element
    std::uint32_t count = 0;  // members, elements, or a string's bytes
    // Which member is live follows kind: u for Unsigned, i for Signed, chars for String. A Float
    // leaves u at 0, since its value is checked but not kept.
    union {
      std::uint64_t u = 0;
      std::int64_t i;
      const char* chars;
    };
    std::string_view text() const { return std::string_view(chars, count); }
  };
  struct Member {
    // The key views the input text or an entry of decoded_, so it is valid while both the text and
    // the document live.
    std::string_view key;
    std::uint32_t value;
  };

  // False for text that is not one JSON value.
  bool Parse(std::string_view text);

  // These three lookups do no range check; indices must come from the tree itself, such as a
  // container's first plus a position below its count.
  const Node& node(std::uint32_t i) const { return nodes_[i]; }
  const Member& member(std::uint32_t i) const { return members_[i]; }
  std::uint32_t element(std::uint32_t i) const { return elements_[i]; }

 private:
  bool String(std::string_view& out);
  bool Number(Node& n);
  bool Literal(std::string_view word);
  void SkipSpace() {
    while (p_ != end_ && (*p_ == ' ' || *p_ == '\n' || *p_ == '\r' || *p_ == '\t')) ++p_;
  }

  const char* p_ = nullptr;
  const char* end_ = nullptr;
  std::vector<Node> nodes_;
  std::vector<Member> members_;
  std::vector<std::uint32_t> elements_;
  // A vector would move its strings as it grew, and a short string keeps its characters inside the
  // object, so earlier views would dangle. Appending to a deque leaves existing elements where
  // they are.
  std::deque<std::string> decoded_;  // stable: views point into it
};

// Bytes a string holds as they are: printable ASCII other than the quote and backslash.
constexpr auto kPlain = [] {
  // Bytes from 0x80 up stay false, which makes the scan in String stop at them for the UTF-8
  // check. 0x7F counts as plain, since JSON bars just the control bytes below 0x20.
  std::array<bool, 256> t{};
  for (int c = 0x20; c < 0x80; ++c) t[static_cast<std::size_t>(c)] = c != '"' && c != '\\';
  return t;
}();

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Splits the code point into groups of six bits from the low end, with the lead byte taking what
// remains. U+00E9 becomes C3 A9: 0xE9 >> 6 is 3, and 0xE9 & 0x3F is 0x29.
void AppendUtf8(std::string& out, std::uint32_t cp) {
  if (cp < 0x80) {
    out.push_back(static_cast<char>(cp));
  } else if (cp < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else if (cp < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  }
}

// One UTF-8 sequence of two to four bytes at `p` (RFC 3629: no overlong forms, no
// surrogates, nothing past U+10FFFF); its length, or 0.
std::size_t Utf8Sequence(const unsigned char* p, const unsigned char* end) {
  // Tests the byte k places on, refusing one past the end. The bounds can be narrowed because some
  // lead bytes restrict the byte that follows them.
  auto cont = [&](std::size_t k, unsigned lo = 0x80, unsigned hi = 0xBF) {
    return p + k < end && p[k] >= lo && p[k] <= hi;
  };
  const unsigned c = p[0];
  // C0 and C1 are missing from the range because they could only encode values below 0x80, which
  // have a one-byte form.
  if (c >= 0xC2 && c <= 0xDF) return cont(1) ? 2 : 0;
  // The narrowed second byte is where the bad forms fall out: after E0 a byte below A0 would be
  // overlong, after ED one above 9F would be a surrogate, after F0 one below 90 would be overlong,
  // and after F4 one above 8F would pass U+10FFFF.
  if (c == 0xE0) return cont(1, 0xA0) && cont(2) ? 3 : 0;
  if ((c >= 0xE1 && c <= 0xEC) || c == 0xEE || c == 0xEF) return cont(1) && cont(2) ? 3 : 0;
  if (c == 0xED) return cont(1, 0x80, 0x9F) && cont(2) ? 3 : 0;
  if (c == 0xF0) return cont(1, 0x90) && cont(2) && cont(3) ? 4 : 0;
  if (c >= 0xF1 && c <= 0xF3) return cont(1) && cont(2) && cont(3) ? 4 : 0;
  if (c == 0xF4) return cont(1, 0x80, 0x8F) && cont(2) && cont(3) ? 4 : 0;
  return 0;
}

// At the opening quote; leaves p_ past the closing one.
bool JsonDoc::String(std::string_view& out) {
  const char* start = ++p_;
  // Stays null until the first escape. A string without escapes ends as a view of the input and
  // allocates nothing.
  std::string* decoded = nullptr;
  const char* run = start;  // the plain bytes not yet copied into `decoded`
  for (;;) {
    while (p_ != end_ && kPlain[static_cast<unsigned char>(*p_)]) ++p_;
    if (p_ == end_) return false;
    const unsigned char c = static_cast<unsigned char>(*p_);
    if (c == '"') {
      if (decoded == nullptr) {
        out = std::string_view(start, static_cast<std::size_t>(p_ - start));
      } else {
        decoded->append(run, p_);
        out = *decoded;
      }
      ++p_;
      return true;
    }
    if (c < 0x20) return false;
    if (c >= 0x80) {
      const std::size_t n = Utf8Sequence(reinterpret_cast<const unsigned char*>(p_),
                                         reinterpret_cast<const unsigned char*>(end_));
      if (n == 0) return false;
      // The sequence stays part of the current run, so it is copied with its neighbours if an
      // escape turns up later.
      p_ += n;
      continue;
    }
    // A backslash.
    if (decoded == nullptr) decoded = &decoded_.emplace_back();
    // Copies the bytes before the backslash; run is moved past the escape once it has been
    // decoded. For a\nb this appends "a", then the newline, and the closing quote appends "b".
    decoded->append(run, p_);
    if (++p_ == end_) return false;
    switch (*p_++) {
      case '"': decoded->push_back('"'); break;
      case '\\': decoded->push_back('\\'); break;
      case '/': decoded->push_back('/'); break;
      case 'b': decoded->push_back('\b'); break;
      case 'f': decoded->push_back('\f'); break;
      case 'n': decoded->push_back('\n'); break;
      case 'r': decoded->push_back('\r'); break;
      case 't': decoded->push_back('\t'); break;
      case 'u': {
        // Reads exactly four hex digits into v and leaves p_ after them. The length is checked
        // first, so the loop cannot run past the end.
        auto hex4 = [&](std::uint32_t& v) {
          if (end_ - p_ < 4) return false;
          v = 0;
          for (int k = 0; k < 4; ++k) {
            const int d = HexDigit(*p_++);
            if (d < 0) return false;
            v = v << 4 | static_cast<std::uint32_t>(d);
          }
          return true;
        };
        std::uint32_t cp = 0;
        if (!hex4(cp)) return false;
        if (cp >= 0xDC00 && cp <= 0xDFFF) return false;  // a low surrogate alone
        if (cp >= 0xD800 && cp <= 0xDBFF) {
          std::uint32_t low = 0;
          if (end_ - p_ < 2 || p_[0] != '\\' || p_[1] != 'u') return false;
          p_ += 2;
          if (!hex4(low) || low < 0xDC00 || low > 0xDFFF) return false;
          cp = 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00);
        }
        AppendUtf8(*decoded, cp);
        break;
      }
      default:
        return false;
    }
    run = p_;
  }
}

// A float the generic parser takes: one that does not overflow a double (read in the "C"
// locale, whatever the process's).
bool FiniteFloat(const char* begin, const char* end) {
  // Created on the first call and kept for the life of the process, so later numbers don't pay for
  // building a locale.
  static const locale_t c = newlocale(LC_ALL_MASK, "C", locale_t{});
  // strtod needs a terminating NUL, which a slice of the input does not have, hence the copy.
  const std::string token(begin, end);
  return std::isfinite(c != locale_t{} ? strtod_l(token.c_str(), nullptr, c) : std::strtod(token.c_str(), nullptr));
}

// Integers that fit 64 bits are kept as such (unsigned unless negative); any other
// number is a float, whose value no record field takes.
bool JsonDoc::Number(Node& n) {
  const char* start = p_;
  const bool negative = *p_ == '-';
  if (negative) ++p_;
  auto digit = [&] { return p_ != end_ && *p_ >= '0' && *p_ <= '9'; };
  if (!digit()) return false;
  // A leading zero must stand alone. For 01 the scan stops after the 0, and the caller refuses the
  // text because a digit is neither a comma nor an end.
  if (*p_ == '0') {
    ++p_;
  } else {
    while (digit()) ++p_;
  }
  const char* intEnd = p_;
  bool isFloat = false;
  if (p_ != end_ && *p_ == '.') {
    ++p_;
    if (!digit()) return false;
    while (digit()) ++p_;
    isFloat = true;
  }
  if (p_ != end_ && (*p_ == 'e' || *p_ == 'E')) {
    ++p_;
    if (p_ != end_ && (*p_ == '+' || *p_ == '-')) ++p_;
    if (!digit()) return false;
    while (digit()) ++p_;
    isFloat = true;
  }
  // Set before the integer is worked out, so each path that finds no 64-bit integer leaves the
  // node as a Float.
  n.kind = Kind::Float;
  if (isFloat) return FiniteFloat(start, p_);
  std::uint64_t v = 0;
  for (const char* d = start + (negative ? 1 : 0); d != intEnd; ++d) {
    const auto x = static_cast<std::uint64_t>(*d - '0');
    // Tests before multiplying, so v never wraps. With v at 1844674407370955161, a next digit of 5
    // gives exactly the unsigned maximum and passes; for 6 the bound drops to 1844674407370955160
    // and the number becomes a float.
    if (v > (std::numeric_limits<std::uint64_t>::max() - x) / 10) return FiniteFloat(start, p_);  // too big: a float
    v = v * 10 + x;
  }
  if (!negative) {
    n.kind = Kind::Unsigned;
    // The negative range reaches one further than the positive one, to 2^63. A larger magnitude
    // keeps the kind Float and still parses.
    n.u = v;
  } else if (v <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()) + 1) {
    n.kind = Kind::Signed;
    // 2^63 does not fit a signed 64-bit integer, so it cannot be converted and then negated; that
    // one value is written directly.
    n.i = v == static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()) + 1
              ? std::numeric_limits<std::int64_t>::min()
              : -static_cast<std::int64_t>(v);
  }
  return true;
}

// Matches just the word's own bytes. In truex the leftover x is refused by the caller, which
// expects a comma or an end next.
bool JsonDoc::Literal(std::string_view word) {
  if (static_cast<std::size_t>(end_ - p_) < word.size() || std::string_view(p_, word.size()) != word) return false;
  p_ += word.size();
  return true;
}

bool JsonDoc::Parse(std::string_view text) {
  p_ = text.data();
  end_ = text.data() + text.size();
  nodes_.clear();
  members_.clear();
  elements_.clear();
  decoded_.clear();
  // A starting guess of one node per 16 bytes to cut down on regrowth; denser text still grows the
  // vector as usual.
  nodes_.reserve(text.size() / 16 + 4);
  if (end_ - p_ >= 1 && static_cast<unsigned char>(*p_) == 0xEF) {
    if (end_ - p_ < 3 || static_cast<unsigned char>(p_[1]) != 0xBB || static_cast<unsigned char>(p_[2]) != 0xBF)
      return false;
    p_ += 3;
  }
  // Open containers; their members and elements wait in the scratch lists until they close.
  struct Open {
    std::uint32_t node;
    // Where this container's entries begin in its scratch list. Nested containers of the same kind
    // share that list and append behind the outer one's entries, so the tail from here on belongs
    // to the innermost one open.
    std::size_t scratchStart;
    std::string_view key;  // an object's key awaiting its value
  };
  std::vector<Open> open;
  std::vector<Member> memberScratch;
  std::vector<std::uint32_t> elementScratch;
  // Reads a key and its colon, leaving p_ before the value. It insists on a quote, which is how a
  // trailing comma as in {"a":1,} gets refused.
  auto key = [&](Open& o) {
    SkipSpace();
    if (p_ == end_ || *p_ != '"' || !String(o.key)) return false;
    SkipSpace();
    if (p_ == end_ || *p_ != ':') return false;
    ++p_;
    return true;
  };

  for (;;) {
    // A value.
    SkipSpace();
    if (p_ == end_) return false;
    auto index = static_cast<std::uint32_t>(nodes_.size());
    // This reference dies when the vector next grows, so it is used for the current value alone;
    // code that outlives a value goes through the index.
    Node& n = nodes_.emplace_back();
    const char c = *p_;
    if (c == '{' || c == '[') {
      n.kind = c == '{' ? Kind::Object : Kind::Array;
      ++p_;
      open.push_back({index, n.kind == Kind::Object ? memberScratch.size() : elementScratch.size(), {}});
      SkipSpace();
      if (p_ != end_ && *p_ == (c == '{' ? '}' : ']')) {
        ++p_;
        open.pop_back();
      } else {
        if (c == '{' && !key(open.back())) return false;
        // The container is not complete yet, so the filing step below is skipped and its first
        // value is read. An empty container instead falls through to be filed at once, with first
        // and count still 0.
        continue;
      }
    } else if (c == '"') {
      n.kind = Kind::String;
      std::string_view s;
      if (!String(s)) return false;
      if (s.size() > std::numeric_limits<std::uint32_t>::max()) return false;
      nodes_[index].chars = s.data();
      nodes_[index].count = static_cast<std::uint32_t>(s.size());
    } else if (c == '-' || (c >= '0' && c <= '9')) {
      if (!Number(n)) return false;
    } else if (c == 't' || c == 'f') {
      n.kind = Kind::Bool;
      n.boolean = c == 't';
      if (!Literal(c == 't' ? "true" : "false")) return false;
    } else if (c == 'n') {
      // A new node is already Null, so there is nothing to set.
      if (!Literal("null")) return false;
    } else {
      return false;
    }
    // After a value: file it in its container, then a comma or the container's end.
    for (;;) {
      if (open.empty()) {
        // A NUL byte ends the text, as the generic parser has it (bytes after it are ignored).
        SkipSpace();
        return p_ == end_ || *p_ == '\0';
      }
      Open& o = open.back();
      const bool isObject = nodes_[o.node].kind == Kind::Object;
      if (isObject) {
        memberScratch.push_back({o.key, index});
      } else {
        elementScratch.push_back(index);
      }
      SkipSpace();
      if (p_ == end_) return false;
      if (*p_ == ',') {
        ++p_;
        if (isObject && !key(o)) return false;
        break;  // the next value
      }
      if (*p_ != (isObject ? '}' : ']')) return false;
      ++p_;
      // Closing moves the tail of the scratch list into the final array as one block. For
      // {"a":[1,2],"b":3} the array is node 1 and its elements are nodes 2 and 3; node 0 then gets
      // the members a to 1 and b to 4.
      Node& container = nodes_[o.node];
      if (isObject) {
        container.first = static_cast<std::uint32_t>(members_.size());
        container.count = static_cast<std::uint32_t>(memberScratch.size() - o.scratchStart);
        members_.insert(members_.end(), memberScratch.begin() + static_cast<std::ptrdiff_t>(o.scratchStart),
                        memberScratch.end());
        memberScratch.resize(o.scratchStart);
      } else {
        container.first = static_cast<std::uint32_t>(elements_.size());
        container.count = static_cast<std::uint32_t>(elementScratch.size() - o.scratchStart);
        elements_.insert(elements_.end(), elementScratch.begin() + static_cast<std::ptrdiff_t>(o.scratchStart),
                         elementScratch.end());
        elementScratch.resize(o.scratchStart);
      }
      // The closed container is now itself a finished value, so the loop goes round again to file
      // it in its parent. This is what stands in for returning from a recursive call.
      index = o.node;
      open.pop_back();
    }
  }
}

// A value of a read document, with the questions the readers below ask of it.
class Json {
 public:
  using Kind = JsonDoc::Kind;
  Json(const JsonDoc& doc, std::uint32_t index) : doc_(&doc), index_(index) {}

  bool is_null() const { return n().kind == Kind::Null; }
  bool is_object() const { return n().kind == Kind::Object; }
  bool is_array() const { return n().kind == Kind::Array; }
  bool is_string() const { return n().kind == Kind::String; }
  bool is_boolean() const { return n().kind == Kind::Bool; }
  bool is_number_integer() const { return n().kind == Kind::Unsigned || n().kind == Kind::Signed; }
  bool is_number_unsigned() const { return n().kind == Kind::Unsigned; }
  bool boolean() const { return n().boolean; }
  std::uint64_t unsigned_value() const { return n().u; }
  std::int64_t signed_value() const { return n().i; }
  std::string_view text() const { return n().text(); }
  std::string str() const { return std::string(n().text()); }

  // Members of an object or elements of an array; for a string it is the length in bytes.
  std::uint32_t size() const { return n().count; }
  // Elements of an array.
  Json operator[](std::uint32_t i) const { return Json(*doc_, doc_->element(n().first + i)); }
  // Members of an object in document order.
  std::string_view key(std::uint32_t i) const { return doc_->member(n().first + i).key; }
  Json value(std::uint32_t i) const { return Json(*doc_, doc_->member(n().first + i).value); }
  // An object's member of that name (its last, when repeated), if any.
  std::optional<Json> find(std::string_view name) const {
    // Walks backwards so the last of a repeated name is met first: {"name":"a","name":"b"} yields
    // b. It must be called on an object, since the index is taken to point into the members.
    for (std::uint32_t i = n().count; i-- > 0;)
      if (key(i) == name) return value(i);
    return std::nullopt;
  }
  // An object's members as a map sees them: in key order, a repeated key by its last value.
  std::vector<std::pair<std::string_view, Json>> Sorted() const {
    std::vector<std::pair<std::string_view, Json>> all;
    all.reserve(size());
    for (std::uint32_t i = 0; i < size(); ++i) all.emplace_back(key(i), value(i));
    // The sort has to be stable: equal keys keep document order, so the last of each run is the
    // one to keep. Members b:1, a:2, b:3 sort to a:2, b:1, b:3 and come out as a:2, b:3.
    std::stable_sort(all.begin(), all.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    std::vector<std::pair<std::string_view, Json>> out;
    out.reserve(all.size());
    for (std::size_t i = 0; i < all.size(); ++i)
      if (i + 1 == all.size() || all[i + 1].first != all[i].first) out.push_back(all[i]);
    return out;
  }

 private:
  const JsonDoc::Node& n() const { return doc_->node(index_); }
  // A pointer and an index rather than a node reference, which keeps the handle cheap to copy and
  // assignable. It must not outlive the document.
  const JsonDoc* doc_;
  std::uint32_t index_;
};

// Being noreturn is what lets ReadIntValue end in a call to it with no return value.
[[noreturn]] void Refuse(const std::string& path, const char* expected) {
  throw RecordError("field '" + path + "': expected " + expected);
}

std::string Join(const std::string& path, std::string_view name) {
  return path.empty() ? std::string(name) : path + "." + std::string(name);
}

// The field under its camelCase name, else its snake_case name; none when absent or null.
std::optional<Json> Field(const Json& object, const char* camel, const char* snake = nullptr) {
  // The snake_case name is tried just when the camelCase one is absent. A camelCase member that is
  // null counts as found, so the field reads as missing even if the other spelling has a value.
  std::optional<Json> f = object.find(camel);
  if (!f && snake != nullptr) f = object.find(snake);
  if (!f || f->is_null()) return std::nullopt;
  return f;
}

std::optional<Json> ObjectField(const Json& object, const std::string& path, const char* camel,
                                const char* snake = nullptr) {
  std::optional<Json> f = Field(object, camel, snake);
  // The path in the message uses the camelCase name even when the record spelled the field in
  // snake_case.
  if (f && !f->is_object()) Refuse(Join(path, camel), "an object");
  return f;
}

// Leaves out untouched when the field is missing or null, which is how the struct's default
// survives. The other field readers do the same.
void ReadString(const Json& object, const std::string& path, const char* camel, const char* snake, std::string& out) {
  std::optional<Json> f = Field(object, camel, snake);
  if (!f) return;
  if (!f->is_string()) Refuse(Join(path, camel), "a string");
  out = f->text();
}

// Takes a JSON integer or a string holding one, and checks it against the range of Int. For a
// 32-bit field 2147483648 is refused. Floats are refused even when whole, such as 1.0.
template <class Int>
Int ReadIntValue(const Json& v, const std::string& path) {
  if (v.is_number_integer()) {
    if (v.is_number_unsigned()) {
      auto u = v.unsigned_value();
      if (u > static_cast<std::uint64_t>(std::numeric_limits<Int>::max())) Refuse(path, "an integer in range");
      return static_cast<Int>(u);
    }
    auto s = v.signed_value();
    if (s < std::numeric_limits<Int>::min() || s > std::numeric_limits<Int>::max()) Refuse(path, "an integer in range");
    return static_cast<Int>(s);
  }
  if (v.is_string()) {
    const std::string_view text = v.text();
    Int out = 0;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), out);
    // The whole string must be used up, so "12 " and "1.5" fail, and so does "+5", since
    // from_chars takes no plus sign. A value too large for Int sets ec and is refused as well.
    if (text.empty() || ec != std::errc() || end != text.data() + text.size()) Refuse(path, "an integer");
    return out;
  }
  Refuse(path, "an integer");
}

template <class Int>
void ReadInt(const Json& object, const std::string& path, const char* camel, const char* snake, Int& out) {
  if (std::optional<Json> f = Field(object, camel, snake)) out = ReadIntValue<Int>(*f, Join(path, camel));
}

void ReadBool(const Json& object, const std::string& path, const char* camel, const char* snake, bool& out) {
  std::optional<Json> f = Field(object, camel, snake);
  if (!f) return;
  if (!f->is_boolean()) Refuse(Join(path, camel), "a bool");
  out = f->boolean();
}

void ReadStrings(const Json& object, const std::string& path, const char* camel, const char* snake,
                 std::vector<std::string>& out) {
  std::optional<Json> f = Field(object, camel, snake);
  if (!f) return;
  if (!f->is_array()) Refuse(Join(path, camel), "an array of strings");
  out.clear();
  out.reserve(f->size());
  for (std::uint32_t i = 0; i < f->size(); ++i) {
    const Json v = (*f)[i];
    // out was emptied above and grows by one per element, so its size is the index of the element
    // being refused. A null element is refused too.
    if (!v.is_string()) Refuse(Join(path, camel) + "[" + std::to_string(out.size()) + "]", "a string");
    out.emplace_back(v.text());
  }
}

void ReadStringMap(const Json& object, const std::string& path, const char* name,
                   std::map<std::string, std::string>& out) {
  std::optional<Json> f = ObjectField(object, path, name);
  if (!f) return;
  bool allStrings = true;
  // A scan ahead of any copying decides between the two paths: the quick one below needs no
  // sorting but could not report the right member.
  for (std::uint32_t i = 0; i < f->size() && allStrings; ++i) allStrings = f->value(i).is_string();
  if (allStrings) {
    // Document order with the last of a repeated key winning is the map's own result.
    for (std::uint32_t i = 0; i < f->size(); ++i)
      out.insert_or_assign(out.end(), std::string(f->key(i)), f->value(i).str());
    return;
  }
  // The refusal names the first bad member in key order, as a map is read.
  const std::string here = Join(path, name);
  // Sorting also drops overridden duplicates, so {"a":1,"a":"x"} gets through with a set to x. A
  // null value is refused here, unlike a null field.
  for (const auto& [key, value] : f->Sorted()) {
    if (!value.is_string()) Refuse(here + "." + std::string(key), "a string");
    out[std::string(key)] = value.str();
  }
}

// The caller supplies the document because the returned handle points into it. The root is node 0,
// the first one a parse creates.
Json ParseObject(JsonDoc& doc, std::string_view text) {
  if (!doc.Parse(text)) throw RecordError("not JSON");
  Json j(doc, 0);
  if (!j.is_object()) throw RecordError("not a JSON object");
  return j;
}

// Fields are checked in the order of these calls, so when several are wrong the error names the
// first one listed here, not the first in the text.
void ReadMeta(const Json& j, const std::string& path, ObjectMeta& m) {
  ReadString(j, path, "name", nullptr, m.name);
  ReadString(j, path, "namespace", nullptr, m.namespace_);
  ReadString(j, path, "uid", nullptr, m.uid);
  ReadString(j, path, "resourceVersion", "resource_version", m.resourceVersion);
  ReadInt(j, path, "generation", nullptr, m.generation);
  ReadInt(j, path, "creationTimestamp", "creation_timestamp", m.creationTimestamp);
  ReadInt(j, path, "deletionTimestamp", "deletion_timestamp", m.deletionTimestamp);
  ReadStringMap(j, path, "annotations", m.annotations);
  ReadStringMap(j, path, "labels", m.labels);
}

void ReadStatus(const Json& j, const std::string& path, GameServerStatus& s) {
  ReadString(j, path, "state", nullptr, s.state);
  ReadString(j, path, "address", nullptr, s.address);
  if (std::optional<Json> f = Field(j, "ports")) {
    std::string here = Join(path, "ports");
    if (!f->is_array()) Refuse(here, "an array");
    for (std::uint32_t i = 0; i < f->size(); ++i) {
      const Json p = (*f)[i];
      // The list starts empty in a new record and gains one entry per round, so its size gives the
      // index for the path, as in status.ports[0].
      std::string at = here + "[" + std::to_string(s.ports.size()) + "]";
      if (!p.is_object()) Refuse(at, "an object");
      Port port;
      ReadString(p, at, "name", nullptr, port.name);
      ReadInt(p, at, "port", nullptr, port.port);
      s.ports.push_back(std::move(port));
    }
  }
  if (std::optional<Json> f = Field(j, "addresses")) {
    std::string here = Join(path, "addresses");
    if (!f->is_array()) Refuse(here, "an array");
    for (std::uint32_t i = 0; i < f->size(); ++i) {
      const Json a = (*f)[i];
      std::string at = here + "[" + std::to_string(s.addresses.size()) + "]";
      if (!a.is_object()) Refuse(at, "an object");
      Address address;
      ReadString(a, at, "type", nullptr, address.type);
      ReadString(a, at, "address", nullptr, address.address);
      s.addresses.push_back(std::move(address));
    }
  }
  if (std::optional<Json> f = ObjectField(j, path, "players")) {
    std::string here = Join(path, "players");
    ReadInt(*f, here, "count", nullptr, s.players.count);
    ReadInt(*f, here, "capacity", nullptr, s.players.capacity);
    ReadStrings(*f, here, "ids", nullptr, s.players.ids);
  }
  if (std::optional<Json> f = ObjectField(j, path, "counters")) {
    std::string here = Join(path, "counters");
    for (const auto& [key, value] : f->Sorted()) {
      std::string at = here + "." + std::string(key);
      // The entry is created before the null check, so a counter whose value is null still appears
      // in the map with zero count and capacity. Lists below follow the same rule.
      CounterStatus& c = s.counters[std::string(key)];
      if (value.is_null()) continue;
      if (!value.is_object()) Refuse(at, "an object");
      ReadInt(value, at, "count", nullptr, c.count);
      ReadInt(value, at, "capacity", nullptr, c.capacity);
    }
  }
  if (std::optional<Json> f = ObjectField(j, path, "lists")) {
    std::string here = Join(path, "lists");
    for (const auto& [key, value] : f->Sorted()) {
      std::string at = here + "." + std::string(key);
      ListStatus& l = s.lists[std::string(key)];
      if (value.is_null()) continue;
      if (!value.is_object()) Refuse(at, "an object");
      ReadInt(value, at, "capacity", nullptr, l.capacity);
      ReadStrings(value, at, "values", nullptr, l.values);
    }
  }
}

// The path is the prefix for error messages: empty for a bare record, "result" for a watch line,
// giving names such as result.status.ports[0].port.
GameServer ReadGameServer(const Json& j, const std::string& path) {
  GameServer gs;
  if (std::optional<Json> f = ObjectField(j, path, "objectMeta", "object_meta"))
    ReadMeta(*f, Join(path, "objectMeta"), gs.objectMeta);
  if (std::optional<Json> f = ObjectField(j, path, "spec")) {
    if (std::optional<Json> h = ObjectField(*f, Join(path, "spec"), "health")) {
      std::string here = Join(path, "spec.health");
      ReadBool(*h, here, "disabled", nullptr, gs.spec.health.disabled);
      ReadInt(*h, here, "periodSeconds", "period_seconds", gs.spec.health.periodSeconds);
      ReadInt(*h, here, "failureThreshold", "failure_threshold", gs.spec.health.failureThreshold);
      ReadInt(*h, here, "initialDelaySeconds", "initial_delay_seconds", gs.spec.health.initialDelaySeconds);
    }
  }
  if (std::optional<Json> f = ObjectField(j, path, "status")) ReadStatus(*f, Join(path, "status"), gs.status);
  return gs;
}

}  // namespace

// The document is gone on return; that works because the record owns copies of its strings and
// holds no views.
GameServer ParseGameServer(std::string_view json) {
  JsonDoc doc;
  return ReadGameServer(ParseObject(doc, json), "");
}

List ParseList(std::string_view json) {
  JsonDoc doc;
  Json j = ParseObject(doc, json);
  List list;
  ReadString(j, "", "name", nullptr, list.name);
  ReadInt(j, "", "capacity", nullptr, list.capacity);
  ReadStrings(j, "", "values", nullptr, list.values);
  return list;
}

bool ParseWatchLine(std::string_view line, GameServer& record, std::string& error) {
  JsonDoc doc;
  Json j = ParseObject(doc, line);
  if (std::optional<Json> result = ObjectField(j, "", "result")) {
    // The record is built completely before the assignment, so a throw while reading leaves the
    // caller's record as it was. A line with both members counts as a result.
    record = ReadGameServer(*result, "result");
    return true;
  }
  if (std::optional<Json> e = Field(j, "error")) {
    // The message is looked up just in an object, as find requires. Without a text message the
    // whole error value is written out: {"error":{"code":5}} gives {"code":5}.
    std::optional<Json> message = e->is_object() ? e->find("message") : std::nullopt;
    if (message && message->is_string()) {
      error = message->str();
    } else {
      // Rare: the error as compact JSON text, written by the generic library.
      const nlohmann::json whole = nlohmann::json::parse(line.begin(), line.end(), nullptr, false);
      const auto it = whole.is_object() ? whole.find("error") : whole.end();
      error = whole.is_object() && it != whole.end() ? it->dump() : std::string();
    }
    return false;
  }
  throw RecordError("watch line holds neither 'result' nor 'error'");
}

void StreamSplitter::Feed(std::string_view bytes, const std::function<void(std::string_view)>& line,
                          const std::function<void()>& overlong) {
  while (!bytes.empty()) {
    std::size_t nl = bytes.find('\n');
    // With no newline left, nl is npos and part is all the remaining bytes.
    std::string_view part = bytes.substr(0, nl);
    if (skipping_) {
      if (nl != std::string_view::npos) skipping_ = false;
    } else if (buffer_.size() + part.size() > max_) {
      // The limit counts the buffered part plus the new one, without the newline but with a
      // carriage return. With a limit of 5 and "ab" buffered, "cdef\n" makes 6, so the line is
      // dropped.
      buffer_.clear();
      // If the newline has already arrived the line is over and the next one starts normally.
      // Otherwise the rest is thrown away up to its newline, and the skipping branch makes no
      // second report.
      skipping_ = nl == std::string_view::npos;
      if (overlong) overlong();
    } else if (nl == std::string_view::npos) {
      buffer_.append(part);
    } else {
      // A line that lies entirely in this chunk is passed on as a view of it, without copying.
      // Lines begun in an earlier chunk are joined in the buffer. Either way the view holds just
      // for the length of the callback.
      std::string_view whole = part;
      if (!buffer_.empty()) {
        buffer_.append(part);
        whole = buffer_;
      }
      if (!whole.empty() && whole.back() == '\r') whole.remove_suffix(1);
      if (whole.find_first_not_of(" \t") != std::string_view::npos) line(whole);
      buffer_.clear();
    }
    // Needed before the step below: npos + 1 wraps to 0, which would remove nothing and loop
    // forever.
    if (nl == std::string_view::npos) break;
    bytes.remove_prefix(nl + 1);
  }
}

// Clearing skipping_ matters as much as the buffer: otherwise the first line of the next stream
// would be swallowed as the tail of an overlong one.
void StreamSplitter::Reset() {
  buffer_.clear();
  skipping_ = false;
}

}  // namespace corvend::agones
