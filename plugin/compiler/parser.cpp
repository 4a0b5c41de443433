/*
 * A recursive-descent parser turns Luau source into syntax nodes in an arena and hands a sink one
 * top-level statement at a time, rewinding the arena after each. Statement and expression methods
 * call one another over a single current token, gathering lists on shared scratch stacks that
 * Commit copies into spans; types are parsed for syntax and dropped. Scopes live in one list of
 * local names, cut into functions by each function's starting position. Small numeric local
 * functions are cloned into a separate arena so that later calls can be written out in place. The
 * first error is thrown as ParseFailure and becomes a SyntaxError at the entry point.
 */
#include "plugin/compiler/parser.h"

#include <algorithm>
#include <charconv>
#include <cstring>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <type_traits>
#include <unordered_map>
#include <vector>

#include "plugin/compiler/lexer.h"

namespace corvend::luau::detail {
namespace {

// Thrown by Fail from any depth and caught in ParseChunk, so no parse method returns an error
// code. The scratch stacks are left as they stand, because the parser object is finished once this
// is thrown.
struct ParseFailure {
    uint32_t line;
    std::string message;
};

// Sits between the multiplicative operators (7) and the left priority of '^' (10). So -x^2 reads
// as -(x^2), since 10 > 8 lets the operand take the '^', while -a*b reads as (-a)*b, since 7 does
// not exceed 8.
constexpr int kUnaryPriority = 8;

// Both pointers belong to others: the info to the loop's node, the index to a variable on
// ParseLoopBody's stack. The entry is therefore popped before ParseLoopBody returns.
struct LoopContext {
    LoopInfo* info;
    int32_t* topIndex;  // index of the body statement being parsed at the loop's top level
};

// One entry per function being parsed, innermost last; entry 0 is the chunk itself. Loops are kept
// per function, so a break inside a nested function does not see the loop around that function.
struct FunctionState {
    bool vararg = false;
    // Size of the parser's list of locals when the function began. Names at lower indexes belong
    // to enclosing functions, and the function's own count is the list's size minus this.
    size_t localBase = 0;
    std::vector<LoopContext> loops;
    // Outer locals reached, by their place in the parser's list of locals (which stays
    // theirs while this function is parsed); kept only from kUpvalueCountFrom of them.
    std::vector<bool> reached;
    // Stays 0 for a function that starts with fewer than kUpvalueCountFrom outer locals, even if
    // it reads some of them, because its flags are then never set up.
    uint32_t upvalues = 0;
    uint32_t inlined = 0;  // calls written out in place: each leaves a local in its block
};

// a == b for names, most of them short: compared inline with two overlapping loads
// each, reading only the names' own bytes, instead of a call to memcmp.
[[gnu::always_inline]] inline bool SameName(std::string_view a, std::string_view b) {
    const size_t n = a.size();
    if (n != b.size()) return false;
    const char* x = a.data();
    const char* y = b.data();
    auto load8 = [](const char* p) { uint64_t v; std::memcpy(&v, p, 8); return v; };
    auto load4 = [](const char* p) { uint32_t v; std::memcpy(&v, p, 4); return v; };
    // The second load ends at the last byte, so the two cover all of it without reading past the
    // end. For n = 11 they read bytes 0 to 7 and 3 to 10. The next line does the same with 4
    // bytes: n = 5 reads 0 to 3 and 1 to 4.
    if (n >= 8 && n <= 16) return load8(x) == load8(y) && load8(x + n - 8) == load8(y + n - 8);
    if (n >= 4 && n < 8) return load4(x) == load4(y) && load4(x + n - 4) == load4(y + n - 4);
    // First, middle and last byte cover every length up to 3: indexes 0, 1, 2 for n = 3; 0, 1, 1
    // for n = 2; and 0 three times for n = 1. The empty name is answered first, since n - 1 would
    // wrap around.
    if (n < 4) return n == 0 || (x[0] == y[0] && x[n / 2] == y[n / 2] && x[n - 1] == y[n - 1]);
    return a == b;
}

// In Lua only nil and false are falsy, so 0 and the empty string count as true here. A false
// result means "not known", not "falsy": names, calls and parenthesised literals all give it.
bool IsTruthyLiteral(const Expr* e) {
    switch (e->kind) {
    case ExprKind::Number: case ExprKind::String: case ExprKind::True: case ExprKind::Table:
    case ExprKind::Function: case ExprKind::Interp:
        return true;
    default:
        return false;
    }
}

// A negative number has no token of its own: -5 is a Unary node over the Number 5. One minus is
// looked through, so a doubly negated or parenthesised number is not recognised.
bool IsNumberLiteral(const Expr* e) {
    if (e->kind == ExprKind::Unary && static_cast<const UnaryExpr*>(e)->op == UnOp::Minus) {
        e = static_cast<const UnaryExpr*>(e)->operand;
    }
    return e->kind == ExprKind::Number;
}

// The local in `x < 1`, `2 >= x` and the like. Ordering a value with a number succeeds
// only for a number (no metamethod runs), so where the condition holds, x is a number.
const NameExpr* NumberComparedLocal(const Expr* cond) {
    if (cond->kind != ExprKind::Binary) return nullptr;
    auto* b = static_cast<const BinaryExpr*>(cond);
    // Equality is left out because it proves nothing about the type: x ~= 1 also holds when x is a
    // string or nil.
    if (b->op != BinOp::Lt && b->op != BinOp::Le && b->op != BinOp::Gt && b->op != BinOp::Ge) return nullptr;
    // For `x < 1` the right side is the literal and x is taken from the left; for `2 >= x` it is
    // the reverse. With `1 < 2` the left literal is taken, and the kind test below turns it away.
    const Expr* other = IsNumberLiteral(b->right) ? b->left : IsNumberLiteral(b->left) ? b->right : nullptr;
    // A global does not qualify: it is looked up afresh at each read, so the value after the test
    // need not be the one that was compared.
    if (!other || other->kind != ExprKind::Name || !static_cast<const NameExpr*>(other)->local) return nullptr;
    return static_cast<const NameExpr*>(other);
}

// A value of an if-expression that is never false or nil where its condition holds: a
// literal of that kind, or the local the condition found to be a number, or its negation.
bool IsTruthyWhen(const Expr* cond, const Expr* value) {
    if (IsTruthyLiteral(value)) return true;
    const NameExpr* number = NumberComparedLocal(cond);
    if (!number) return false;
    // Negating a number gives a number, which is truthy. In `if x < 0 then -x else 0` the
    // condition yields x, the minus is stripped from -x, and the names match.
    if (value->kind == ExprKind::Unary && static_cast<const UnaryExpr*>(value)->op == UnOp::Minus) {
        value = static_cast<const UnaryExpr*>(value)->operand;
    }
    return value->kind == ExprKind::Name && static_cast<const NameExpr*>(value)->local &&
           SameName(static_cast<const NameExpr*>(value)->name, number->name);
}

// The left priority is tested against the limit of the enclosing ParseExpr, and the right one
// becomes the limit for the right operand. Equal values group to the left: in a - b - c the
// operand b is read with limit 6, the second '-' (6) does not exceed it, and the result is (a - b)
// - c. When this returns false the three outputs are not set.
bool BinaryPriority(const Token& t, BinOp& op, int& left, int& right) {
    switch (t.type) {
    case Tok::Char:
        switch (t.ch) {
        case '+': op = BinOp::Add; left = right = 6; return true;
        case '-': op = BinOp::Sub; left = right = 6; return true;
        case '*': op = BinOp::Mul; left = right = 7; return true;
        case '/': op = BinOp::Div; left = right = 7; return true;
        case '%': op = BinOp::Mod; left = right = 7; return true;
        // A right priority below the left groups to the right. In 2^3^2 the operand after the
        // first '^' is read with limit 9, and the second '^' (10) exceeds it, giving 2^(3^2).
        // Concatenation does the same with 5 and 4.
        case '^': op = BinOp::Pow; left = 10; right = 9; return true;
        case '<': op = BinOp::Lt; left = right = 3; return true;
        case '>': op = BinOp::Gt; left = right = 3; return true;
        default: return false;
        }
    case Tok::FloorDiv: op = BinOp::FloorDiv; left = right = 7; return true;
    case Tok::Concat: op = BinOp::Concat; left = 5; right = 4; return true;
    case Tok::Eq: op = BinOp::Eq; left = right = 3; return true;
    case Tok::Ne: op = BinOp::Ne; left = right = 3; return true;
    case Tok::Le: op = BinOp::Le; left = right = 3; return true;
    case Tok::Ge: op = BinOp::Ge; left = right = 3; return true;
    case Tok::And: op = BinOp::And; left = right = 2; return true;
    case Tok::Or: op = BinOp::Or; left = right = 1; return true;
    default: return false;
    }
}

bool CompoundOp(Tok t, BinOp& op) {
    switch (t) {
    case Tok::AddAssign: op = BinOp::Add; return true;
    case Tok::SubAssign: op = BinOp::Sub; return true;
    case Tok::MulAssign: op = BinOp::Mul; return true;
    case Tok::DivAssign: op = BinOp::Div; return true;
    case Tok::FloorDivAssign: op = BinOp::FloorDiv; return true;
    case Tok::ModAssign: op = BinOp::Mod; return true;
    case Tok::PowAssign: op = BinOp::Pow; return true;
    case Tok::ConcatAssign: op = BinOp::Concat; return true;
    default: return false;
    }
}

// A parenthesised name is a Paren node and so is refused as a target, as are calls and literals.
bool IsLValue(const Expr* e) {
    return e->kind == ExprKind::Name || e->kind == ExprKind::Field || e->kind == ExprKind::Index;
}

// Collects the names an expression reads, outside nested function bodies.
void CollectNames(const Expr* e, std::vector<std::string_view>& out) {
    // Names are appended in reading order with duplicates kept, locals and globals alike. Field
    // names, method names and the names of `name = value` table items are constants, not
    // variables, and are left out.
    switch (e->kind) {
    case ExprKind::Name: out.push_back(static_cast<const NameExpr*>(e)->name); break;
    case ExprKind::Field: CollectNames(static_cast<const FieldExpr*>(e)->object, out); break;
    case ExprKind::Index:
        CollectNames(static_cast<const IndexExpr*>(e)->object, out);
        CollectNames(static_cast<const IndexExpr*>(e)->key, out);
        break;
    case ExprKind::Call: {
        auto* c = static_cast<const CallExpr*>(e);
        CollectNames(c->function, out);
        for (Expr* a : c->args) CollectNames(a, out);
        break;
    }
    case ExprKind::Table:
        for (const TableItem& item : static_cast<const TableExpr*>(e)->items) {
            if (item.key) CollectNames(item.key, out);
            CollectNames(item.value, out);
        }
        break;
    case ExprKind::Unary: CollectNames(static_cast<const UnaryExpr*>(e)->operand, out); break;
    case ExprKind::Binary:
        CollectNames(static_cast<const BinaryExpr*>(e)->left, out);
        CollectNames(static_cast<const BinaryExpr*>(e)->right, out);
        break;
    case ExprKind::Paren: CollectNames(static_cast<const ParenExpr*>(e)->inner, out); break;
    case ExprKind::If: {
        auto* i = static_cast<const IfExpr*>(e);
        for (Expr* c : i->conditions) CollectNames(c, out);
        for (Expr* v : i->values) CollectNames(v, out);
        CollectNames(i->elseValue, out);
        break;
    }
    case ExprKind::Interp:
        for (Expr* x : static_cast<const InterpExpr*>(e)->exprs) CollectNames(x, out);
        break;
    // Literals and `...` hold no names, and a nested function is not entered.
    default: break;
    }
}

// One object parses one chunk. The scratch stacks are shared by all methods and nest: a method
// remembers the size on entry, pushes above it, and commits back down to it, so nested constructs
// can use the same stack.
class Parser {
public:
    // With inlining off, the scan budget starts out spent. ParseLocalFunction then never asks for
    // a candidate, inlines_ stays empty, and calls need no separate switch.
    Parser(std::string_view source, Arena& arena, bool inlineCalls)
        : lex_(source), arena_(arena), source_(source), inlineScans_(inlineCalls ? 0 : kMaxInlineScans) {}

