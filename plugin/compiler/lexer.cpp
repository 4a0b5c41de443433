/*
 * Splits Luau source text into tokens for a parser, one at a time with one token of lookahead. The
 * constructor scans the first token; after that Next and Peek call Scan, which handles names,
 * keywords and single characters itself and leaves strings, numbers, comments and longer operators
 * to ScanOther. The scans share a read position, a line count and a stack of open braces, so
 * tokens have to be read strictly in source order. Token text is the raw slice between delimiters
 * with escapes intact, and DecodeQuoted turns such a slice into its bytes later. Malformed input
 * does not stop the scan: it yields a Broken token, which Describe can word for an error message.
 */
#include "plugin/compiler/lexer.h"

#include <array>
#include <cstdio>
#include <cstring>

namespace corvend::luau::detail {
namespace {

// The order must match the Tok enumerators from And to While, because Describe indexes this table
// with the distance from Tok::And. A keyword added in one place but not the other would shift the
// names after it.
constexpr const char* kReservedWords[] = {
    "and", "break", "do", "else", "elseif", "end", "false", "for", "function", "if", "in",
    "local", "nil", "not", "or", "repeat", "return", "then", "true", "until", "while",
};

// Character classes, one table lookup per source byte.
// kPaired: '=', ':' and '.', a token of their own unless the same character follows (or, for
// '.', a digit), which is how most of them are written.
enum : uint8_t { kSpace = 1, kAlpha = 2, kDigit = 4, kSingle = 8, kPaired = 16 };
// Built at compile time. Bytes not listed keep class 0 and so reach ScanOther: quotes, most
// operators, NUL and bytes from 0x80 up. '[', '{' and '}' are left out on purpose, since '[' may
// open a long string and braces must update the brace stack, while ']' needs neither and is a
// plain single.
constexpr auto kClass = [] {
    std::array<uint8_t, 256> table{};
    for (int c = 'a'; c <= 'z'; ++c) table[c] = kAlpha;
    for (int c = 'A'; c <= 'Z'; ++c) table[c] = kAlpha;
    table['_'] = kAlpha;
    for (int c = '0'; c <= '9'; ++c) table[c] = kDigit;
    for (char c : {' ', '\t', '\r', '\n', '\v', '\f'}) table[static_cast<unsigned char>(c)] = kSpace;
    for (char c : {'(', ')', ',', ';', ']', '#', '?', '&', '|', '@'}) table[static_cast<unsigned char>(c)] = kSingle;
    for (char c : {'=', ':', '.'}) table[static_cast<unsigned char>(c)] = kPaired;
    return table;
}();
// The cast matters where char is signed: a byte such as 0xC3 would otherwise become a negative
// index.
bool Is(char c, uint8_t classes) { return (kClass[static_cast<unsigned char>(c)] & classes) != 0; }
bool IsAlpha(char c) { return Is(c, kAlpha); }
bool IsDigit(char c) { return Is(c, kDigit); }
bool IsSpace(char c) { return Is(c, kSpace); }

// Expects a non-empty word made of name characters, as Scan passes it.
Tok Reserved(std::string_view w) {
    // Reserved words are 2 to 8 letters; switch on length and first letter so a name
    // costs at most a couple of short compares.
    auto is = [&](const char* k, Tok t) { return std::memcmp(w.data(), k, w.size()) == 0 ? t : Tok::Name; };
    // The length is settled here before any memcmp, so comparing w.size() bytes covers the whole
    // keyword. No keyword has seven letters, so that length falls to the default.
    switch (w.size()) {
    case 2:
        switch (w[0]) {
        case 'd': return is("do", Tok::Do);
        case 'i': return w[1] == 'f' ? Tok::If : w[1] == 'n' ? Tok::In : Tok::Name;
        case 'o': return is("or", Tok::Or);
        default: return Tok::Name;
        }
    case 3:
        switch (w[0]) {
        case 'a': return is("and", Tok::And);
        case 'e': return is("end", Tok::End);
        case 'f': return is("for", Tok::For);
        // "nil" and "not" share a first letter, so the second picks the candidate and the compare
        // still has to confirm it: "nor" is tested against "not" and stays a name.
        case 'n': return w[1] == 'i' ? is("nil", Tok::Nil) : is("not", Tok::Not);
        default: return Tok::Name;
        }
    case 4:
        switch (w[0]) {
        case 'e': return is("else", Tok::Else);
        case 't': return w[1] == 'h' ? is("then", Tok::Then) : is("true", Tok::True);
        default: return Tok::Name;
        }
    case 5:
        switch (w[0]) {
        case 'b': return is("break", Tok::Break);
        case 'f': return is("false", Tok::False);
        case 'l': return is("local", Tok::Local);
        case 'u': return is("until", Tok::Until);
        case 'w': return is("while", Tok::While);
        default: return Tok::Name;
        }
    case 6:
        switch (w[0]) {
        case 'e': return is("elseif", Tok::Elseif);
        // "repeat" and "return" agree in their first two letters, so the third decides which one
        // to compare.
        case 'r': return w[2] == 'p' ? is("repeat", Tok::Repeat) : is("return", Tok::Return);
        default: return Tok::Name;
        }
    case 8: return is("function", Tok::Function);
    default: return Tok::Name;
    }
}

// Returns null for a token without a fixed spelling here, which Describe takes as the sign to use
// its last fallback.
const char* OperatorText(Tok t) {
    switch (t) {
    case Tok::Eq: return "==";
    case Tok::Ne: return "~=";
    case Tok::Le: return "<=";
    case Tok::Ge: return ">=";
    case Tok::Concat: return "..";
    case Tok::Dots: return "...";
    case Tok::DoubleColon: return "::";
    case Tok::Arrow: return "->";
    case Tok::FloorDiv: return "//";
    case Tok::AddAssign: return "+=";
    case Tok::SubAssign: return "-=";
    case Tok::MulAssign: return "*=";
    case Tok::DivAssign: return "/=";
    case Tok::FloorDivAssign: return "//=";
    case Tok::ModAssign: return "%=";
    case Tok::PowAssign: return "^=";
    case Tok::ConcatAssign: return "..=";
    default: return nullptr;
    }
}

// Appends one code point in the shortest UTF-8 form. U+20AC takes the three-byte branch: 0xE0 | 2,
// 0x80 | 0x02 and 0x80 | 0x2C give E2 82 AC. The last branch relies on the caller's limit of
// 0x10FFFF, which keeps cp >> 18 at 4 or less.
void AppendUtf8(std::string& out, uint32_t cp) {
    if (cp < 0x80) {
        out += static_cast<char>(cp);
    } else if (cp < 0x800) {
        out += static_cast<char>(0xC0 | (cp >> 6));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
        out += static_cast<char>(0xE0 | (cp >> 12));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (cp >> 18));
        out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    }
}

constexpr int kMaxUnicodeEscapeDigits = 16;

int HexValue(char c) {
    if (IsDigit(c)) return c - '0';
    // Setting the 0x20 bit folds upper case onto lower case, so 'F' becomes 'f' and yields 15.
    // Digits have already returned by now.
    c = static_cast<char>(c | ' ');
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
}

}  // namespace

