// The time limit's checks in LuaJIT source text. The profiler runs in function mode, so
// compiled code carries a check only where it enters or leaves a Lua function; a loop
// that calls none would never see one. Every loop body (after each `do` and `repeat`),
// every backward `goto` and every return that may be a tail call (a self-recursive one
// never changes function) therefore calls a tiny function of the chunk's own. The scan
// follows LuaJIT's lexer exactly for the boundaries of strings, comments and numbers: a
// keyword it missed would be a loop without a check, so anything it cannot read is refused.

#include <string>
#include <string_view>
#include <unordered_set>

#include "plugin/compiler/compiler.h"

namespace corvend::luau {
namespace {

constexpr std::string_view kPrefix = "local function __ck() end ";
constexpr std::string_view kCall = " __ck(); ";
static_assert(kTimeCheckName == "__ck");

inline bool IsDigit(unsigned char c) { return c >= '0' && c <= '9'; }
// LuaJIT reads every byte from 0x80 up as part of a name.
inline bool IsIdent(unsigned char c) {
    return c >= 0x80 || c == '_' || IsDigit(c) || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}
inline bool IsSpace(unsigned char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }
inline bool IsEol(unsigned char c) { return c == '\n' || c == '\r'; }

bool IsKeyword(std::string_view w) {
    static constexpr std::string_view kWords[] = {"and",   "break", "do",    "else",   "elseif", "end",
                                                  "false", "for",   "function", "goto", "if",     "in",
                                                  "local", "nil",   "not",   "or",     "repeat", "return",
                                                  "then",  "true",  "until", "while"};
    if (w.size() < 2 || w.size() > 8 || w[0] < 'a' || w[0] > 'w') return false;
    for (std::string_view k : kWords)
        if (k == w) return true;
    return false;
}

struct Token {
    enum Kind { Name, String, Number, Punct, End } kind = End;
    size_t begin = 0, end = 0;
    uint32_t line = 0;
};

class Scanner {
public:
    Scanner(std::string_view s, size_t from, uint32_t line) : s_(s), i_(from), line_(line) {}

    // The next token; false (with `error`) where LuaJIT's lexer would stop with an error.
    bool Next(Token& t, std::string& error) {
        for (;;) {
            while (i_ < s_.size() && IsSpace(Byte(i_))) Newline();
            if (i_ >= s_.size()) {
                t = {Token::End, i_, i_, line_};
                return true;
            }
            if (s_[i_] == '-' && i_ + 1 < s_.size() && s_[i_ + 1] == '-') {
                i_ += 2;
                if (i_ < s_.size() && s_[i_] == '[') {
                    const int sep = SkipEq();
                    if (sep >= 0) {
                        if (!LongBracket(sep, error)) return false;
                        continue;
                    }
                }
                while (i_ < s_.size() && !IsEol(Byte(i_))) ++i_;
                continue;
            }
            break;
        }
        const size_t begin = i_;
        const unsigned char c = Byte(i_);
        const uint32_t line = line_;
        if (IsDigit(c) || (c == '.' && i_ + 1 < s_.size() && IsDigit(Byte(i_ + 1)))) {
            Number();
            t = {Token::Number, begin, i_, line};
            return true;
        }
        if (IsIdent(c)) {
            while (i_ < s_.size() && IsIdent(Byte(i_))) ++i_;
            t = {Token::Name, begin, i_, line};
            return true;
        }
        if (c == '"' || c == '\'') {
            if (!ShortString(c, error)) return false;
            t = {Token::String, begin, i_, line};
            return true;
        }
        if (c == '[') {
            const int sep = SkipEq();
            if (sep >= 0) {
                if (!LongBracket(sep, error)) return false;
                t = {Token::String, begin, i_, line};
                return true;
            }
            if (sep != -1) return Fail("invalid long string delimiter", error);
            t = {Token::Punct, begin, i_, line};  // '[' alone
            return true;
        }
        ++i_;
        // Two-byte tokens that matter here: '::' of labels, '..' (not a field's '.').
        if ((c == ':' || c == '.') && i_ < s_.size() && s_[i_] == static_cast<char>(c)) {
            ++i_;
            if (c == '.' && i_ < s_.size() && s_[i_] == '.') ++i_;
        }
        t = {Token::Punct, begin, i_, line};
        return true;
    }

private:
    unsigned char Byte(size_t i) const { return static_cast<unsigned char>(s_[i]); }

    // Steps over one byte, a line break of "\r\n" or "\n\r" as one, counting lines.
    void Newline() {
        const unsigned char c = Byte(i_++);
        if (!IsEol(c)) return;
        if (i_ < s_.size() && IsEol(Byte(i_)) && Byte(i_) != c) ++i_;
        ++line_;
    }

    bool Fail(const char* what, std::string& error) const {
        error = std::to_string(line_) + ": " + what;
        return false;
    }

    // At '[' or ']': steps over it and the '=' after it; their count if the same bracket
    // follows (not stepped over), else -count-1.
    int SkipEq() {
        const char b = s_[i_++];
        int count = 0;
        while (i_ < s_.size() && s_[i_] == '=') {
            ++i_;
            ++count;
        }
        return i_ < s_.size() && s_[i_] == b ? count : -count - 1;
    }