    // The chunk's block, one statement at a time: each goes to the sink and its nodes are
    // dropped, so memory follows the largest statement, not the whole file.
    void Chunk(StatementSink& sink) {
        DepthGuard guard(*this);
        // The chunk counts as a vararg function, so `...` is accepted at top level. Its locals
        // start at index 0.
        functions_.push_back(FunctionState{true, 0, {}, {}, 0});
        while (!BlockFollow(Cur())) {
            // The mark is taken before the statement and rewound after the sink has had it, so the
            // sink must not keep pointers to nodes. What has to outlive the statement is kept
            // elsewhere: names in locals_ view the source text, and inline bodies live in
            // inlineArena_.
            const Arena::Mark mark = arena_.GetMark();
            Stat* stat = ParseStat();
            // Worked out before the rewind, after which the node may no longer be read. A type
            // alias gives a null statement, which never reaches the sink.
            const bool last = stat && (stat->kind == StatKind::Return || stat->kind == StatKind::Break ||
                                       stat->kind == StatKind::Continue);
            if (stat) sink.Statement(stat);
            arena_.Rewind(mark);
            if (IsChar(';')) Next();  // one ';' may end a statement; on its own it is none
            if (last) break;
        }
        // The loop also stops at a stray `end`, `else`, `elseif` or `until`, and after a return
        // with more text behind it. Either way the leftover token is reported here.
        if (Cur().type != Tok::Eof) Fail(Cur().line, "Expected <eof>, got " + Lexer::Describe(Cur()));
    }

private:
    // ---- tokens -------------------------------------------------------------------
    const Token& Cur() const { return lex_.Current(); }
    bool IsChar(char c) const { return Cur().type == Tok::Char && Cur().ch == c; }
    // The end line of the token being left is what ParsePrimary compares to spot a '(' on a new
    // line. Advancing the lexer directly would leave that value stale.
    void Next() {
        lastEndLine_ = Cur().endLine;
        lex_.Next();
    }
    [[noreturn]] void Fail(uint32_t line, std::string message) { throw ParseFailure{line, std::move(message)}; }

    static std::string TokenName(Tok t, char ch) {
        Token tok;
        tok.type = t;
        tok.ch = ch;
        return Lexer::Describe(tok);
    }
    // The character counts only for Tok::Char; for other token types the argument is ignored, and
    // callers pass 0.
    bool Is(Tok t, char ch) const { return Cur().type == t && (t != Tok::Char || Cur().ch == ch); }

    void Expect(Tok t, const char* context, char ch = 0) {
        if (!Is(t, ch)) {
            Fail(Cur().line, "Expected " + TokenName(t, ch) + " when parsing " + context + ", got " +
                                 Lexer::Describe(Cur()));
        }
        Next();
    }
    // The opener must be the caller's own copy, because the current token is overwritten as
    // parsing goes on. The message gives a column when opener and error share a line, and a line
    // number otherwise.
    void ExpectMatch(Tok t, char ch, const Token& open) {
        if (Is(t, ch)) {
            Next();
            return;
        }
        std::string where = open.line == Cur().line ? "column " + std::to_string(open.column)
                                                    : "line " + std::to_string(open.line);
        Fail(Cur().line, "Expected " + TokenName(t, ch) + " (to close " + Lexer::Describe(open) + " at " + where +
                             "), got " + Lexer::Describe(Cur()));
    }
    std::string_view ParseName(const char* context) {
        if (Cur().type != Tok::Name) {
            Fail(Cur().line, std::string("Expected identifier when parsing ") + context + ", got " +
                                 Lexer::Describe(Cur()));
        }
        // The view is taken before Next() replaces the token. It points into the source, so it
        // stays valid after the token and the arena's nodes are gone.
        std::string_view name = Cur().text;
        Next();
        return name;
    }

    // levels > 1 for constructs that the emitted code nests deeper than the source.
    struct DepthGuard {
        // Two counters with different limits: depth_ follows the parser's own recursion, height_
        // also adds the nodes that GrowChain reports. If the limit is hit here the object is never
        // completed and the counters stay raised, which is harmless because the parse ends.
        explicit DepthGuard(Parser& p, int levels = 1) : parser(p), levels(levels), height(p.height_) {
            parser.depth_ += levels;
            parser.height_ += levels;
            if (parser.depth_ > kMaxNesting) parser.TooDeep();
        }
        ~DepthGuard() {
            parser.depth_ -= levels;
            // Put back to the saved value, not reduced by the levels, so that nodes added by
            // GrowChain inside the construct are dropped as well.
            parser.height_ = height;
        }
        Parser& parser;
        int levels;
        int height;
    };
    [[noreturn]] void TooDeep() {
        Fail(Cur().line, "Exceeded allowed recursion depth; simplify your expression to make the code compile");
    }
    // One more node on a chain the parser builds without recursing.
    void GrowChain() {
        // A chain such as a + b + c is built in a loop but makes a tree as deep as it is long: two
        // operators add 2 here while depth_ is back where it was between operands. Without this, a
        // long flat chain would give a tree of unbounded depth.
        if (++height_ > kMaxHeight) TooDeep();
    }

    // ---- spans --------------------------------------------------------------------
    template <typename T>
    Span<T> Commit(std::vector<T>& scratch, size_t mark) {
        // Moves the entries above `mark` into the arena and cuts the stack back. With 3 entries
        // and mark 1, entries 1 and 2 are copied and 1 entry remains. An empty list allocates
        // nothing. Inner lists must be committed before outer ones, or the outer span would take
        // in their entries.
        Span<T> span;
        span.size = static_cast<uint32_t>(scratch.size() - mark);
        if (span.size) {
            span.data = static_cast<T*>(arena_.Allocate(sizeof(T) * span.size));
            // The arena returns raw memory, so each element is constructed in place instead of
            // being assigned.
            for (uint32_t i = 0; i < span.size; ++i) new (&span.data[i]) T(scratch[mark + i]);
        }
        scratch.resize(mark);
        return span;
    }

    // Expression and statement nodes alike: T's kind field takes an ExprKind or a StatKind.
    template <typename T, typename Kind>
    T* Make(Kind kind, uint32_t line) {
        T* node = arena_.New<T>();
        node->kind = kind;
        node->line = line;
        return node;
    }

    // ---- scopes -------------------------------------------------------------------
    void DeclareLocal(std::string_view name, uint32_t line) {
        // The limit is per function: locals of enclosing functions lie below localBase and do not
        // count. The test comes before the push, so exactly kMaxLocals can be in scope at once.
        if (locals_.size() - functions_.back().localBase >= kMaxLocals) {
            Fail(line, "Out of local registers when trying to allocate " + std::string(name) + ": exceeded limit " +
                           std::to_string(kMaxLocals));
        }
        // Tested before the push, so it counts the names that land at index 16 and above.
        // PopLocals must use the matching test before its pop, or the counts would drift from the
        // list.
        if (locals_.size() >= kScannedLocals) ++localCounts_[name];
        locals_.push_back(name);
        // A high-water mark, not a running count: it does not go down when a block at top level
        // ends.
        if (functions_.size() == 1) topLevelLocals_ = std::max(topLevelLocals_, locals_.size());
    }
    // Ends the scopes opened since locals_ had `size` entries.
    void PopLocals(size_t size) {
        while (!inlines_.empty() && inlines_.back().local >= size) inlines_.pop_back();
        while (locals_.size() > size) {
            // The entry about to go has index size - 1, so more than 16 entries means it was
            // counted. With 17 entries, index 16 is the one removed, the first that DeclareLocal
            // put in the map.
            if (locals_.size() > kScannedLocals) {
                auto it = localCounts_.find(locals_.back());
                // Entries are erased at zero because IsLocal asks only whether the name is
                // present. A name declared twice beyond the scanned part has count 2 and stays
                // until both scopes end.
                if (--it->second == 0) localCounts_.erase(it);
            }
            locals_.pop_back();
        }
    }
    // A short scan beats hashing for the few locals typical code has in scope; only names
    // declared beyond those are counted in the map, which keeps deeply nested scopes from
    // making every lookup long.
    bool IsLocal(std::string_view name) const {
        const size_t scanned = std::min(locals_.size(), kScannedLocals);
        for (size_t i = 0; i < scanned; ++i) {
            const std::string_view local = locals_[i];
            if (SameName(local, name)) return true;
        }
        // The map is consulted only after the first 16 names gave no match, and not at all while
        // the list is that short, which avoids hashing the name.
        return locals_.size() > kScannedLocals && localCounts_.count(name) != 0;
    }

