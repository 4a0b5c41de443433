// Pattern matching for the scripts' string library: a backtracking matcher with the
// semantics scripts have always had (Lua 5.1's patterns as LuaJIT runs them, quirks
// included: '^' is literal in gmatch, gsub's '%' before a non-digit stands for that
// character; a NUL byte is an ordinary pattern byte, as in Luau), plus a step counter that
// checks the time limit.
//
// Nothing on this file's C stack needs unwinding: every error (bad pattern, time limit,
// memory limit, a raising replacement function) may leave through lua_error at any point.

#include "plugin/string_patterns.h"

#include <charconv>
#include <cmath>
#include <climits>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "plugin/runtime.h"

namespace corvend::plugin {
namespace {

constexpr int kMaxCaptures = 32;
constexpr int kMaxMatchDepth = 200;  // nested matcher calls before "pattern too complex"
// Matcher steps (pattern items tried, subject bytes scanned) between two clock reads:
// some microseconds of matching, against a clock read of some tens of nanoseconds.
constexpr ptrdiff_t kStepsPerClockCheck = 4096;
constexpr int kCapturesWithoutStackCheck = LUA_MINSTACK - 8;
constexpr ptrdiff_t kCaptureUnfinished = -1;
constexpr ptrdiff_t kCapturePosition = -2;
constexpr char kEscape = '%';

using uchar = unsigned char;

// ---- character classes -----------------------------------------------------------------
// ASCII only, whatever the locale: LuaJIT's classes never include bytes above 127.
enum ClassBit : uint16_t {
    kAlpha = 1 << 0,
    kControl = 1 << 1,
    kDigit = 1 << 2,
    kGraph = 1 << 3,
    kLower = 1 << 4,
    kPunct = 1 << 5,
    kSpace = 1 << 6,
    kUpper = 1 << 7,
    kAlnum = 1 << 8,
    kHex = 1 << 9,
    kZero = 1 << 10,
};

struct ClassTable {
    uint16_t bits[256] = {};
    uint16_t byLetter[256] = {};  // class letter (lower case) -> its bit; 0 for none
    constexpr ClassTable() {
        for (int c = 0; c < 256; ++c) {
            uint16_t b = 0;
            bool lower = c >= 'a' && c <= 'z', upper = c >= 'A' && c <= 'Z', digit = c >= '0' && c <= '9';
            if (lower || upper) b |= kAlpha;
            if (c < 32 || c == 127) b |= kControl;
            if (digit) b |= kDigit;
            if (c > 32 && c < 127) b |= kGraph;
            if (lower) b |= kLower;
            if (c > 32 && c < 127 && !lower && !upper && !digit) b |= kPunct;
            if (c == ' ' || (c >= '\t' && c <= '\r')) b |= kSpace;
            if (upper) b |= kUpper;
            if (lower || upper || digit) b |= kAlnum;
            if (digit || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F')) b |= kHex;
            if (c == 0) b |= kZero;
            bits[c] = b;
        }
        byLetter[static_cast<unsigned char>('a')] = kAlpha;
        byLetter[static_cast<unsigned char>('c')] = kControl;
        byLetter[static_cast<unsigned char>('d')] = kDigit;
        byLetter[static_cast<unsigned char>('g')] = kGraph;
        byLetter[static_cast<unsigned char>('l')] = kLower;
        byLetter[static_cast<unsigned char>('p')] = kPunct;
        byLetter[static_cast<unsigned char>('s')] = kSpace;
        byLetter[static_cast<unsigned char>('u')] = kUpper;
        byLetter[static_cast<unsigned char>('w')] = kAlnum;
        byLetter[static_cast<unsigned char>('x')] = kHex;
        byLetter[static_cast<unsigned char>('z')] = kZero;
    }
};
constexpr ClassTable kClasses;

// `%cl` against byte c: a class letter, its upper-case complement, or the byte itself.
inline bool MatchClass(uchar c, uchar cl) {
    uchar lower = (cl >= 'A' && cl <= 'Z') ? static_cast<uchar>(cl | 0x20) : cl;
    uint16_t bit = kClasses.byLetter[lower];
    if (bit == 0) return cl == c;
    bool in = (kClasses.bits[c] & bit) != 0;
    return lower == cl ? in : !in;
}

// Characters that make find use the matcher instead of a plain search.
struct SpecialTable {
    bool special[256] = {};
    constexpr SpecialTable() {
        for (char c : {'^', '$', '*', '+', '?', '.', '(', '[', '%', '-'}) special[static_cast<uchar>(c)] = true;
    }
};
constexpr SpecialTable kSpecials;

bool HasSpecials(const char* p, size_t len) {
    for (size_t i = 0; i < len; ++i)
        if (kSpecials.special[static_cast<uchar>(p[i])]) return true;
    return false;
}

// ---- the matcher -------------------------------------------------------------------------
struct Capture {
    const char* init;
    ptrdiff_t len;
};

struct Matcher {
    lua_State* L;
    const char* subject;
    const char* subjectEnd;
    const char* patternEnd;
    int level;  // captures opened so far
    int depth;
    ptrdiff_t budget;
    Capture capture[kMaxCaptures];
};

void InitMatcher(Matcher& m, lua_State* L, const char* s, size_t ls, const char* p, size_t lp) {
    m.L = L;
    m.subject = s;
    m.subjectEnd = s + ls;
    m.patternEnd = p + lp;
    m.level = 0;
    m.depth = 0;
    m.budget = kStepsPerClockCheck;
}

[[gnu::noinline, gnu::cold]] void CheckClock(Matcher& m) {
    m.budget = kStepsPerClockCheck;
    VmState* vm = VmOf(m.L);
    // The same condition and error as the profiler hook's (states.cpp): the error is the
    // preallocated message, which protected calls in scripts pass on.
    if (vm == nullptr || vm->deadline <= 0 || !vm->enforceLimit) return;
    if (MonotonicSeconds() < vm->deadline) return;
    PushTimeout(*vm, m.L);
    lua_error(m.L);
}

inline void Step(Matcher& m, ptrdiff_t n = 1) {
    if ((m.budget -= n) <= 0) CheckClock(m);
}

// The end of the single-character item at p (a byte, '.', %x or a [set]).
const char* ItemEnd(Matcher& m, const char* p) {
    const char* end = m.patternEnd;
    char c = *p++;
    if (c == kEscape) {
        if (p >= end) luaL_error(m.L, "malformed pattern (ends with '%%')");
        return p + 1;
    }
    if (c == '[') {
        if (p < end && *p == '^') ++p;
        // The first byte of a set is never its end: "[]]" is a set of ']'.
        for (;;) {
            if (p >= end) luaL_error(m.L, "malformed pattern (missing ']')");
            if (*p++ == kEscape) {
                if (p >= end) luaL_error(m.L, "malformed pattern (missing ']')");
                ++p;
            }
            if (p < end && *p == ']') return p + 1;
        }
    }
    return p;
}

// c against the set [p, last], where p is at '[' and last at its closing ']'.
bool MatchSet(uchar c, const char* p, const char* last) {
    bool negate = false;
    ++p;
    if (*p == '^') {
        negate = true;
        ++p;
    }
    for (; p < last; ++p) {
        if (*p == kEscape) {
            ++p;
            if (MatchClass(c, static_cast<uchar>(*p))) return !negate;
        } else if (p[1] == '-' && p + 2 < last) {
            if (static_cast<uchar>(p[0]) <= c && c <= static_cast<uchar>(p[2])) return !negate;
            p += 2;
        } else if (static_cast<uchar>(*p) == c) {
            return !negate;
        }
    }
    return negate;
}

inline bool MatchItem(const Matcher& m, const char* s, const char* p, const char* ep) {
    if (s >= m.subjectEnd) return false;
    uchar c = static_cast<uchar>(*s);
    switch (*p) {
    case '.': return true;
    case kEscape: return MatchClass(c, static_cast<uchar>(p[1]));
    case '[': return MatchSet(c, p, ep - 1);
    default: return static_cast<uchar>(*p) == c;
    }
}

// The first place from s on where the item at p stops matching (`matching`) or first
// matches (!matching): the inner loops of greedy runs and of skipping ahead to a match.
const char* ScanItem(const Matcher& m, const char* s, const char* p, const char* ep, bool matching) {
    const char* end = m.subjectEnd;
    uchar c = static_cast<uchar>(*p);
    if (c == '.') return matching ? end : s;
    if (c == kEscape) {
        uchar cl = static_cast<uchar>(p[1]);
        uchar lower = (cl >= 'A' && cl <= 'Z') ? static_cast<uchar>(cl | 0x20) : cl;
        uint16_t bit = kClasses.byLetter[lower];
        if (bit != 0) {
            bool inClass = lower == cl;  // an upper-case letter matches what is outside the class
            while (s < end && (((kClasses.bits[static_cast<uchar>(*s)] & bit) != 0) == inClass) == matching) ++s;
            return s;
        }
        c = cl;  // an escaped byte stands for itself
    } else if (c == '[') {
        while (s < end && MatchSet(static_cast<uchar>(*s), p, ep - 1) == matching) ++s;
        return s;
    }
    if (!matching) {
        const void* at = std::memchr(s, c, static_cast<size_t>(end - s));
        return at ? static_cast<const char*>(at) : end;
    }
    while (s < end && static_cast<uchar>(*s) == c) ++s;
    return s;
}

const char* Match(Matcher& m, const char* s, const char* p);

const char* MatchNested(Matcher& m, const char* s, const char* p) {
    if (++m.depth > kMaxMatchDepth) luaL_error(m.L, "pattern too complex");
    const char* r = Match(m, s, p);
    --m.depth;
    return r;
}

// Greedy: the longest run of the item first, then shorter ones.
const char* MaxExpand(Matcher& m, const char* s, const char* p, const char* ep) {
    ptrdiff_t n = ScanItem(m, s, p, ep, true) - s;
    Step(m, n);
    if (ep + 1 == m.patternEnd) {
        // Nothing follows, so the longest run wins; the depth is counted as for the
        // nested call this saves.
        if (m.depth >= kMaxMatchDepth) luaL_error(m.L, "pattern too complex");
        return s + n;
    }
    for (; n >= 0; --n) {
        if (const char* r = MatchNested(m, s + n, ep + 1)) return r;
    }
    return nullptr;
}

// Lazy: the shortest run for which the rest matches.
const char* MinExpand(Matcher& m, const char* s, const char* p, const char* ep) {
    for (;;) {
        if (const char* r = MatchNested(m, s, ep + 1)) return r;
        if (!MatchItem(m, s, p, ep)) return nullptr;
        ++s;
    }
}

const char* StartCapture(Matcher& m, const char* s, const char* p, ptrdiff_t what) {
    if (m.level >= kMaxCaptures) luaL_error(m.L, "too many captures");
    m.capture[m.level].init = s;
    m.capture[m.level].len = what;
    ++m.level;
    const char* r = MatchNested(m, s, p);
    if (r == nullptr) --m.level;
    return r;
}

const char* EndCapture(Matcher& m, const char* s, const char* p) {
    int l = m.level - 1;
    while (l >= 0 && m.capture[l].len != kCaptureUnfinished) --l;
    if (l < 0) luaL_error(m.L, "invalid pattern capture");
    m.capture[l].len = s - m.capture[l].init;
    const char* r = MatchNested(m, s, p);
    if (r == nullptr) m.capture[l].len = kCaptureUnfinished;
    return r;
}

// %bxy at p (pointing at x): a balanced run from x to its matching y.
const char* MatchBalance(Matcher& m, const char* s, const char* p) {
    if (p + 1 >= m.patternEnd) luaL_error(m.L, "unbalanced pattern");
    if (s >= m.subjectEnd || *s != p[0]) return nullptr;
    char open = p[0], close = p[1];
    int depth = 1;
    for (const char* q = s + 1; q < m.subjectEnd; ++q) {
        if (*q == close) {
            if (--depth == 0) {
                Step(m, q - s);
                return q + 1;
            }
        } else if (*q == open) {
            ++depth;
        }
    }
    Step(m, m.subjectEnd - s);
    return nullptr;
}

// %1-%9: the text of an earlier, closed capture again.
const char* MatchBackReference(Matcher& m, const char* s, uchar digit) {
    int l = digit - '1';
    if (l < 0 || l >= m.level || m.capture[l].len == kCaptureUnfinished) luaL_error(m.L, "invalid capture index");
    ptrdiff_t len = m.capture[l].len;
    if (len < 0) return nullptr;  // a position capture has no text
    if (m.subjectEnd - s < len || std::memcmp(m.capture[l].init, s, static_cast<size_t>(len)) != 0) return nullptr;
    Step(m, len);
    return s + len;
}

// Matches pattern p at s; the end of the match or nullptr.
const char* Match(Matcher& m, const char* s, const char* p) {
    const char* end = m.patternEnd;
    for (;;) {
        Step(m);
        if (p == end) return s;
        switch (*p) {
        case '(':
            if (p + 1 < end && p[1] == ')') return StartCapture(m, s, p + 2, kCapturePosition);
            return StartCapture(m, s, p + 1, kCaptureUnfinished);
        case ')': return EndCapture(m, s, p + 1);
        case '$':
            if (p + 1 == end) return s == m.subjectEnd ? s : nullptr;
            break;
        case kEscape:
            if (p + 1 >= end) break;
            if (p[1] == 'b') {
                s = MatchBalance(m, s, p + 2);
                if (s == nullptr) return nullptr;
                p += 4;
                continue;
            }
            if (p[1] == 'f') {
                p += 2;
                if (p >= end || *p != '[') luaL_error(m.L, "missing '[' after '%%f' in pattern");
                const char* ep = ItemEnd(m, p);
                uchar prev = s == m.subject ? 0 : static_cast<uchar>(s[-1]);
                uchar cur = s < m.subjectEnd ? static_cast<uchar>(*s) : 0;
                if (MatchSet(prev, p, ep - 1) || !MatchSet(cur, p, ep - 1)) return nullptr;
                p = ep;
                continue;
            }
            if (p[1] >= '0' && p[1] <= '9') {
                s = MatchBackReference(m, s, static_cast<uchar>(p[1]));
                if (s == nullptr) return nullptr;
                p += 2;
                continue;
            }
            break;
        default: break;
        }
        const char* ep = ItemEnd(m, p);
        bool ok = MatchItem(m, s, p, ep);
        char suffix = ep < end ? *ep : '\0';
        switch (suffix) {
        case '?':
            if (ok) {
                if (const char* r = MatchNested(m, s + 1, ep + 1)) return r;
            }
            p = ep + 1;
            continue;
        case '+': return ok ? MaxExpand(m, s + 1, p, ep) : nullptr;
        case '*': return MaxExpand(m, s, p, ep);
        case '-': return MinExpand(m, s, p, ep);
        default:
            if (!ok) return nullptr;
            ++s;
            p = ep;
            continue;
        }
    }
}

// One attempt at s from the outermost level.
inline const char* MatchAt(Matcher& m, const char* s, const char* p) {
    m.level = 0;
    m.depth = 1;
    return Match(m, s, p);
}

// The first item of p when every match must begin with one byte it matches (a single
// character item that must occur once or more): unanchored searches skip ahead to such
// a byte instead of starting the matcher at each one. Null p when there is none.
struct FirstItem {
    const char* p = nullptr;
    const char* ep = nullptr;
};

FirstItem FirstItemOf(Matcher& m, const char* p) {
    const char* end = m.patternEnd;
    if (p >= end) return {};
    char c = *p;
    if (c == '(' || c == ')' || c == '$' || c == '.') return {};
    if (c == kEscape && p + 1 < end && (p[1] == 'b' || p[1] == 'f' || (p[1] >= '0' && p[1] <= '9'))) return {};
    const char* ep = ItemEnd(m, p);  // the first attempt would raise the same error
    if (ep < end && (*ep == '*' || *ep == '?' || *ep == '-')) return {};
    return {p, ep};
}

// The next place at or after s where a match can start (subjectEnd when there is none
// before it, where an empty pattern can still match).
inline const char* NextCandidate(const Matcher& m, const char* s, const FirstItem& f) {
    return f.p == nullptr ? s : ScanItem(m, s, f.p, f.ep, false);
}

// ---- captures onto the Lua stack ---------------------------------------------------------
void PushCapture(Matcher& m, int i, const char* s, const char* e) {
    if (i >= m.level) {
        if (i != 0) luaL_error(m.L, "invalid capture index");
        lua_pushlstring(m.L, s, static_cast<size_t>(e - s));  // no captures: the whole match
        return;
    }
    ptrdiff_t len = m.capture[i].len;
    if (len == kCaptureUnfinished) luaL_error(m.L, "unfinished capture");
    if (len == kCapturePosition) {
        lua_pushinteger(m.L, m.capture[i].init - m.subject + 1);
    } else {
        lua_pushlstring(m.L, m.capture[i].init, static_cast<size_t>(len));
    }
}

// Pushes the captures (the whole match when there are none and s is given); their count.
int PushCaptures(Matcher& m, const char* s, const char* e) {
    int n = (m.level == 0 && s != nullptr) ? 1 : m.level;
    // Callers have pushed at most a few values of the slots a C function starts with.
    if (n > kCapturesWithoutStackCheck) luaL_checkstack(m.L, n, "too many captures");
    for (int i = 0; i < n; ++i) PushCapture(m, i, s, e);
    return n;
}

// ---- arguments, read as the functions scripts had always read them -----------------------
// find's and match's init: truncated to 32 bits, with anything out of that range (and NaN)
// reading as INT32_MIN.
int32_t OptInit(lua_State* L, int idx) {
    if (lua_isnoneornil(L, idx)) return 1;
    lua_Number n = luaL_checknumber(L, idx);
    if (!(n > -2147483649.0 && n < 2147483648.0)) return INT32_MIN;
    return static_cast<int32_t>(n);
}

// gsub's replacement limit: truncated to 64 bits (out of range reads as INT64_MIN), then
// its low 32 bits.
int64_t OptLimit(lua_State* L, int idx, int64_t def) {
    if (lua_isnoneornil(L, idx)) return def;
    lua_Number n = luaL_checknumber(L, idx);
    int64_t v = (n > -9223372036854775808.0 && n < 9223372036854775808.0) ? static_cast<int64_t>(n) : INT64_MIN;
    return static_cast<int32_t>(static_cast<uint32_t>(static_cast<uint64_t>(v)));
}

// The 0-based start offset for init within a subject of `len` bytes: negative counts
// from the end, and the result is clamped to [0, len].
size_t StartOffset(int32_t init, size_t len) {
    int64_t pos = init;
    if (pos < 0) pos += static_cast<int64_t>(len) + 1;
    pos -= 1;
    if (pos < 0) return 0;
    if (static_cast<uint64_t>(pos) > len) return len;
    return static_cast<size_t>(pos);
}

const char* PlainFind(const char* s, size_t ls, const char* p, size_t lp) {
    if (lp == 0) return s;
    if (lp > ls) return nullptr;
    return static_cast<const char*>(memmem(s, ls, p, lp));
}

int FindOrMatch(lua_State* L, bool find) {
    size_t ls = 0, lp = 0;
    const char* s = luaL_checklstring(L, 1, &ls);
    const char* p = luaL_checklstring(L, 2, &lp);
    size_t start = StartOffset(OptInit(L, 3), ls);
    if (find && (lua_toboolean(L, 4) || !HasSpecials(p, lp))) {
        const char* at = PlainFind(s + start, ls - start, p, lp);
        if (at == nullptr) {
            lua_pushnil(L);
            return 1;
        }
        lua_pushinteger(L, at - s + 1);
        lua_pushinteger(L, static_cast<lua_Integer>(at - s + lp));
        return 2;
    }
    Matcher m;
    InitMatcher(m, L, s, ls, p, lp);
    bool anchored = p < m.patternEnd && *p == '^';
    if (anchored) ++p;
    FirstItem first = anchored ? FirstItem{} : FirstItemOf(m, p);
    const char* at = s + start;
    for (;;) {
        at = NextCandidate(m, at, first);
        if (const char* e = MatchAt(m, at, p)) {
            if (!find) return PushCaptures(m, at, e);
            lua_pushinteger(L, at - s + 1);
            lua_pushinteger(L, e - s);
            return PushCaptures(m, nullptr, nullptr) + 2;
        }
        if (anchored || at >= m.subjectEnd) break;
        ++at;
    }
    lua_pushnil(L);
    return 1;
}

int PatternFind(lua_State* L) { return FindOrMatch(L, true); }
int PatternMatch(lua_State* L) { return FindOrMatch(L, false); }

// gmatch returns the subject and pattern as strings and a userdata holding the 0-based
// offset of the next try; the prelude's iterator closure passes all three to one C step
// function. (The JIT specialises a loop to the C function it calls, so a C closure per
// iterator would give every loop a new trace.)
int PatternGmatch(lua_State* L) {
    luaL_checkstring(L, 1);
    luaL_checkstring(L, 2);
    lua_settop(L, 2);
    *static_cast<size_t*>(lua_newuserdata(L, sizeof(size_t))) = 0;
    return 3;
}

int PatternGmatchStep(lua_State* L) {
    auto* offset = static_cast<size_t*>(lua_touserdata(L, 1));
    size_t ls = 0, lp = 0;
    const char* s = lua_tolstring(L, 2, &ls);
    const char* p = lua_tolstring(L, 3, &lp);
    if (offset == nullptr || s == nullptr || p == nullptr || *offset > ls) return 0;
    Matcher m;
    InitMatcher(m, L, s, ls, p, lp);
    FirstItem first = FirstItemOf(m, p);
    for (const char* at = s + *offset;; ++at) {
        at = NextCandidate(m, at, first);
        if (const char* e = MatchAt(m, at, p)) {
            // An empty match moves on by one byte, so the iteration always ends.
            *offset = static_cast<size_t>(e - s) + (e == at ? 1 : 0);
            return PushCaptures(m, at, e);
        }
        if (at >= m.subjectEnd) break;
    }
    *offset = ls + 1;
    return 0;
}

int PatternHasSpecials(lua_State* L) {
    size_t lp = 0;
    const char* p = luaL_checklstring(L, 1, &lp);
    lua_pushboolean(L, HasSpecials(p, lp));
    return 1;
}

// ---- gsub ----------------------------------------------------------------------------
// The result under construction: bytes on the C stack while they fit, then in a userdata
// at a fixed stack slot, so that the VM's memory limit counts them and an error anywhere
// frees them with the stack.
class ResultBuffer {
public:
    ResultBuffer(lua_State* L, int slot) : L_(L), slot_(slot), data_(inline_) {}
    ResultBuffer(const ResultBuffer&) = delete;
    ResultBuffer& operator=(const ResultBuffer&) = delete;