// Takes the text between the quotes, not the quotes themselves. A false return means a bad escape,
// and `out` then holds just the part decoded before it.
bool DecodeQuoted(std::string_view raw, std::string& out) {
    out.clear();
    size_t i = 0;
    const size_t n = raw.size();
    while (i < n) {
        char c = raw[i];
        if (c != '\\') {
            out += c;
            ++i;
            continue;
        }
        // A backslash with nothing after it fails. Otherwise the escape letter is consumed here,
        // so in the cases below i already points past it.
        if (++i >= n) return false;
        c = raw[i++];
        switch (c) {
        case '\n': out += '\n'; break;
        case '\r':
            out += '\n';
            // A CR LF pair after the backslash counts as one line break and gives a single '\n'.
            if (i < n && raw[i] == '\n') ++i;
            break;
        case '\0': return false;
        case 'z':
            while (i < n && IsSpace(raw[i])) ++i;
            break;
        case 'x': {
            // exactly two hex digits
            if (i + 2 > n) return false;
            int hi = HexValue(raw[i]), lo = HexValue(raw[i + 1]);
            if (hi < 0 || lo < 0) return false;
            // For \x41 this is 4 * 16 + 1 = 65, the byte 'A'. The result is a raw byte and need
            // not be valid UTF-8.
            out += static_cast<char>(hi * 16 + lo);
            i += 2;
            break;
        }
        case 'u': {
            // \u{X...}: one to 16 hex digits, read into 32 bits (longer values wrap), at
            // most U+10FFFF once read
            if (i + 3 > n || raw[i] != '{' || raw[i + 1] == '}') return false;
            ++i;
            uint32_t cp = 0;
            // Stops at the closing brace or after 16 digits. A 17th digit is left unread, so the
            // test after the loop finds it in place of '}' and rejects the escape.
            for (int k = 0; k < kMaxUnicodeEscapeDigits && i < n && raw[i] != '}'; ++k, ++i) {
                const int h = HexValue(raw[i]);
                if (h < 0) return false;
                cp = cp * 16 + static_cast<uint32_t>(h);
            }
            if (i >= n || raw[i] != '}' || cp > 0x10FFFF) return false;
            ++i;
            AppendUtf8(out, cp);
            break;
        }
        default:
            if (IsDigit(c)) {
                int value = c - '0';
                // Takes at most two more digits, three in all. \065 gives 65, \2551 gives byte 255
                // followed by the character '1', and \256 is refused by the next test.
                for (int k = 0; k < 2 && i < n && IsDigit(raw[i]); ++k) value = value * 10 + (raw[i++] - '0');
                if (value > 255) return false;
                out += static_cast<char>(value);
                break;
            }
            // the named control escapes; any other character stands for itself
            switch (c) {
            case 'a': c = '\a'; break;
            case 'b': c = '\b'; break;
            case 'f': c = '\f'; break;
            case 'n': c = '\n'; break;
            case 'r': c = '\r'; break;
            case 't': c = '\t'; break;
            case 'v': c = '\v'; break;
            default: break;
            }
            out += c;
            break;
        }
    }
    return true;
}