    // A name inside a function that sees many outer locals: when the innermost local of
    // that name is outer, it is an upvalue of each function between it and its own.
    [[gnu::cold, gnu::noinline]] void NoteUpvalue(std::string_view name) {
        size_t at = locals_.size();
        while (at > 0 && !SameName(locals_[at - 1], name)) --at;
        if (at == 0) return;  // a global
        // The search ran from the innermost name outwards, so this is the declaration the name
        // refers to, even when outer scopes repeat it.
        const size_t local = at - 1;
        // Walks from the innermost function outwards and stops before entry 0, since the chunk has
        // no enclosing locals. With functions starting at 80 and 60 that both count, local 40 is
        // an upvalue of both, while local 70 is one for the inner function only: 70 >= 60 makes it
        // the outer function's own.
        for (size_t f = functions_.size(); f-- > 1;) {
            FunctionState& fn = functions_[f];
            if (local >= fn.localBase || fn.reached.empty()) break;
            // A flag already set means an earlier mention walked outwards from here, so each local
            // is counted once per function.
            if (fn.reached[local]) break;  // so are the functions around it
            fn.reached[local] = true;
            ++fn.upvalues;
        }
    }

    // One flag per outer local. It must run after the function's entry is pushed and before its
    // parameters are declared, while the list holds exactly the outer names. A non-empty vector is
    // also what marks the function as counting.
    [[gnu::cold, gnu::noinline]] void CountUpvalues() { functions_.back().reached.resize(locals_.size()); }

    // ---- blocks and statements ----------------------------------------------------
    static bool BlockFollow(const Token& t) {
        // These tokens end a block whatever opened it. Whether the one found is the right one is
        // left to the caller's ExpectMatch.
        return t.type == Tok::Eof || t.type == Tok::Else || t.type == Tok::Elseif || t.type == Tok::End ||
               t.type == Tok::Until;
    }

    // keepScope leaves the block's locals declared (repeat-until conditions see them).
    Block* ParseBlock(int32_t* topIndex, bool keepScope) {
        DepthGuard guard(*this);
        size_t scope = locals_.size();
        size_t mark = stats_.size();
        Block* block = arena_.New<Block>();
        while (!BlockFollow(Cur())) {
            // Set before the statement is parsed, so that a continue nested anywhere inside it,
            // such as in an if, reads the position of the loop-level statement that holds it.
            if (topIndex) *topIndex = static_cast<int32_t>(stats_.size() - mark);
            Stat* stat = ParseStat();
            if (IsChar(';')) Next();
            // A type alias leaves no statement and takes no index, so the indexes recorded above
            // match positions in the committed list.
            if (!stat) continue;
            stats_.push_back(stat);
            // Nothing may follow these in a block. Further text is not consumed here, and the
            // caller then fails when it looks for its closing token.
            if (stat->kind == StatKind::Return || stat->kind == StatKind::Break || stat->kind == StatKind::Continue) break;
        }
        block->stats = Commit(stats_, mark);
        block->endLine = Cur().line;
        if (!keepScope) PopLocals(scope);
        return block;
    }

    Stat* ParseStat() {
        // A copy, because Cur() refers to the lexer's token, which the first Next() overwrites.
        // The line and the opener are still needed after that.
        const Token start = Cur();
        switch (start.type) {
        case Tok::If: return ParseIf();
        case Tok::While: {
            Next();
            auto* s = Make<WhileStat>(StatKind::While, start.line);
            s->condition = ParseExpr();
            // Kept so that a missing `end` is reported against the `do` that opened the body.
            const Token doTok = Cur();
            Expect(Tok::Do, "while loop");
            s->body = ParseLoopBody(&s->loop, nullptr);
            ExpectMatch(Tok::End, 0, doTok);
            return s;
        }
        case Tok::Do: {
            Next();
            auto* s = Make<DoStat>(StatKind::Do, start.line);
            s->body = ParseBlock(nullptr, false);
            ExpectMatch(Tok::End, 0, start);
            return s;
        }
        case Tok::For: return ParseFor();
        case Tok::Repeat: return ParseRepeat();
        case Tok::Function: {
            Next();
            return ParseFunctionStat(start);
        }
        case Tok::Local: {
            Next();
            if (Cur().type == Tok::Function) {
                const Token fn = Cur();
                Next();
                return ParseLocalFunction(fn, start.line);
            }
            return ParseLocal(start.line);
        }
        case Tok::Return: {
            Next();
            auto* s = Make<ReturnStat>(StatKind::Return, start.line);
            // A return carries values unless the block ends or a ';' follows directly. There is no
            // line check: an expression on the next line belongs to the return.
            if (!BlockFollow(Cur()) && !IsChar(';')) s->values = ParseExprList();
            return s;
        }
        case Tok::Break: {
            Next();
            if (functions_.back().loops.empty()) Fail(start.line, "break statement must be inside a loop");
            return Make<Stat>(StatKind::Break, start.line);
        }
        case Tok::Char:
            // Attributes are checked for known names and then dropped; no node records them. Only
            // a function statement or a local function may follow.
            if (start.ch == '@') {
                ParseAttributes();
                const Token fn = Cur();
                if (fn.type == Tok::Function) {
                    Next();
                    return ParseFunctionStat(fn);
                }
                // One token of lookahead separates `local function` from a plain `local`, which an
                // attribute may not precede.
                if (fn.type == Tok::Local && lex_.Peek().type == Tok::Function) {
                    Next();
                    const Token fn2 = Cur();
                    Next();
                    return ParseLocalFunction(fn2, fn.line);
                }
                Fail(fn.line, "Expected 'function' after attribute, got " + Lexer::Describe(fn));
            }
            break;
        default:
            break;
        }
        // `type`, `export` and `continue` arrive here too. They are ordinary names to the lexer,
        // and ParseExprStat decides from what follows them.
        return ParseExprStat();
    }

    Block* ParseLoopBody(LoopInfo* loop, std::string_view* vars, size_t varCount = 0, bool keepScope = false) {
        DepthGuard guard(*this);  // the block a continue may need around the body
        int32_t topIndex = 0;
        // The loop is entered before its variables and body, and left before a repeat's condition
        // is parsed, so break and continue are accepted in the body alone.
        functions_.back().loops.push_back(LoopContext{loop, &topIndex});
        size_t scope = locals_.size();
        // Loop variables get a scope around the body's own, and they are declared only now, after
        // the caller has parsed the loop's header expressions.
        for (size_t i = 0; i < varCount; ++i) DeclareLocal(vars[i], Cur().line);
        Block* body = ParseBlock(&topIndex, keepScope);
        // With keepScope both the variables and the body's locals stay declared, and the caller
        // must end them itself, as ParseRepeat does after its condition.
        if (!keepScope) PopLocals(scope);
        functions_.back().loops.pop_back();
        return body;
    }

    Stat* ParseIf() {
        auto* s = Make<IfStat>(StatKind::If, Cur().line);
        // Conditions and blocks gather on separate stacks, one of each per branch, so
        // conditions[i] guards blocks[i] once both are committed. Nested ifs push and commit above
        // these marks.
        size_t condMark = exprs_.size(), blockMark = blocks_.size();
        Next();
        exprs_.push_back(ParseExpr());
        // Moves on to the latest `then` or `else`, so a missing `end` is reported against the
        // branch left open, not the first one.
        Token match = Cur();
        Expect(Tok::Then, "if statement");
        blocks_.push_back(ParseBlock(nullptr, false));
        while (Cur().type == Tok::Elseif) {
            Next();
            exprs_.push_back(ParseExpr());
            match = Cur();
            Expect(Tok::Then, "if statement");
            blocks_.push_back(ParseBlock(nullptr, false));
        }
        if (Cur().type == Tok::Else) {
            match = Cur();
            Next();
            s->elseBlock = ParseBlock(nullptr, false);
        }
        ExpectMatch(Tok::End, 0, match);
        s->conditions = Commit(exprs_, condMark);
        s->blocks = Commit(blocks_, blockMark);
        return s;
    }

    void SkipOptionalAnnotation() {
        if (IsChar(':')) {
            Next();
            ParseType();
        }
    }

    Stat* ParseFor() {
        const uint32_t line = Cur().line;
        Next();
        std::string_view first = ParseName("for loop");
        SkipOptionalAnnotation();
        if (IsChar('=')) {
            Next();
            auto* s = Make<NumericForStat>(StatKind::NumericFor, line);
            s->var = first;
            // The bounds and step are read before the variable exists: in `for i = i, 10` the
            // second i is the outer one. The variable is declared by ParseLoopBody.
            s->from = ParseExpr();
            Expect(Tok::Char, "index range", ',');
            s->to = ParseExpr();
            if (IsChar(',')) {
                Next();
                s->step = ParseExpr();
            }
            const Token doTok = Cur();
            Expect(Tok::Do, "for loop");
            // The single variable is passed as an array of one, so both kinds of for loop share
            // the same body code.
            s->body = ParseLoopBody(&s->loop, &s->var, 1);
            ExpectMatch(Tok::End, 0, doTok);
            return s;
        }
        auto* s = Make<GenericForStat>(StatKind::GenericFor, line);
        size_t mark = names_.size();
        names_.push_back(first);
        while (IsChar(',')) {
            Next();
            names_.push_back(ParseName("for loop"));
            SkipOptionalAnnotation();
        }
        s->names = Commit(names_, mark);
        Expect(Tok::In, "for loop");
        // As with numeric loops, the values are parsed before the names are declared, so `for k in
        // k` iterates over the outer k.
        s->values = ParseExprList();
        s->direct = IsDirectIteration(s->values);
        const Token doTok = Cur();
        Expect(Tok::Do, "for loop");
        s->body = ParseLoopBody(&s->loop, s->names.data, s->names.size);
        ExpectMatch(Tok::End, 0, doTok);
        return s;
    }

