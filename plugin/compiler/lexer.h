#pragma once

// Luau tokens. The lexer hands out one token at a time (plus one of lookahead) and keeps
// no token list, so memory stays proportional to the tree, not to the source.

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

namespace corvend::luau::detail {

enum class Tok : uint8_t {
    Eof, Char, Name, Number, QuotedString, LongString,
    InterpSimple, InterpBegin, InterpMid, InterpEnd,
    BrokenString, BrokenComment, BrokenInterpDoubleBrace, BrokenInterp,
    // reserved words, in kReservedWords order
    And, Break, Do, Else, Elseif, End, False, For, Function, If, In, Local, Nil, Not, Or,
    Repeat, Return, Then, True, Until, While,
    // multi-character operators
    Eq, Ne, Le, Ge, Concat, Dots, DoubleColon, Arrow, FloorDiv,
    AddAssign, SubAssign, MulAssign, DivAssign, FloorDivAssign, ModAssign, PowAssign,
    ConcatAssign,
};

struct Token {
    Tok type = Tok::Eof;
    char ch = 0;            // for Tok::Char
    uint32_t line = 1;      // 1-based
    uint32_t column = 1;    // 1-based
    uint32_t endLine = 1;   // line of the token's last character
    std::string_view text;  // raw text; for strings the part between the delimiters
};

// Sets type and ch with one store. The parser tests the two together (a '(' is Char and
// '('), which the compiler reads as one 16-bit load; written as two byte stores they
// would stall that load on every token.
inline void SetKind(Token& t, Tok type, char ch) {
    static_assert(offsetof(Token, type) == 0 && offsetof(Token, ch) == 1);
    const uint16_t kind = static_cast<uint16_t>(static_cast<uint8_t>(type) | static_cast<uint8_t>(ch) << 8);
    std::memcpy(static_cast<void*>(&t), &kind, sizeof kind);
}

class Lexer {
public:
    explicit Lexer(std::string_view source);

    const Token& Current() const { return current_; }
    Token& MutableCurrent() { return current_; }
    const Token& Peek();
    void Next();

    // Text of a token for "got ..." in error messages.
    static std::string Describe(const Token& token);

private:
    void Scan(Token& t);
    void ScanOther(Token& t);
    void SkipSpace();
    bool SkipComment(Token& t);
    void ScanInterpSection(Token& t, size_t start, bool first);
    int SkipLongSeparator();  // at '[' or ']': level, -1 for a plain bracket, -2 for broken
    bool ReadLongBody(int level, size_t& contentStart, size_t& contentEnd);
    void Newline() { ++line_; lineStart_ = pos_; }
    uint32_t Column(size_t at) const { return static_cast<uint32_t>(at - lineStart_ + 1); }

    std::string_view src_;
    size_t pos_ = 0;
    size_t lineStart_ = 0;
    uint32_t line_ = 1;
    Token current_;
    Token peeked_;
    bool hasPeek_ = false;
    std::vector<uint8_t> braces_;  // 1 for a brace that resumes an interpolated string
};

// Decodes the escapes of a quoted string or interpolated-string section (both read them
// alike: "\{" and "\`" are among the characters that stand for themselves). Returns false
// on a malformed escape.
bool DecodeQuoted(std::string_view raw, std::string& out);

}  // namespace corvend::luau::detail