Lexer::Lexer(std::string_view source) : src_(source) {
    // A first line starting with "#!" is a shell line, not code.
    if (src_.size() >= 2 && src_[0] == '#' && src_[1] == '!') {
        while (pos_ < src_.size() && src_[pos_] != '\n') ++pos_;
    }
    // Loads the first token so that current_ is usable before any call to Next. After a shell
    // line, pos_ rests on its '\n', which this scan counts, so the code below keeps its real line
    // number.
    Scan(current_);
}

// Scanning ahead moves the position, line count and brace stack past the current token, so a
// token's place should be read from its own line and column. Repeated calls return the same token
// until Next consumes it.
const Token& Lexer::Peek() {
    if (!hasPeek_) {
        Scan(peeked_);
        hasPeek_ = true;
    }
    return peeked_;
}

void Lexer::Next() {
    if (hasPeek_) {
        // The looked-ahead token has to be copied rather than scanned again, because pos_ is
        // already beyond it.
        current_ = peeked_;
        hasPeek_ = false;
    } else {
        Scan(current_);
    }
}

// Expects pos_ on a bracket. On a match such as "[==[" it moves pos_ past the second bracket and
// returns the number of '=' signs, here 2. Otherwise pos_ stays put, and the result is -1 for a
// lone bracket or -2 when '=' signs follow without a second bracket.
int Lexer::SkipLongSeparator() {
    char open = src_[pos_];
    size_t p = pos_ + 1;
    int level = 0;
    while (p < src_.size() && src_[p] == '=') {
        ++p;
        ++level;
    }
    if (p < src_.size() && src_[p] == open) {
        pos_ = p + 1;
        return level;
    }
    return level == 0 ? -1 : -2;
}