    // pairs(t), ipairs(t) and next, t always yield an iterator function, so the loop
    // needs no generalized-iteration check and keeps LuaJIT's fast path.
    bool IsDirectIteration(const Span<Expr*>& values) const {
        if (values.empty()) return false;
        // Only the first value can be the iterator. For `next, t` that is the name itself,
        // whatever follows; the other two forms must be the sole value.
        const Expr* e = values[0];
        if (e->kind == ExprKind::Name) {
            auto* n = static_cast<const NameExpr*>(e);
            // A local called `next` may hold anything, so the shortcut applies to the global name
            // only. The pairs and ipairs test below has the same condition.
            return !n->local && n->name == "next";
        }
        if (values.size != 1 || e->kind != ExprKind::Call) return false;
        auto* call = static_cast<const CallExpr*>(e);
        // `pairs:each(t)` is a method call and `x.pairs(t)` calls a field; neither is a call of
        // the global function.
        if (!call->method.empty() || call->function->kind != ExprKind::Name) return false;
        auto* fn = static_cast<const NameExpr*>(call->function);
        return !fn->local && (fn->name == "pairs" || fn->name == "ipairs");
    }

    Stat* ParseRepeat() {
        const Token start = Cur();
        Next();
        auto* s = Make<RepeatStat>(StatKind::Repeat, start.line);
        // Taken before the body so that one PopLocals after the condition ends the body's locals
        // too. Lua lets an `until` condition read locals declared in the loop.
        size_t scope = locals_.size();
        s->body = ParseLoopBody(&s->loop, nullptr, 0, true);
        ExpectMatch(Tok::Until, 0, start);
        s->condition = ParseExpr();
        PopLocals(scope);
        if (s->loop.firstContinueAt >= 0) CheckContinueUntil(s);
        return s;
    }

    // A continue jumps straight to the condition, so the condition may not read a local
    // that the jump skips.
    void CheckContinueUntil(RepeatStat* s) {
        std::vector<std::string_view> used;
        CollectNames(s->condition, used);
        // the body statement that last declares each name: that declaration is the one
        // the condition sees
        std::unordered_map<std::string_view, int32_t> declaredAt;
        const Span<Stat*>& stats = s->body->stats;
        for (uint32_t i = 0; i < stats.size; ++i) {
            if (stats[i]->kind == StatKind::Local) {
                // Later declarations overwrite earlier ones, so a name declared in statements 0
                // and 3 is recorded at 3.
                for (std::string_view n : static_cast<LocalStat*>(stats[i])->names) declaredAt[n] = static_cast<int32_t>(i);
            } else if (stats[i]->kind == StatKind::LocalFunction) {
                declaredAt[static_cast<LocalFunctionStat*>(stats[i])->name] = static_cast<int32_t>(i);
            }
        }
        for (std::string_view name : used) {
            auto found = declaredAt.find(name);
            // Testing against the first continue is enough, since it skips the most. With that
            // continue in statement 1, a local declared in statement 2 is skipped and fails, while
            // one from statement 0 is already set. Names not declared at the body's top level are
            // not found and pass.
            if (found != declaredAt.end() && found->second > s->loop.firstContinueAt) {
                Fail(s->condition->line, "Local " + std::string(name) +
                                             " used in the repeat..until condition is undefined because continue "
                                             "statement on line " +
                                             std::to_string(s->loop.firstContinueLine) + " jumps over it");
            }
        }
    }

    Stat* ParseFunctionStat(const Token& fnTok) {
        // The path holds the base name, the fields and any method name in order: `function
        // a.b:c()` gives a, b, c with method set.
        auto* s = Make<FunctionStat>(StatKind::Function, fnTok.line);
        size_t mark = names_.size();
        names_.push_back(ParseName("function name"));
        // The base name is read with ParseName, so it misses the upvalue note that ParsePrimary
        // makes for names in expressions. A global name is sorted out inside NoteUpvalue.
        if (functions_.back().localBase >= kUpvalueCountFrom) NoteUpvalue(names_.back());
        while (IsChar('.')) {
            Next();
            names_.push_back(ParseName("field name"));
        }
        if (IsChar(':')) {
            Next();
            names_.push_back(ParseName("method name"));
            s->method = true;
        }
        s->path = Commit(names_, mark);
        s->body = ParseFunctionBody(fnTok, s->method);
        return s;
    }

    Stat* ParseLocalFunction(const Token& fnTok, uint32_t line) {
        auto* s = Make<LocalFunctionStat>(StatKind::LocalFunction, line);
        s->name = ParseName("variable name");
        // Declared before the body so that the function can call itself, unlike the names of a
        // plain `local`, which come into scope after their values.
        DeclareLocal(s->name, line);
        const size_t local = locals_.size() - 1;
        s->body = ParseFunctionBody(fnTok, false);
        if (inlineScans_ < kMaxInlineScans) {
            // Registered after the body has been parsed, so calls inside it are never written out.
            // The index ties the entry to its local: PopLocals removes both together.
            if (const InlineBody* inlined = InlineCandidate(*s)) inlines_.push_back(InlineLocal{local, inlined});
        }
        return s;
    }

    Stat* ParseLocal(uint32_t line) {
        auto* s = Make<LocalStat>(StatKind::Local, line);
        size_t mark = names_.size();
        do {
            // Does nothing on the first pass, when no name has been pushed above the mark. On
            // later passes the loop condition has seen a ',' that still has to be skipped.
            if (!names_.empty() && names_.size() > mark) Next();  // the ','
            names_.push_back(ParseName("variable name"));
            SkipOptionalAnnotation();
        } while (IsChar(','));
        s->names = Commit(names_, mark);
        if (IsChar('=')) {
            Next();
            s->values = ParseExprList();
        }
        // Declaring after the values makes `local x = x` read the outer x on the right.
        for (std::string_view n : s->names) DeclareLocal(n, line);
        return s;
    }

    Stat* ParseExprStat() {
        const uint32_t line = Cur().line;
        // The statement's kind is known only after its first expression: a call stands alone, ','
        // or '=' starts an assignment, and an operator like '+=' a compound one. Nodes of a path
        // that leads nowhere simply stay in the arena until its rewind.
        Expr* e = ParsePrimary(true);
        if (e->kind == ExprKind::Call) {
            auto* s = Make<CallStat>(StatKind::Call, line);
            s->call = e;
            return s;
        }
        if (IsChar(',') || IsChar('=')) {
            auto* s = Make<AssignStat>(StatKind::Assign, line);
            size_t mark = exprs_.size();
            CheckLValue(e);
            exprs_.push_back(e);
            while (IsChar(',')) {
                Next();
                Expr* t = ParsePrimary(true);
                CheckLValue(t);
                exprs_.push_back(t);
            }
            Expect(Tok::Char, "assignment", '=');
            // Targets are taken off the scratch stack before the values are parsed onto it.
            s->targets = Commit(exprs_, mark);
            s->values = ParseExprList();
            return s;
        }
        BinOp op;
        if (CompoundOp(Cur().type, op)) {
            CheckLValue(e);
            Next();
            auto* s = Make<CompoundStat>(StatKind::Compound, line);
            s->op = op;
            s->target = e;
            s->value = ParseExpr();
            return s;
        }
        if (e->kind == ExprKind::Name) {
            std::string_view ident = static_cast<NameExpr*>(e)->name;
            // A bare Name here means that no '(', '.', '=' or other suffix followed. So `type(x)`
            // and `type = 1` have been handled above as a call and an assignment, and what remains
            // is an alias such as `type T = number`.
            if (ident == "type") {
                ParseTypeAlias();
                return nullptr;
            }
            if (ident == "export" && Cur().type == Tok::Name && Cur().text == "type") {
                Next();
                ParseTypeAlias();
                return nullptr;
            }
            // For the same reason `continue = 1` still assigns to a variable of that name.
            if (ident == "continue") return ParseContinue(line);
        }
        Fail(Cur().line, "Incomplete statement: expected assignment or a function call");
    }

    void CheckLValue(const Expr* e) {
        if (!IsLValue(e)) Fail(e->line, "Assigned expression must be a variable or a field");
    }

    Stat* ParseContinue(uint32_t line) {
        FunctionState& fn = functions_.back();
        if (fn.loops.empty()) Fail(line, "continue statement must be inside a loop");
        LoopContext& loop = fn.loops.back();
        // Named after the loop's depth in its function: enclosing loops differ, and loops
        // that share a name sit in separate blocks, where LuaJIT keeps labels apart.
        if (loop.info->continueLabel < 0) loop.info->continueLabel = static_cast<int32_t>(fn.loops.size() - 1);
        // Only the first continue is recorded; later ones leave it alone. topIndex is read now
        // because the body moves it on with its next statement.
        if (loop.info->firstContinueAt < 0) {
            loop.info->firstContinueAt = *loop.topIndex;
            loop.info->firstContinueLine = line;
        }
        auto* s = Make<ContinueStat>(StatKind::Continue, line);
        s->loop = loop.info;
        return s;
    }

    // ---- functions ----------------------------------------------------------------
    void ParseAttributes() {
        while (IsChar('@')) {
            Next();
            if (IsChar('[')) {
                Next();
                while (!IsChar(']')) {
                    CheckAttribute(ParseName("attribute"));
                    // Arguments of a bracketed attribute go through the ordinary expression
                    // parser, so their syntax is checked although the result is discarded.
                    if (IsChar('(') || IsChar('{') || Cur().type == Tok::QuotedString ||
                        Cur().type == Tok::LongString) {
                        ParseArgs();
                    }
                    if (!IsChar(',')) break;
                    Next();
                }
                Expect(Tok::Char, "attribute", ']');
            } else {
                CheckAttribute(ParseName("attribute"));
            }
        }
    }
    void CheckAttribute(std::string_view name) {
        if (name != "native" && name != "checked" && name != "deprecated") {
            Fail(Cur().line, "Invalid attribute '@" + std::string(name) + "'");
        }
    }