    void Append(const char* text, size_t n) {
        if (n > capacity_ - size_) Grow(n);
        std::memcpy(data_ + size_, text, n);
        size_ += n;
    }
    void Append(char c) {
        if (size_ == capacity_) Grow(1);
        data_[size_++] = c;
    }
    void Push() { lua_pushlstring(L_, data_, size_); }

private:
    void Grow(size_t need) {
        size_t capacity = capacity_ * 2;
        if (capacity - size_ < need) capacity = size_ + need;
        if (capacity < size_) luaL_error(L_, "not enough memory");
        char* bigger = static_cast<char*>(lua_newuserdata(L_, capacity));
        std::memcpy(bigger, data_, size_);
        lua_replace(L_, slot_);
        data_ = bigger;
        capacity_ = capacity;
    }

    static constexpr size_t kInline = 512;
    lua_State* L_;
    int slot_;
    char* data_;
    size_t size_ = 0;
    size_t capacity_ = kInline;
    char inline_[kInline];
};

struct Replacement {
    int type;
    const char* text;  // a string replacement
    size_t len;
    bool plain;  // a string without '%'
};

// A number whose text ("%.14g") is its plain integer digits.
bool IsPlainInteger(lua_Number v) { return v == std::floor(v) && std::fabs(v) < 1e14 && !(v == 0 && std::signbit(v)); }

void AppendInteger(ResultBuffer& out, int64_t v) {
    char digits[24];
    auto r = std::to_chars(digits, digits + sizeof digits, v);
    out.Append(digits, static_cast<size_t>(r.ptr - digits));
}

// Appends capture i (or the whole match) as text.
void AppendCapture(Matcher& m, ResultBuffer& out, int i, const char* s, const char* e) {
    if (i < m.level && m.capture[i].len == kCapturePosition) {
        AppendInteger(out, m.capture[i].init - m.subject + 1);
        return;
    }
    if (i >= m.level && i == 0) {
        out.Append(s, static_cast<size_t>(e - s));
        return;
    }
    if (i >= m.level) luaL_error(m.L, "invalid capture index");
    if (m.capture[i].len == kCaptureUnfinished) luaL_error(m.L, "unfinished capture");
    out.Append(m.capture[i].init, static_cast<size_t>(m.capture[i].len));
}

void AppendTemplate(Matcher& m, ResultBuffer& out, const Replacement& r, const char* s, const char* e) {
    const char* t = r.text;
    const char* tEnd = t + r.len;
    while (t < tEnd) {
        const void* esc = std::memchr(t, kEscape, static_cast<size_t>(tEnd - t));
        if (esc == nullptr) {
            out.Append(t, static_cast<size_t>(tEnd - t));
            return;
        }
        const char* at = static_cast<const char*>(esc);
        out.Append(t, static_cast<size_t>(at - t));
        // A '%' at the very end stands for the string's terminating NUL byte.
        char d = at + 1 < tEnd ? at[1] : '\0';
        if (d == '0') {
            out.Append(s, static_cast<size_t>(e - s));
        } else if (d >= '1' && d <= '9') {
            AppendCapture(m, out, d - '1', s, e);
        } else {
            out.Append(d);
        }
        t = at + 2;
    }
}

void AppendReplacement(Matcher& m, ResultBuffer& out, const Replacement& r, const char* s, const char* e) {
    lua_State* L = m.L;
    if (r.type == LUA_TSTRING || r.type == LUA_TNUMBER) {
        if (r.plain) {
            out.Append(r.text, r.len);
        } else {
            AppendTemplate(m, out, r, s, e);
        }
        return;
    }
    if (r.type == LUA_TFUNCTION) {
        lua_pushvalue(L, 3);
        int n = PushCaptures(m, s, e);
        lua_call(L, n, 1);
    } else {
        PushCapture(m, 0, s, e);
        lua_gettable(L, 3);
    }
    if (!lua_toboolean(L, -1)) {
        out.Append(s, static_cast<size_t>(e - s));  // false or nil keeps the match
    } else if (lua_type(L, -1) == LUA_TNUMBER && IsPlainInteger(lua_tonumber(L, -1))) {
        // Written as its text would be, without making that string.
        AppendInteger(out, static_cast<int64_t>(lua_tonumber(L, -1)));
    } else if (!lua_isstring(L, -1)) {
        luaL_error(L, "invalid replacement value (a %s)", luaL_typename(L, -1));
    } else {
        size_t len = 0;
        const char* text = lua_tolstring(L, -1, &len);
        out.Append(text, len);
    }
    lua_pop(L, 1);
}

int PatternGsub(lua_State* L) {
    size_t ls = 0, lp = 0;
    const char* s = luaL_checklstring(L, 1, &ls);
    const char* p = luaL_checklstring(L, 2, &lp);
    int type = lua_type(L, 3);
    int64_t limit = OptLimit(L, 4, static_cast<int64_t>(ls) + 1);
    luaL_argcheck(L, type == LUA_TNUMBER || type == LUA_TSTRING || type == LUA_TFUNCTION || type == LUA_TTABLE, 3,
                  "string/function/table expected");
    Replacement r{type, nullptr, 0, false};
    if (type == LUA_TSTRING || type == LUA_TNUMBER) {
        r.text = lua_tolstring(L, 3, &r.len);
        r.plain = std::memchr(r.text, kEscape, r.len) == nullptr;
    }
    lua_settop(L, 4);
    lua_pushnil(L);  // slot 5: the result buffer once it outgrows the C stack
    ResultBuffer out(L, 5);

    Matcher m;
    InitMatcher(m, L, s, ls, p, lp);
    bool anchored = p < m.patternEnd && *p == '^';
    if (anchored) ++p;
    // With no replacement allowed, nothing is matched, so a bad pattern is never read.
    FirstItem first = (anchored || limit <= 0) ? FirstItem{} : FirstItemOf(m, p);
    const char* at = s;
    int64_t count = 0;
    while (count < limit) {
        const char* next = NextCandidate(m, at, first);
        if (next != at) {
            out.Append(at, static_cast<size_t>(next - at));
            at = next;
        }
        const char* e = MatchAt(m, at, p);
        if (e != nullptr) {
            ++count;
            AppendReplacement(m, out, r, at, e);
        }
        if (e != nullptr && e > at) {
            at = e;
        } else if (at < m.subjectEnd) {
            out.Append(*at++);
        } else {
            break;
        }
        if (anchored) break;
    }
    out.Append(at, static_cast<size_t>(m.subjectEnd - at));
    out.Push();
    lua_pushinteger(L, static_cast<lua_Integer>(count));
    return 2;
}

}  // namespace

void RegisterStringPatterns(lua_State* L, int primitives) {
    static const luaL_Reg kFunctions[] = {
        {"pattern_find", PatternFind},
        {"pattern_match", PatternMatch},
        {"pattern_gmatch", PatternGmatch},
        {"pattern_gmatch_step", PatternGmatchStep},
        {"pattern_has_specials", PatternHasSpecials},
        {"pattern_gsub", PatternGsub},
        {nullptr, nullptr},
    };
    for (const luaL_Reg* f = kFunctions; f->name; ++f) {
        lua_pushcfunction(L, f->func);
        lua_setfield(L, primitives, f->name);
    }
}

}  // namespace corvend::plugin