// Expects pos_ just past the opening bracket, with `level` from SkipLongSeparator. Escapes mean
// nothing in this text; the first closing bracket with the same number of '=' signs ends it.
bool Lexer::ReadLongBody(int level, size_t& contentStart, size_t& contentEnd) {
    // The first newline right after the opening bracket is not part of the text.
    if (pos_ < src_.size() && (src_[pos_] == '\r' || src_[pos_] == '\n')) {
        char first = src_[pos_++];
        // The second character is dropped just when it differs from the first, so CR LF goes as
        // one break while the second of two '\n' stays in the text.
        if (pos_ < src_.size() && (src_[pos_] == '\r' || src_[pos_] == '\n') && src_[pos_] != first) ++pos_;
        // Calls to Newline in this code come when pos_ is already just past the line break; keep
        // that order when adding one.
        Newline();
    }
    contentStart = pos_;
    while (pos_ < src_.size()) {
        char c = src_[pos_];
        if (c == ']') {
            size_t p = pos_ + 1;
            int l = 0;
            while (p < src_.size() && src_[p] == '=') {
                ++p;
                ++l;
            }
            if (l == level && p < src_.size() && src_[p] == ']') {
                contentEnd = pos_;
                pos_ = p + 1;
                return true;
            }
            // Resumes at p, not after it, because src_[p] may be the ']' that starts the real
            // close. In "]=]]" at level 0 the first bracket fails with one '=', and the scan then
            // finds "]]" from the second.
            pos_ = p;
            continue;
        }
        ++pos_;
        if (c == '\n') Newline();
    }
    // Set on failure too, since ScanOther slices the text of an unclosed string with these bounds.
    contentEnd = pos_;
    return false;
}

// Reads one literal piece of a backtick string, starting after the opening backtick or after the
// '}' that closed an expression. `a{x}b{y}c` gives InterpBegin "a", the tokens of x, InterpMid
// "b", the tokens of y, then InterpEnd "c". A string without expressions is one InterpSimple.
void Lexer::ScanInterpSection(Token& t, size_t start, bool first) {
    while (pos_ < src_.size()) {
        char c = src_[pos_];
        if (c == '`') {
            SetKind(t, first ? Tok::InterpSimple : Tok::InterpEnd, t.ch);
            t.text = src_.substr(start, pos_ - start);
            ++pos_;
            t.endLine = line_;
            return;
        }
        if (c == '{') {
            t.text = src_.substr(start, pos_ - start);
            if (pos_ + 1 < src_.size() && src_[pos_ + 1] == '{') {
                pos_ += 2;
                SetKind(t, Tok::BrokenInterpDoubleBrace, t.ch);
                t.endLine = line_;
                return;
            }
            ++pos_;
            // The 1 marks a brace opened by a string, so its matching '}' resumes the string
            // instead of becoming a token. Table braces push 0, which lets an expression hold
            // nested tables.
            braces_.push_back(1);
            SetKind(t, first ? Tok::InterpBegin : Tok::InterpMid, t.ch);
            t.endLine = line_;
            return;
        }
        // An unescaped line break or NUL ends the piece as broken, with pos_ left on that byte for
        // the next scan.
        if (c == '\n' || c == '\r' || c == '\0') break;
        if (c == '\\') {
            ++pos_;
            if (pos_ >= src_.size() || src_[pos_] == '\0') break;
            char e = src_[pos_++];
            // the brace of \u{...} opens no expression
            if (e == 'u' && pos_ < src_.size() && src_[pos_] == '{') {
                // Past the '{', the digits and the '}' are read as ordinary text, because a '}'
                // has no special meaning inside a literal piece.
                ++pos_;
                continue;
            }
            if (e == '\n') {
                Newline();
            } else if (e == '\r') {
                if (pos_ < src_.size() && src_[pos_] == '\n') ++pos_;
                Newline();
            } else if (e == 'z') {
                // The skipped space may contain line breaks, which would end the string if the
                // main loop saw them.
                while (pos_ < src_.size() && IsSpace(src_[pos_])) {
                    if (src_[pos_++] == '\n') Newline();
                }
            }
            continue;
        }
        ++pos_;
    }
    SetKind(t, Tok::BrokenInterp, t.ch);
    t.text = src_.substr(start, pos_ - start);
    t.endLine = line_;
    return;
}