    FunctionBody* ParseFunctionBody(const Token& fnTok, bool method) {
        DepthGuard guard(*this);
        auto* body = arena_.New<FunctionBody>();
        body->line = fnTok.line;
        body->method = method;
        if (IsChar('<')) ParseGenericList();
        const Token open = Cur();
        Expect(Tok::Char, "function", '(');
        size_t mark = names_.size();
        bool vararg = false;
        while (!IsChar(')')) {
            // `...` must be the last parameter: the loop ends here and the ')' has to come next.
            if (Cur().type == Tok::Dots) {
                Next();
                vararg = true;
                if (IsChar(':')) {
                    Next();
                    ParseType();
                }
                break;
            }
            names_.push_back(ParseName("function argument"));
            SkipOptionalAnnotation();
            if (!IsChar(',')) break;
            Next();
        }
        ExpectMatch(Tok::Char, ')', open);
        body->params = Commit(names_, mark);
        body->vararg = vararg;
        if (IsChar(':')) {
            Next();
            ParseType();
        }
        // Pushed before self and the parameters are declared, so that localBase excludes them and
        // they count against this function's limit.
        functions_.push_back(FunctionState{vararg, locals_.size(), {}, {}, 0});
        if (__builtin_expect(locals_.size() >= kUpvalueCountFrom, false)) CountUpvalues();
        size_t scope = locals_.size();
        // A method's self comes first and uses up a local, although it is not listed in params.
        if (method) DeclareLocal("self", fnTok.line);
        for (std::string_view p : body->params) DeclareLocal(p, fnTok.line);
        body->body = ParseBlock(nullptr, false);
        body->endLine = Cur().line;
        ExpectMatch(Tok::End, 0, fnTok);
        PopLocals(scope);
        // Read before the entry is popped. By now nested functions have also added the upvalues
        // they reach through this one.
        body->upvalues = functions_.back().upvalues;
        functions_.pop_back();
        return body;
    }

    // ---- expressions --------------------------------------------------------------
    Span<Expr*> ParseExprList() {
        size_t mark = exprs_.size();
        exprs_.push_back(ParseExpr());
        while (IsChar(',')) {
            Next();
            exprs_.push_back(ParseExpr());
        }
        return Commit(exprs_, mark);
    }

    // Precedence climbing: the loop takes operators that bind tighter than `limit` and passes each
    // operator's right priority down for its right side. In a + b * c the '+' asks for an operand
    // with limit 6, the '*' (7) exceeds it, and b * c becomes the right operand.
    Expr* ParseExpr(int limit = 0) {
        DepthGuard guard(*this);
        Expr* left;
        const Token& t = Cur();
        UnOp uop;
        bool unary = true;
        if (t.type == Tok::Not) uop = UnOp::Not;
        else if (t.type == Tok::Char && t.ch == '-') uop = UnOp::Minus;
        else if (t.type == Tok::Char && t.ch == '#') uop = UnOp::Len;
        else unary = false;
        if (unary) {
            uint32_t line = t.line;
            Next();
            auto* u = Make<UnaryExpr>(ExprKind::Unary, line);
            u->op = uop;
            // The operand stops before anything weaker, and the loop below goes on from the unary
            // node: `not a == b` is (not a) == b, because '==' (3) does not exceed 8.
            u->operand = ParseExpr(kUnaryPriority);
            u->complex = u->operand->complex;
            left = u;
        } else {
            left = ParseAssertion();
        }
        BinOp op;
        int lp, rp;
        // The priorities may be read only when BinaryPriority returned true, which the order of
        // the two tests ensures.
        while (BinaryPriority(Cur(), op, lp, rp) && lp > limit) {
            uint32_t line = Cur().line;
            Next();
            GrowChain();
            auto* b = Make<BinaryExpr>(ExprKind::Binary, line);
            b->op = op;
            b->left = left;
            b->right = ParseExpr(rp);
            // The flag passes upwards from either side, so one complex part marks every operator
            // around it. A function expression does not pass on what its body contains.
            b->complex = b->left->complex || b->right->complex;
            left = b;
        }
        return left;
    }

    Expr* ParseAssertion() {
        Expr* e = ParseSimple();
        while (Cur().type == Tok::DoubleColon) {
            Next();
            ParseType();
            // A cast keeps one value: only a call or ... needs the parentheses for that.
            if (e->kind == ExprKind::Call || e->kind == ExprKind::Vararg) e = Wrap(e);
        }
        return e;
    }

    // Parentheses matter in Lua beyond grouping: they cut a call or `...` to exactly one value.
    // That is why the node is kept instead of returning the inner expression.
    Expr* Wrap(Expr* e) {
        auto* p = Make<ParenExpr>(ExprKind::Paren, e->line);
        p->inner = e;
        p->complex = e->complex;
        return p;
    }

    Expr* ParseSimple() {
        const Token& t = Cur();  // read before Next() only; what is needed after is copied
        const uint32_t line = t.line;
        switch (t.type) {
        case Tok::Nil: Next(); return Make<Expr>(ExprKind::Nil, line);
        case Tok::True: Next(); return Make<Expr>(ExprKind::True, line);
        case Tok::False: Next(); return Make<Expr>(ExprKind::False, line);
        case Tok::Number: {
            auto* n = Make<NumberExpr>(ExprKind::Number, line);
            // Read from the token's text before Next(). The value is always stored; the text is
            // kept in addition only for plain decimals.
            if (!ParseNumber(t.text, n->value)) Fail(line, "Malformed number");
            if (IsPlainDecimal(t.text)) n->text = t.text;
            Next();
            return n;
        }
        case Tok::QuotedString:
        case Tok::LongString:
            return ParseString();
        case Tok::BrokenString:
            Fail(t.line, "Malformed string; did you forget to finish it?");
        case Tok::Dots:
            // This looks at the innermost function only: an enclosing function's `...` is not
            // visible inside a nested one.
            if (!functions_.back().vararg) Fail(line, "Cannot use '...' outside of a vararg function");
            Next();
            return Make<Expr>(ExprKind::Vararg, line);
        case Tok::Char:
            if (t.ch == '{') return ParseTable();
            if (t.ch == '@') {
                ParseAttributes();
                const Token fn = Cur();
                Expect(Tok::Function, "function expression");
                auto* f = Make<FunctionExpr>(ExprKind::Function, fn.line);
                f->body = ParseFunctionBody(fn, false);
                return f;
            }
            break;
        case Tok::Function: {
            const Token fn = t;
            Next();
            auto* f = Make<FunctionExpr>(ExprKind::Function, line);
            f->body = ParseFunctionBody(fn, false);
            return f;
        }
        case Tok::If: return ParseIfExpr();
        case Tok::InterpSimple:
        case Tok::InterpBegin:
            return ParseInterp();
        case Tok::BrokenInterp:
            Fail(t.line, "Malformed interpolated string; did you forget to add a '`'?");
        case Tok::BrokenInterpDoubleBrace:
            Fail(t.line, "Double braces are not permitted within interpolated strings; did you mean '\\{'?");
        default:
            break;
        }
        return ParsePrimary(false);
    }

    // Digits with at most one '.', short enough that any correctly rounding reader,
    // LuaJIT's included, gets the same double from them: such a literal is written as it
    // stands, not formatted again from its value.
    static bool IsPlainDecimal(std::string_view text) {
        // Accepts 12.5 and 5, and refuses 1e5, 0x10 and 1_000 at the first character that is
        // neither a digit nor a '.'. The length covers the '.' too, so at most 15 digits pass.
        if (text.size() > 15) return false;
        bool dot = false, digit = false;
        for (char c : text) {
            if (c == '.') {
                if (dot) return false;
                dot = true;
            } else if (static_cast<unsigned>(c - '0') < 10) {
                digit = true;
            } else {
                return false;
            }
        }
        // A lone '.' contains no digit and is refused.
        return digit;
    }

    static bool ParseNumber(std::string_view text, double& value) {
        // Plain decimal integers, most literals, are their digits.
        if (text.size() <= 15) {
            // At most 15 digits stay below 10^15, which is under 2^53, so neither the sum nor the
            // conversion to double loses anything. Any other character ends the loop early and
            // sends the text to the general path.
            uint64_t v = 0;
            size_t i = 0;
            while (i < text.size() && static_cast<unsigned>(text[i] - '0') < 10) v = v * 10 + static_cast<uint64_t>(text[i++] - '0');
            if (i == text.size()) {
                value = static_cast<double>(v);
                return true;
            }
        }
        // Underscores carry no meaning; any length of digits is a number.
        std::string digits;
        digits.reserve(text.size());
        for (char c : text) {
            if (c != '_') digits += c;
        }
        const char* const buf = digits.c_str();
        const size_t n = digits.size();
        if (n == 0) return false;
        // A bare 0x has n = 2 and goes on to the decimal reader, which stops after the 0 and so
        // reports failure. 0b101 is read in base 2 and gives 5.
        if (n > 2 && buf[0] == '0' && (buf[1] == 'x' || buf[1] == 'X' || buf[1] == 'b' || buf[1] == 'B')) {
            const int base = (buf[1] == 'x' || buf[1] == 'X') ? 16 : 2;
            unsigned long long v = 0;
            auto [ptr, ec] = std::from_chars(buf + 2, buf + n, v, base);
            // Checked before the range error: from_chars moves its pointer past all matching
            // digits even when they overflow, so an overlong literal gets through and 0x1G does
            // not.
            if (ptr != buf + n) return false;
            // Luau keeps the value of a literal too wide for 64 bits at the 64-bit maximum.
            if (ec == std::errc::result_out_of_range) v = ~0ull;
            value = static_cast<double>(v);
            return true;
        }
        // from_chars would also accept a leading minus and words such as inf and nan, none of
        // which is a number literal here.
        if (buf[0] != '.' && (buf[0] < '0' || buf[0] > '9')) return false;
        auto [ptr, ec] = std::from_chars(buf, buf + n, value);
        if (ec == std::errc::result_out_of_range) {
            // Overflow reads as infinity and underflow as zero, as strtod gives them.
            value = std::strtod(buf, nullptr);
            return true;
        }
        // The whole text must be consumed: 1.2.3 stops at the second '.' and is refused.
        return ec == std::errc() && ptr == buf + n;
    }

    Expr* ParseString() {
        const Token t = Cur();
        auto* s = Make<StringExpr>(ExprKind::String, t.line);
        if (t.type == Tok::LongString) {
            // Copied only when a carriage return is present. Otherwise the value views the source,
            // as it does for quoted strings without a backslash.
            s->value = t.text.find('\r') == std::string_view::npos ? t.text : NormalizeNewlines(t.text);
        } else if (t.text.find('\\') == std::string_view::npos) {
            s->value = t.text;  // nothing to decode: the source's own bytes
        } else {
            if (!DecodeQuoted(t.text, decode_)) Fail(t.line, "String literal contains malformed escape sequence");
            // decode_ is reused by the next string, so the result moves into the arena to live as
            // long as its node.
            s->value = arena_.Copy(decode_);
        }
        Next();
        return s;
    }