    // At the second '[' of a long string or comment: through its closing bracket.
    bool LongBracket(int sep, std::string& error) {
        ++i_;
        while (i_ < s_.size()) {
            if (s_[i_] == ']') {
                if (SkipEq() == sep) {
                    ++i_;
                    return true;
                }
            } else {
                Newline();
            }
        }
        return Fail("unfinished long string or comment", error);
    }

    bool ShortString(unsigned char quote, std::string& error) {
        ++i_;
        while (i_ < s_.size()) {
            const unsigned char c = Byte(i_);
            if (c == quote) {
                ++i_;
                return true;
            }
            if (IsEol(c)) return Fail("unfinished string", error);
            if (c != '\\') {
                ++i_;
                continue;
            }
            ++i_;
            if (i_ >= s_.size()) break;
            if (s_[i_] == 'z') {
                ++i_;
                while (i_ < s_.size() && IsSpace(Byte(i_))) Newline();
            } else {
                Newline();  // the escaped byte, an escaped line break whole
            }
        }
        return Fail("unfinished string", error);
    }

    // As LuaJIT reads one: name bytes and dots, and a sign right after an exponent's letter.
    void Number() {
        unsigned char xp = 'e';
        unsigned char prev = Byte(i_);
        if (prev == '0' && i_ + 1 < s_.size() && (Byte(i_ + 1) | 0x20) == 'x') xp = 'p';
        while (i_ < s_.size()) {
            const unsigned char c = Byte(i_);
            if (!(IsIdent(c) || c == '.' || ((c == '-' || c == '+') && (prev | 0x20) == xp))) break;
            prev = c;
            ++i_;
        }
    }

    std::string_view s_;
    size_t i_;
    uint32_t line_;
};

// Where LuaJIT's lexer starts: past a UTF-8 byte order mark and a first line that starts
// with '#' (its line break included).
size_t TextStart(std::string_view s) {
    size_t i = 0;
    if (s.substr(0, 3) == "\xEF\xBB\xBF") i = 3;
    if (i < s.size() && s[i] == '#') {
        while (i < s.size() && !IsEol(static_cast<unsigned char>(s[i]))) ++i;
        if (i < s.size()) {
            const char c = s[i++];
            if (i < s.size() && IsEol(static_cast<unsigned char>(s[i])) && s[i] != c) ++i;
        }
    }
    return i;
}

}  // namespace

bool AddTimeChecks(std::string_view source, std::string& out, std::string& error, TimeCheckSource from) {
    const size_t start = TextStart(source);
    out.clear();
    // LuaJIT refuses a binary chunk in text mode itself, with its own message.
    if (start < source.size() && source[start] == '\x1b') {
        out.assign(source);
        return true;
    }
    out.reserve(source.size() + source.size() / 16 + kPrefix.size() + 64);
    out.append(source.substr(0, start));
    out.append(kPrefix);
    size_t copied = start;
    auto insertAt = [&](size_t at) {
        out.append(source.substr(copied, at - copied));
        out.append(kCall);
        copied = at;
    };

    Scanner scan(source, start, start > 0 && IsEol(static_cast<unsigned char>(source[start - 1])) ? 2 : 1);
    std::unordered_set<std::string_view> labels;
    Token t[3];  // the current token and two of lookahead
    for (Token& k : t)
        if (!scan.Next(k, error)) return false;
    auto text = [&](const Token& k) { return source.substr(k.begin, k.end - k.begin); };
    auto isName = [&](const Token& k) { return k.kind == Token::Name && (!IsKeyword(text(k)) || text(k) == "goto"); };
    auto isPunct = [&](const Token& k, std::string_view p) { return k.kind == Token::Punct && text(k) == p; };
    Token prev{Token::Punct, 0, 0, 0};
    while (t[0].kind != Token::End) {
        const Token& cur = t[0];
        if (cur.kind == Token::Name) {
            const std::string_view w = text(cur);
            if (w == kTimeCheckName) {
                error = std::to_string(cur.line) + ": the name '" + std::string(kTimeCheckName) + "' is reserved";
                return false;
            }
            if (w == "do" || w == "repeat") {
                insertAt(cur.end);
            } else if (w == "return") {
                // A tail call is a single call expression: a name or '(' followed by a suffix.
                const Token& a = t[1];
                const Token& b = t[2];
                const bool call = isPunct(a, "(") ||
                                  (isName(a) && (b.kind == Token::String || isPunct(b, ".") || isPunct(b, "[") ||
                                                 isPunct(b, ":") || isPunct(b, "(") || isPunct(b, "{")));
                // The library's result handlers end a resume and LuaJIT's own functions are
                // no Lua code: neither loops.
                const bool handler = from == TimeCheckSource::Library && isName(a) && isPunct(b, "(") &&
                                     (text(a).ends_with(kLibraryFinishSuffix) || text(a).starts_with(kLibraryRawPrefix));
                if (call && !handler) insertAt(cur.begin);
            } else if (w == "goto" && t[1].kind == Token::Name && labels.count(text(t[1])) != 0) {
                insertAt(cur.begin);  // backward: its label came first
            } else if (isPunct(prev, "::") && isName(cur)) {
                labels.insert(w);
            }
        }
        prev = t[0];
        t[0] = t[1];
        t[1] = t[2];
        if (!scan.Next(t[2], error)) return false;
    }
    out.append(source.substr(copied));
    return true;
}

}  // namespace corvend::luau