// Inline in the token path. A single space between tokens, the most common gap, is stepped
// over without a branch; the loop only runs for longer gaps.
[[gnu::always_inline]] inline void Lexer::SkipSpace() {
    const size_t n = src_.size();
    const char* const text = src_.data();
    size_t p = pos_;
    // Adds 0 or 1 from the comparison. The bounds test before it is needed because the source may
    // end here.
    if (p < n) p += text[p] == ' ';
    while (p < n && IsSpace(text[p])) {
        // Lines are counted at '\n' alone, so CR LF adds one line and its '\r' passes as plain
        // space.
        if (text[p++] == '\n') {
            ++line_;
            lineStart_ = p;
        }
    }
    pos_ = p;
}

// The common tokens (names, keywords, single characters) are scanned here; the rest goes to
// ScanOther, so the hot path stays small.
void Lexer::Scan(Token& t) {
    const size_t n = src_.size();
    const char* const text = src_.data();
    SkipSpace();

    // The start position is recorded after the gap and before the token, since a string that spans
    // lines moves line_ while it is read.
    t.line = line_;
    t.column = Column(pos_);
    // pos_ does not move here, so further scans at the end keep giving Eof.
    if (pos_ >= n) {
        SetKind(t, Tok::Eof, t.ch);
        t.text = {};
        t.endLine = line_;
        return;
    }
    const size_t start = pos_;
    const char c = text[start];
    // Right for names and single characters, which cannot span lines; the multi-line tokens in
    // ScanOther set it again when they finish.
    t.endLine = line_;
    if (IsAlpha(c)) {
        size_t p = start + 1;
        while (p < n && Is(text[p], kAlpha | kDigit)) ++p;
        t.text = std::string_view(text + start, p - start);
        SetKind(t, Reserved(t.text), c);
        pos_ = p;
        return;
    }
    if (Is(c, kSingle | kPaired)) {
        const char d = start + 1 < n ? text[start + 1] : '\0';
        // A paired character is alone when the next one differs: "= " gives '=' here, while "=="
        // and "::" go on to ScanOther. A '.' before a digit goes there too, as ".5" is a number.
        if (Is(c, kSingle) || (d != c && !(c == '.' && IsDigit(d)))) {
            SetKind(t, Tok::Char, c);
            t.text = std::string_view(text + start, 1);
            pos_ = start + 1;
            return;
        }
    }
    ScanOther(t);
}


// Skips a comment at "--". False when it is an unfinished long comment, which becomes the
// token.
bool Lexer::SkipComment(Token& t) {
    const size_t n = src_.size();
    // Kept because reading a long comment moves line_. In a run of comments t still has the place
    // of the first one, so an unfinished later comment must overwrite it with its own start.
    uint32_t line = line_, column = Column(pos_);
    pos_ += 2;
    if (pos_ < n && src_[pos_] == '[') {
        size_t save = pos_;
        int level = SkipLongSeparator();
        // With a negative level the bracket is ordinary comment text, so "--[=x" runs to the end
        // of its line.
        if (level >= 0) {
            size_t a, b;
            if (!ReadLongBody(level, a, b)) {
                SetKind(t, Tok::BrokenComment, t.ch);
                t.line = line;
                t.column = column;
                t.endLine = line_;
                t.text = {};
                return false;
            }
            return true;
        }
        pos_ = save;
    }
    const void* eol = std::memchr(src_.data() + pos_, '\n', n - pos_);
    // Stops on the '\n' rather than after it, so that SkipSpace counts the line.
    pos_ = eol ? static_cast<size_t>(static_cast<const char*>(eol) - src_.data()) : n;
    return true;
}