    // \r\n, \n\r and a lone \r in a long string each read as one \n.
    std::string_view NormalizeNewlines(std::string_view text) {
        decode_.clear();
        for (size_t i = 0; i < text.size(); ++i) {
            char c = text[i];
            if (c == '\r' || c == '\n') {
                // Two newline characters merge only if they differ: \r\n gives one \n, while \n\n
                // and \r\r give two. \r\n\r gives two, the pair first and then the lone \r.
                if (i + 1 < text.size() && (text[i + 1] == '\r' || text[i + 1] == '\n') && text[i + 1] != c) ++i;
                decode_ += '\n';
            } else {
                decode_ += c;
            }
        }
        return arena_.Copy(decode_);
    }

    Expr* ParseInterp() {
        DepthGuard guard(*this, 2);  // written out as a parenthesised concatenation of calls
        const Token first = Cur();
        auto* e = Make<InterpExpr>(ExprKind::Interp, first.line);
        // Text pieces borrow the names_ stack. There is always one more piece than expressions:
        // `a{x}b` gives "a" and "b" around x, and a string without braces gives one piece and no
        // expression.
        size_t strMark = names_.size(), exprMark = exprs_.size();
        auto piece = [&](const Token& t) {
            if (t.text.find('\\') == std::string_view::npos) {
                names_.push_back(t.text);
                return;
            }
            if (!DecodeQuoted(t.text, decode_)) {
                Fail(t.line, "Interpolated string literal contains malformed escape sequence");
            }
            names_.push_back(arena_.Copy(decode_));
        };
        piece(first);
        bool isComplex = false;
        if (first.type == Tok::InterpBegin) {
            Next();
            for (;;) {
                // Reaching the next section with no expression in between means the braces were
                // empty.
                if (Cur().type == Tok::InterpMid || Cur().type == Tok::InterpEnd) {
                    Fail(Cur().line, "Malformed interpolated string, expected expression inside '{}'");
                }
                Expr* x = ParseExpr();
                isComplex |= x->complex;
                exprs_.push_back(x);
                const Token t = Cur();
                if (t.type == Tok::InterpMid) {
                    piece(t);
                    Next();
                    continue;
                }
                if (t.type == Tok::InterpEnd) {
                    piece(t);
                    break;
                }
                if (t.type == Tok::BrokenInterp) {
                    Fail(t.line, "Malformed interpolated string; did you forget to add a '`'?");
                }
                if (t.type == Tok::BrokenInterpDoubleBrace) {
                    Fail(t.line, "Double braces are not permitted within interpolated strings; did you mean '\\{'?");
                }
                Fail(t.line, "Malformed interpolated string; did you forget to add a '}'?");
            }
        }
        // Leaves the closing section, or the single one of a plain string. It waits until here
        // because the text of that token was still needed.
        Next();
        e->strings = Commit(names_, strMark);
        e->exprs = Commit(exprs_, exprMark);
        e->complex = isComplex;
        return e;
    }

    Expr* ParseIfExpr() {
        auto* e = Make<IfExpr>(ExprKind::If, Cur().line);
        size_t condMark = exprs_.size();
        std::vector<Expr*> values;  // interleaving with the conditions on one scratch stack is awkward
        Next();
        bool childComplex = false;
        // An elseif chain becomes one node with parallel lists, conditions[i] choosing values[i].
        // The final else is required, since an expression must have a value in every case.
        for (;;) {
            Expr* c = ParseExpr();
            Expect(Tok::Then, "if then else expression");
            Expr* v = ParseExpr();
            childComplex |= c->complex || v->complex;
            exprs_.push_back(c);
            values.push_back(v);
            if (Cur().type == Tok::Elseif) {
                Next();
                continue;
            }
            break;
        }
        Expect(Tok::Else, "if then else expression");
        e->elseValue = ParseExpr();
        childComplex |= e->elseValue->complex;
        e->conditions = Commit(exprs_, condMark);
        size_t valueMark = exprs_.size();
        // The conditions have already been committed off this stack, so the values can now pass
        // through it in the same way.
        exprs_.insert(exprs_.end(), values.begin(), values.end());
        e->values = Commit(exprs_, valueMark);
        bool allTruthy = true;
        // In Lua, `c and v or e` picks v only if v is truthy. Form 1 records that each value is
        // truthy where its own condition holds, as in `if x < 0 then -x else y`.
        for (uint32_t i = 0; i < e->values.size; ++i) allTruthy &= IsTruthyWhen(e->conditions[i], e->values[i]);
        if (allTruthy) e->form = 1;
        else if (e->values.size == 1 && IsTruthyLiteral(e->elseValue)) e->form = 2;
        // Form 2 is the mirror case: one value that may be falsy, with a truthy literal in the
        // else part. What fits neither keeps form 0 and counts as complex even when its parts are
        // simple.
        e->complex = childComplex || e->form == 0;
        return e;
    }

    Expr* ParseTable() {
        const Token open = Cur();
        Next();
        auto* t = Make<TableExpr>(ExprKind::Table, open.line);
        size_t mark = items_.size();
        bool isComplex = false;
        while (!IsChar('}')) {
            TableItem item;
            if (IsChar('[')) {
                const Token bracket = Cur();
                Next();
                item.kind = TableItem::Keyed;
                item.key = ParseExpr();
                ExpectMatch(Tok::Char, ']', bracket);
                Expect(Tok::Char, "table field", '=');
                item.value = ParseExpr();
                isComplex |= item.key->complex;
            } else if (Cur().type == Tok::Name && lex_.Peek().type == Tok::Char && lex_.Peek().ch == '=') {
                // The lookahead tells `{x = 1}` from the positional `{x}` and `{x == 1}`; '==' is
                // a token of its own and does not match '='. The name is taken before the two
                // Next() calls skip it and the '='.
                item.kind = TableItem::Named;
                item.name = Cur().text;
                Next();
                Next();
                item.value = ParseExpr();
            } else {
                item.value = ParseExpr();
            }
            isComplex |= item.value->complex;
            items_.push_back(item);
            if (IsChar(',') || IsChar(';')) {
                Next();
                continue;
            }
            break;
        }
        // The line of the closing brace, read before ExpectMatch moves past it.
        t->endLine = Cur().line;
        ExpectMatch(Tok::Char, '}', open);
        t->items = Commit(items_, mark);
        t->complex = isComplex;
        return t;
    }

    Expr* ParsePrimary(bool asStatement) {
        (void)asStatement;
        const Token& t = Cur();
        Expr* e;
        if (t.type == Tok::Name) {
            auto* n = Make<NameExpr>(ExprKind::Name, t.line);
            n->name = t.text;
            // Settled at the point of reading with the scopes open right now, so a local declared
            // later in the block does not affect this name.
            n->local = IsLocal(t.text);
            if (__builtin_expect(n->local && functions_.back().localBase >= kUpvalueCountFrom, false)) NoteUpvalue(t.text);
            Next();
            e = n;
        } else if (t.type == Tok::Char && t.ch == '(') {
            const Token open = t;
            Next();
            Expr* inner = ParseExpr();
            ExpectMatch(Tok::Char, ')', open);
            // Wrapped even around a plain name, so `(a) = 1` fails the assignment check and
            // `(f())` alone is no call statement.
            e = Wrap(inner);
        } else {
            Fail(t.line, "Expected identifier when parsing expression, got " + Lexer::Describe(t));
        }
        // Suffixes are applied in a loop and raise height_ once each: a.b.c() adds 3. The old
        // value returns at the end, so neighbouring chains do not add up, while arguments parsed
        // midway count from the raised height.
        const int height = height_;
        for (;; GrowChain()) {
            const Token& s = Cur();
            if (s.type == Tok::Char && s.ch == '.') {
                Next();
                auto* f = Make<FieldExpr>(ExprKind::Field, s.line);
                f->object = e;
                f->name = ParseName("field name");
                f->complex = e->complex;
                e = f;
            } else if (s.type == Tok::Char && s.ch == '[') {
                const Token open = s;
                Next();
                auto* x = Make<IndexExpr>(ExprKind::Index, open.line);
                x->object = e;
                x->key = ParseExpr();
                ExpectMatch(Tok::Char, ']', open);
                x->complex = e->complex || x->key->complex;
                e = x;
            } else if (s.type == Tok::Char && s.ch == ':') {
                uint32_t line = s.line;
                Next();
                std::string_view method = ParseName("method name");
                if (IsChar('<') && lex_.Peek().type == Tok::Char && lex_.Peek().ch == '<') ParseExplicitTypeArgs();
                e = MakeCall(e, method, line);
            } else if ((s.type == Tok::Char && (s.ch == '(' || s.ch == '{')) || s.type == Tok::QuotedString ||
                       s.type == Tok::LongString) {
                // A '(' on a later line than the previous token's end could begin a new statement,
                // so `f` followed by `(x)` on the next line is an error. Strings and '{' cannot
                // begin a statement and are exempt.
                if (s.type == Tok::Char && s.ch == '(' && s.line != lastEndLine_) {
                    Fail(s.line,
                         "Ambiguous syntax: this looks like an argument list for a function call, but could also "
                         "be a start of new statement; use ';' to separate statements");
                }
                e = MakeCall(e, {}, s.line);
            } else if (s.type == Tok::Char && s.ch == '<' && lex_.Peek().type == Tok::Char && lex_.Peek().ch == '<') {
                ParseExplicitTypeArgs();
            } else {
                break;
            }
        }
        height_ = height;
        return e;
    }

    // f<<T, U>>(x): explicit type instantiation, dropped.
    void ParseExplicitTypeArgs() {
        const Token open = Cur();
        // Skips the outer '<'. ParseTypeArgs then reads the inner pair with its contents, and the
        // outer '>' closes the whole.
        Next();
        ParseTypeArgs();
        ExpectMatch(Tok::Char, '>', open);
    }

    Expr* MakeCall(Expr* function, std::string_view method, uint32_t line) {
        auto* c = Make<CallExpr>(ExprKind::Call, line);
        c->function = function;
        c->method = method;
        // Parsed before this call is considered for writing out, so calls among the arguments take
        // their share of the room first.
        c->args = ParseArgs();
        bool isComplex = function->complex;
        for (Expr* a : c->args) isComplex |= a->complex;
        // Only a direct call by local name qualifies. A method call, a field or a global never
        // refers to an entry in inlines_.
        if (__builtin_expect(!inlines_.empty(), false) && method.empty() && function->kind == ExprKind::Name &&
            static_cast<NameExpr*>(function)->local) {
            c->inlined = InlinedAt(static_cast<NameExpr*>(function)->name);
            isComplex |= c->inlined != nullptr;  // written out as statements before its own
        }
        c->complex = isComplex;
        return c;
    }

    // ---- small local functions written out at their calls ---------------------------
    // A call of a small local function costs more than its body, and it splits a compiled
    // loop at the call's boundaries. One whose every later mention in the chunk is a direct
    // call (never assigned, passed, shadowed or declared again) and whose body is
    // arithmetic on numbers from its own parameters and locals, returning one value, is
    // written out at its calls where the parameters it reads are numbers; it is called as
    // before where they are not, so errors, metamethods and tracebacks stay as they were.
    static constexpr int kMaxInlineScans = 32;
    // Counted over the whole body, leading locals and result together, not per expression.
    static constexpr uint32_t kMaxInlineNodes = 48;
    // Applied to the parameters and to the leading locals separately. It also keeps parameter
    // indexes small enough for the bit mask of the ones read.
    static constexpr size_t kMaxInlineLocals = 8;
    static constexpr size_t kInlineLocalRoom = 150;  // caller's locals and the body's, at most
    struct InlineLocal {
        // Once the list of locals is cut to this size or below, PopLocals drops the entry, so a
        // candidate does not outlast its scope.
        size_t local;  // place in locals_
        const InlineBody* body;
    };

    // A candidate in scope is the innermost local of its name: nothing after it declares
    // that name again (OnlyCalledAfter).
    const InlineBody* InlinedAt(std::string_view name) {
        for (size_t i = inlines_.size(); i-- > 0;) {
            const InlineBody* b = inlines_[i].body;
            if (!SameName(b->name, name)) continue;
            FunctionState& fn = functions_.back();
            const size_t used = locals_.size() - fn.localBase + fn.inlined;
            // The 1 is for the local that each written-out call leaves. With 140 in use, 4
            // parameters and 5 locals the sum is 150 and fits; with 141 it is 151, and this call
            // stays an ordinary one while the candidate remains usable elsewhere.
            if (used + 1 + b->params.size + b->localNames.size > kInlineLocalRoom) return nullptr;
            // Never reduced within a function, even after the block holding the call has ended, so
            // the estimate can only be too high.
            ++fn.inlined;
            return b;
        }
        return nullptr;
    }

    // Arithmetic on numbers: nothing in it can fail, call or be seen from outside.
    static bool NumericExpr(const Expr* e, const std::vector<std::string_view>& names, uint32_t& nodes,
                           uint32_t& paramsRead, size_t paramCount) {
        if (e->complex || ++nodes > kMaxInlineNodes) return false;
        switch (e->kind) {
        case ExprKind::Number: return true;
        case ExprKind::Name: {
            auto* n = static_cast<const NameExpr*>(e);
            if (!n->local) return false;
            // Searching from the back respects shadowing. With names a, b, a and two parameters, a
            // finds index 2, a body local, and no parameter is marked as read.
            for (size_t i = names.size(); i-- > 0;) {  // the innermost of a name
                if (names[i] != n->name) continue;
                if (i < paramCount) paramsRead |= 1u << i;
                return true;
            }
            // A local missing from the list belongs to an enclosing function. Its value is not
            // known to be a number, so the body is refused.
            return false;
        }
        case ExprKind::Paren:
            return NumericExpr(static_cast<const ParenExpr*>(e)->inner, names, nodes, paramsRead, paramCount);
        case ExprKind::Unary: {
            auto* u = static_cast<const UnaryExpr*>(e);
            return u->op == UnOp::Minus && NumericExpr(u->operand, names, nodes, paramsRead, paramCount);
        }
        case ExprKind::Binary: {
            auto* b = static_cast<const BinaryExpr*>(e);
            switch (b->op) {
            case BinOp::Add: case BinOp::Sub: case BinOp::Mul: case BinOp::Div: case BinOp::Mod: case BinOp::Pow:
                return NumericExpr(b->left, names, nodes, paramsRead, paramCount) &&
                       NumericExpr(b->right, names, nodes, paramsRead, paramCount);
            // Comparisons, `and`, `or`, concatenation and floor division end up here and
            // disqualify the function.
            default: return false;
            }
        }
        default: return false;
        }
    }