void Lexer::ScanOther(Token& t) {
    const size_t n = src_.size();
    t.text = {};
    const size_t start = pos_;
    const char c = src_[pos_];
    SetKind(t, Tok::Char, c);
    auto finish = [&](Tok type, size_t length) {
        SetKind(t, type, c);
        pos_ = start + length;
        t.text = std::string_view(src_.data() + start, length);
        t.endLine = line_;
    };
    // Reads past the end as NUL, so the operator cases can look ahead without bounds checks of
    // their own.
    auto next = [&](size_t k) { return start + k < n ? src_[start + k] : '\0'; };

    if (IsDigit(c) || (c == '.' && IsDigit(next(1)))) {
        size_t p = pos_;
        // Takes the longest number-like run without judging it: "1..2" and "3x" are each one
        // Number token. A sign is accepted just after an e that directly follows the leading run,
        // so "1e-5" is whole, while "0x1e+5" splits into "0x1e", '+' and '5', the x having ended
        // that run.
        do {
            ++p;
        } while (p < n && (IsDigit(src_[p]) || src_[p] == '.' || src_[p] == '_'));
        if (p < n && (src_[p] == 'e' || src_[p] == 'E')) {
            ++p;
            if (p < n && (src_[p] == '+' || src_[p] == '-')) ++p;
        }
        while (p < n && (IsAlpha(src_[p]) || IsDigit(src_[p]))) ++p;
        return finish(Tok::Number, p - start);
    }

    switch (c) {
    case '"':
    case '\'': {
        size_t p = pos_ + 1;
        while (p < n && src_[p] != c) {
            char d = src_[p];
            // a NUL byte ends the text as a line end does
            if (d == '\n' || d == '\r' || d == '\0') break;
            if (d == '\\') {
                // The escaped character is stepped over together with its backslash, so \" does
                // not close the string and the second backslash of a pair does not start a new
                // escape.
                ++p;
                if (p >= n || src_[p] == '\0') break;
                char e = src_[p++];
                if (e == '\n') {
                    // The loop works on the local p, so pos_ must catch up before the line is
                    // counted.
                    pos_ = p;
                    Newline();
                } else if (e == '\r') {
                    if (p < n && src_[p] == '\n') ++p;
                    pos_ = p;
                    Newline();
                } else if (e == 'z') {
                    while (p < n && IsSpace(src_[p])) {
                        if (src_[p++] == '\n') {
                            pos_ = p;
                            Newline();
                        }
                    }
                }
                continue;
            }
            ++p;
        }
        // Reached without a closing quote, at the end of the source or on a line break or NUL. The
        // token keeps the text so far, and scanning resumes at the byte that stopped it.
        if (p >= n || src_[p] != c) {
            pos_ = p;
            SetKind(t, Tok::BrokenString, t.ch);
            t.text = src_.substr(start + 1, p - start - 1);
            t.endLine = line_;
            return;
        }
        SetKind(t, Tok::QuotedString, t.ch);
        t.text = src_.substr(start + 1, p - start - 1);
        pos_ = p + 1;
        t.endLine = line_;
        return;
    }
    case '`':
        ++pos_;
        return ScanInterpSection(t, pos_, true);
    case '[': {
        int level = SkipLongSeparator();
        if (level == -1) return finish(Tok::Char, 1);
        // "[=" without a second bracket begins no string. One character is consumed so that the
        // scan advances, and the text stays empty.
        if (level == -2) {
            SetKind(t, Tok::BrokenString, t.ch);
            ++pos_;
            t.endLine = line_;
            return;
        }
        size_t a, b;
        bool closed = ReadLongBody(level, a, b);
        SetKind(t, closed ? Tok::LongString : Tok::BrokenString, t.ch);
        t.text = src_.substr(a, b - a);
        t.endLine = line_;
        return;
    }
    case '{':
        braces_.push_back(0);
        break;
    case '}':
        // With no open brace on record, a stray '}' becomes a plain Char token.
        if (!braces_.empty()) {
            bool interp = braces_.back() != 0;
            braces_.pop_back();
            if (interp) {
                ++pos_;
                return ScanInterpSection(t, pos_, false);
            }
        }
        break;
    case '=':
        if (next(1) == '=') return finish(Tok::Eq, 2);
        break;
    case '~':
        if (next(1) == '=') return finish(Tok::Ne, 2);
        break;
    case '<':
        if (next(1) == '=') return finish(Tok::Le, 2);
        break;
    case '>':
        if (next(1) == '=') return finish(Tok::Ge, 2);
        break;
    case '.':
        // The three-character forms are tested first, otherwise "..." would be cut into ".." and
        // '.'.
        if (next(1) == '.') {
            if (next(2) == '.') return finish(Tok::Dots, 3);
            if (next(2) == '=') return finish(Tok::ConcatAssign, 3);
            return finish(Tok::Concat, 2);
        }
        break;
    case ':':
        if (next(1) == ':') return finish(Tok::DoubleColon, 2);
        break;
    case '-':
        if (next(1) == '-') {
            // Comments are rare next to tokens, so the common path does not look for them:
            // every comment and space up to the next token goes here, then that token is
            // scanned afresh (and is no comment, so this goes no deeper).
            do {
                // On false, t already holds the BrokenComment token and must not be scanned over.
                if (!SkipComment(t)) return;
                SkipSpace();
            } while (pos_ + 1 < n && src_[pos_] == '-' && src_[pos_ + 1] == '-');
            return Scan(t);
        }
        if (next(1) == '>') return finish(Tok::Arrow, 2);
        if (next(1) == '=') return finish(Tok::SubAssign, 2);
        break;
    case '+':
        if (next(1) == '=') return finish(Tok::AddAssign, 2);
        break;
    case '*':
        if (next(1) == '=') return finish(Tok::MulAssign, 2);
        break;
    case '/':
        // "//=" is tried before "//", and both before "/=", for the same longest-match reason as
        // the dots.
        if (next(1) == '/') return next(2) == '=' ? finish(Tok::FloorDivAssign, 3) : finish(Tok::FloorDiv, 2);
        if (next(1) == '=') return finish(Tok::DivAssign, 2);
        break;
    case '%':
        if (next(1) == '=') return finish(Tok::ModAssign, 2);
        break;
    case '^':
        if (next(1) == '=') return finish(Tok::PowAssign, 2);
        break;
    default:
        break;
    }
    // Also the way out for bytes with no case of their own, such as NUL or part of a UTF-8
    // sequence: each becomes a one-byte Char token.
    return finish(Tok::Char, 1);
}

// Strings appear with their raw text, escapes undecoded, and always in double quotes whatever
// delimiter the source used.
std::string Lexer::Describe(const Token& token) {
    switch (token.type) {
    case Tok::Eof: return "<eof>";
    case Tok::Char:
        // Control bytes and those from 0x7F up are shown in hex, so byte 0xC3 reads '\xC3' and a
        // message never carries half a UTF-8 sequence from a Char token.
        if (static_cast<unsigned char>(token.ch) < 0x20 || static_cast<unsigned char>(token.ch) >= 0x7f) {
            char buf[16];
            std::snprintf(buf, sizeof buf, "'\\x%02X'", static_cast<unsigned char>(token.ch));
            return buf;
        }
        return std::string("'") + token.ch + "'";
    case Tok::Name:
    case Tok::Number: return "'" + std::string(token.text) + "'";
    case Tok::QuotedString:
    case Tok::LongString: return "\"" + std::string(token.text) + "\"";
    case Tok::InterpSimple:
    case Tok::InterpBegin:
    case Tok::InterpMid:
    case Tok::InterpEnd: return "interpolated string";
    case Tok::BrokenString:
    case Tok::BrokenInterp: return "malformed string";
    case Tok::BrokenComment: return "unfinished comment";
    case Tok::BrokenInterpDoubleBrace: return "'{{', which is invalid (did you mean '\\{'?)";
    default: break;
    }
    // Depends on the keyword enumerators being contiguous: Tok::And maps to index 0, "and", and
    // Tok::While to the last entry.
    if (token.type >= Tok::And && token.type <= Tok::While) {
        return std::string("'") + kReservedWords[static_cast<int>(token.type) - static_cast<int>(Tok::And)] + "'";
    }
    if (const char* op = OperatorText(token.type)) return std::string("'") + op + "'";
    return "<unknown>";
}

}  // namespace corvend::luau::detail