    // Whether every mention of `name` in the text after `from` is `name(` and none follows
    // `function`. Plain bytes, strings and comments included: it may refuse, never miss one.
    bool OnlyCalledAfter(std::string_view name, const char* from) const {
        auto ident = [](char c) {
            return c == '_' || (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
        };
        auto space = [](char c) { return c == ' ' || (c >= '\t' && c <= '\r'); };
        const char* begin = source_.data();
        const char* end = begin + source_.size();
        for (const char* p = from; p < end;) {
            const auto* hit = static_cast<const char*>(memmem(p, static_cast<size_t>(end - p), name.data(), name.size()));
            if (hit == nullptr) return true;
            const char* after = hit + name.size();
            p = after;
            // A hit inside a longer identifier is a different name: looking for add skips the one
            // in padding. The search goes on behind the hit.
            if ((hit > begin && ident(hit[-1])) || (after < end && ident(*after))) continue;
            const char* q = after;
            while (q < end && space(*q)) ++q;
            // Assigning, passing or returning the name fails here, and so does a call written with
            // a string or a table, because only '(' is accepted after spaces.
            if (q == end || *q != '(') return false;
            // Walks back over spaces to see whether the word before is `function`: `function f(`
            // looks like a call but gives f a new value.
            const char* b = hit;
            while (b > begin && space(b[-1])) --b;
            constexpr std::string_view kFunction = "function";
            if (static_cast<size_t>(b - begin) >= kFunction.size() &&
                std::string_view(b - kFunction.size(), kFunction.size()) == kFunction)
                return false;
        }
        return true;
    }

    Expr* CloneInline(const Expr* e) {
        // The original nodes vanish when their top-level statement is rewound, while calls may
        // come in later statements. Each case makes a shallow copy first and then replaces the
        // child pointers, which until then still lead to the old nodes.
        auto copy = [&](auto* from) {
            using T = std::remove_const_t<std::remove_pointer_t<decltype(from)>>;
            T* to = inlineArena_.New<T>(*from);
            to->line = 0;  // written at the call's line
            return to;
        };
        switch (e->kind) {
        case ExprKind::Number: {
            auto* n = copy(static_cast<const NumberExpr*>(e));
            n->text = inlineArena_.Copy(n->text);
            return n;
        }
        case ExprKind::Name: {
            auto* n = copy(static_cast<const NameExpr*>(e));
            n->name = inlineArena_.Copy(n->name);
            return n;
        }
        case ExprKind::Unary: {
            auto* u = copy(static_cast<const UnaryExpr*>(e));
            u->operand = CloneInline(u->operand);
            return u;
        }
        case ExprKind::Binary: {
            auto* b = copy(static_cast<const BinaryExpr*>(e));
            b->left = CloneInline(b->left);
            b->right = CloneInline(b->right);
            return b;
        }
        case ExprKind::Paren: {
            auto* p = copy(static_cast<const ParenExpr*>(e));
            p->inner = CloneInline(p->inner);
            return p;
        }
        default: return copy(e);  // not reached: NumericExpr allows no other kind
        }
    }
    Span<std::string_view> CloneNames(const std::vector<std::string_view>& names) {
        Span<std::string_view> span;
        span.size = static_cast<uint32_t>(names.size());
        span.data = static_cast<std::string_view*>(inlineArena_.Allocate(sizeof(std::string_view) * names.size()));
        for (size_t i = 0; i < names.size(); ++i) new (&span.data[i]) std::string_view(inlineArena_.Copy(names[i]));
        return span;
    }

    // Accepts the shape `local n = e` repeated, then `return e`. For `local function mix(a, b, t)
    // return a + (b - a) * t end` the result has 8 nodes and reads all three parameters, so it
    // goes on to the text scan. Null means the function is called as usual.
    const InlineBody* InlineCandidate(const LocalFunctionStat& s) {
        const FunctionBody* f = s.body;
        if (f->vararg || f->method || f->params.empty() || f->params.size > kMaxInlineLocals) return nullptr;
        const Span<Stat*> stats = f->body->stats;
        if (stats.empty() || stats.size > kMaxInlineLocals + 1) return nullptr;
        std::vector<std::string_view> names(f->params.begin(), f->params.end());
        uint32_t nodes = 0, paramsRead = 0;
        // Runs over everything but the last statement; i + 1 is compared so that the unsigned size
        // is never reduced below zero.
        for (uint32_t i = 0; i + 1 < stats.size; ++i) {
            if (stats[i]->kind != StatKind::Local) return nullptr;
            auto* l = static_cast<const LocalStat*>(stats[i]);
            if (l->names.size != 1 || l->values.size != 1 ||
                !NumericExpr(l->values[0], names, nodes, paramsRead, f->params.size))
                return nullptr;
            // Added only after its value has been checked, so a value can refer to parameters and
            // earlier locals but not to itself.
            names.push_back(l->names[0]);
        }
        if (stats[stats.size - 1]->kind != StatKind::Return) return nullptr;
        auto* r = static_cast<const ReturnStat*>(stats[stats.size - 1]);
        if (r->values.size != 1 || !NumericExpr(r->values[0], names, nodes, paramsRead, f->params.size)) return nullptr;
        // Its own name must still call it from inside the block its parameters open.
        for (std::string_view n : names)
            if (n == s.name) return nullptr;
        // Counted only for functions that passed the cheap checks. Each scan may read the rest of
        // the source, so the limit bounds the total work on chunks with many small functions.
        ++inlineScans_;
        // The scan starts right behind the declared name, which relies on s.name still viewing the
        // source: a copied name would point outside the text being searched.
        if (!OnlyCalledAfter(s.name, s.name.data() + s.name.size())) return nullptr;
        auto* b = inlineArena_.New<InlineBody>();
        b->name = inlineArena_.Copy(s.name);
        // One bit per parameter the body reads. With parameters a, b, c and `return a * c` it is
        // binary 101, which is 5.
        b->numberParams = paramsRead;
        b->params = CloneNames(std::vector<std::string_view>(f->params.begin(), f->params.end()));
        // names holds the parameters first and then the body's locals, so the locals start at
        // params.size.
        b->localNames = CloneNames(std::vector<std::string_view>(names.begin() + f->params.size, names.end()));
        const uint32_t count = stats.size - 1;
        b->localValues.size = count;
        // A body that is just a return has no values; one slot is still requested so that the
        // allocation is never empty.
        b->localValues.data = static_cast<Expr**>(inlineArena_.Allocate(sizeof(Expr*) * (count ? count : 1)));
        for (uint32_t i = 0; i < count; ++i)
            b->localValues.data[i] = CloneInline(static_cast<const LocalStat*>(stats[i])->values[0]);
        b->result = CloneInline(r->values[0]);
        return b;
    }

    // Lua has three call forms: a parenthesised list, a single table and a single string. The last
    // two give exactly one argument, and `f()` gives an empty span without touching the scratch
    // stack.
    Span<Expr*> ParseArgs() {
        const Token open = Cur();
        if (open.type == Tok::Char && open.ch == '(') {
            Next();
            if (IsChar(')')) {
                Next();
                return {};
            }
            Span<Expr*> args = ParseExprList();
            ExpectMatch(Tok::Char, ')', open);
            return args;
        }
        size_t mark = exprs_.size();
        if (open.type == Tok::Char && open.ch == '{') {
            exprs_.push_back(ParseTable());
        } else if (open.type == Tok::QuotedString || open.type == Tok::LongString) {
            exprs_.push_back(ParseString());
        } else {
            Fail(open.line, "Expected '(', '{' or <string> when parsing function call, got " + Lexer::Describe(open));
        }
        return Commit(exprs_, mark);
    }

    // ---- types (parsed and dropped) -----------------------------------------------
    void ParseTypeAlias() {
        // The word `type` has already been consumed. `type function f() ... end` takes this
        // branch.
        if (Cur().type == Tok::Function) {
            const Token fn = Cur();
            Next();
            ParseName("type function name");
            // The body is ordinary code run by the type checker; it is checked and dropped.
            ParseFunctionBody(fn, false);
            return;
        }
        ParseName("type name");
        if (IsChar('<')) ParseGenericList();
        Expect(Tok::Char, "type alias", '=');
        ParseType();
    }

    // Closes a type argument or generic list; a '>=' token is split so `A<B>= x` parses.
    void CloseAngle(const Token& open) {
        if (Cur().type == Tok::Ge) {
            Token& t = lex_.MutableCurrent();
            // Kind, column and text change together, so that the remaining '=' looks like a token
            // the lexer had produced. Next() is not called: the '=' stays current for the caller
            // to read.
            SetKind(t, Tok::Char, '=');
            t.column += 1;
            t.text = t.text.substr(1);
            return;
        }
        ExpectMatch(Tok::Char, '>', open);
    }

    void ParseGenericList() {
        DepthGuard guard(*this);
        const Token open = Cur();
        Next();
        while (!IsChar('>')) {
            ParseName("generic type name");
            // Marks the name as a type pack, as in `T...`.
            if (Cur().type == Tok::Dots) Next();
            if (IsChar('=')) {
                Next();
                ParseType();
            }
            if (!IsChar(',')) break;
            Next();
        }
        CloseAngle(open);
    }

    void ParseTypeArgs() {
        DepthGuard guard(*this);
        const Token open = Cur();
        Next();
        // Stops at '>=' as well, since CloseAngle can take the '>' out of that token.
        while (!IsChar('>') && Cur().type != Tok::Ge) {
            ParseType();
            if (!IsChar(',')) break;
            Next();
        }
        CloseAngle(open);
    }

    void ParseType() {
        DepthGuard guard(*this);
        // A union or intersection may begin with its operator, which helps when it is laid out one
        // member per line.
        if (IsChar('|') || IsChar('&')) Next();
        ParseSimpleType();
        // Suffixes and operators are taken in the order they come, with no precedence between '|'
        // and '&', since no type node is built from them.
        for (;;) {
            if (IsChar('?')) {
                Next();
            } else if (IsChar('|') || IsChar('&')) {
                Next();
                ParseSimpleType();
            } else {
                break;
            }
        }
    }

    void ParseSimpleType() {
        DepthGuard guard(*this);
        const Token t = Cur();
        switch (t.type) {
        case Tok::Nil: case Tok::True: case Tok::False: case Tok::QuotedString: case Tok::LongString:
            Next();
            return;
        case Tok::Dots:
            Next();
            ParseType();
            return;
        case Tok::Name:
            // typeof holds a real expression, so the ordinary parser reads it and local names in
            // it are resolved as usual. Without a '(' behind it, typeof is treated as a type name.
            if (t.text == "typeof" && lex_.Peek().type == Tok::Char && lex_.Peek().ch == '(') {
                Next();
                const Token open = Cur();
                Next();
                ParseExpr();
                ExpectMatch(Tok::Char, ')', open);
                return;
            }
            Next();
            // One qualifier is accepted, as in `Module.Type`.
            if (IsChar('.')) {
                Next();
                ParseName("field name");
            }
            if (IsChar('<')) ParseTypeArgs();
            if (Cur().type == Tok::Dots) Next();  // generic pack T...
            return;
        case Tok::Function:
            break;
        case Tok::Char:
            if (t.ch == '{') return ParseTableType();
            if (t.ch == '(') return ParseParenType();
            if (t.ch == '<') {
                // A generic function type such as `<T>(T) -> T`; the type parameters make sense
                // only in front of a parameter list.
                ParseGenericList();
                if (!IsChar('(')) {
                    Fail(Cur().line, "Expected '(' when parsing function parameters, got " + Lexer::Describe(Cur()));
                }
                return ParseParenType();
            }
            break;
        default:
            break;
        }
        Fail(t.line, "Expected type, got " + Lexer::Describe(t));
    }

    // (A, B) -> C, (A), or a type pack (A, B) in a return or argument position.
    void ParseParenType() {
        const Token open = Cur();
        Next();
        while (!IsChar(')')) {
            // Parameter names in function types are optional. The lookahead tells `(x: number)`
            // from `(number)`, and the name and its ':' are skipped.
            if (Cur().type == Tok::Name && lex_.Peek().type == Tok::Char && lex_.Peek().ch == ':') {
                Next();
                Next();
            }
            ParseType();
            if (!IsChar(',')) break;
            Next();
        }
        ExpectMatch(Tok::Char, ')', open);
        // Without an arrow this was a parenthesised type or a pack. The two are not told apart, so
        // whether a pack fits the position is not checked.
        if (Cur().type == Tok::Arrow) {
            Next();
            ParseType();
        }
    }

    void ParseTableType() {
        const Token open = Cur();
        Next();
        while (!IsChar('}')) {
            if (Cur().type == Tok::Name && (Cur().text == "read" || Cur().text == "write")) {
                const Token& p = lex_.Peek();
                // `read` and `write` are ordinary names unless a property or an indexer follows:
                // in `{read x: number}` the word is skipped, while in `{read: number}` a ':'
                // follows and it is the property's name.
                if (p.type == Tok::Name || (p.type == Tok::Char && p.ch == '[')) Next();
            }
            if (IsChar('[')) {
                const Token bracket = Cur();
                Next();
                ParseType();
                ExpectMatch(Tok::Char, ']', bracket);
                Expect(Tok::Char, "table type", ':');
                ParseType();
            } else if (Cur().type == Tok::Name && lex_.Peek().type == Tok::Char && lex_.Peek().ch == ':') {
                Next();
                Next();
                ParseType();
            } else {
                ParseType();  // {T}: array type
            }
            if (IsChar(',') || IsChar(';')) {
                Next();
                continue;
            }
            break;
        }
        ExpectMatch(Tok::Char, '}', open);
    }

public:
    // The most top-level locals in scope at any one time, which can exceed the number still in
    // scope at the end.
    size_t TopLevelLocals() const { return topLevelLocals_; }

private:
    Lexer lex_;
    // The caller's arena, rewound after each top-level statement.
    Arena& arena_;
    // Tokens, names and undecoded strings are views of this text, so it must stay in place and
    // unchanged for the whole parse.
    std::string_view source_;
    Arena inlineArena_;  // lives through the chunk: top-level statements' nodes do not
    std::vector<InlineLocal> inlines_;  // innermost last
    int inlineScans_ = 0;
    size_t topLevelLocals_ = 0;
    uint32_t lastEndLine_ = 1;
    int depth_ = 0;
    std::vector<FunctionState> functions_;
    // Not next to depth_: the compiler would update the adjacent pair with one 8-byte
    // access, which stalls on the 4-byte stores that restore each on the way out.
    int height_ = 0;
    std::vector<std::string_view> locals_;  // declared names, innermost last
    static constexpr size_t kScannedLocals = 16;
    std::unordered_map<std::string_view, uint32_t> localCounts_;  // in scope beyond the scanned ones
    // Scratch stacks for lists of unknown length, empty between top-level statements. Their
    // capacity is reused, so typical lists cost no allocation of their own.
    std::vector<Stat*> stats_;
    std::vector<Expr*> exprs_;
    std::vector<Block*> blocks_;
    std::vector<std::string_view> names_;
    std::vector<TableItem> items_;
    // Holds one decoded string at a time; whatever must last is copied to the arena before the
    // next one.
    std::string decode_;
};

}  // namespace

// Returns true with info filled in and error untouched, or false with error filled in and info
// untouched. Statements before the error have already reached the sink by then, so on failure the
// caller has to discard what the sink produced.
bool ParseChunk(std::string_view source, Arena& arena, StatementSink& sink, SyntaxError& error, ChunkInfo& info,
                bool inlineCalls) {
    Parser parser(source, arena, inlineCalls);
    try {
        // Only ParseFailure is caught below. Anything else thrown, by the sink or by a failed
        // allocation, passes through to the caller.
        parser.Chunk(sink);
        info.topLevelLocals = static_cast<uint32_t>(parser.TopLevelLocals());
        return true;
    } catch (const ParseFailure& failure) {
        error.line = failure.line;
        error.message = failure.message;
        return false;
    }
}

}  // namespace corvend::luau::detail
