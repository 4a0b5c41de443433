#include "plugin/compiler/emitter.h"

#include <algorithm>
#include <charconv>
#include <cstring>
#include <functional>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "plugin/compiler/compiler.h"

namespace corvend::luau::detail {
namespace {

bool NeedsRename(std::string_view name) {
    return name == "goto" || name.substr(0, kReservedPrefix.size()) == kReservedPrefix;
}

// A field name that LuaJIT reads as a keyword needs the bracket form.
bool IsLuaJitOnlyKeyword(std::string_view name) { return name == "goto"; }

// An operator written as a call of a helper, which returns exactly one value.
bool IsHelperCall(const Expr* e) {
    if (e->kind == ExprKind::Unary) {
        auto* u = static_cast<const UnaryExpr*>(e);
        return u->op == UnOp::Len && u->operand->kind != ExprKind::String && u->operand->kind != ExprKind::Interp;
    }
    return e->kind == ExprKind::Binary && static_cast<const BinaryExpr*>(e)->op == BinOp::FloorDiv;
}

// `{x}`: written as the helper's call alone.
bool IsSingleHole(const Expr* e) {
    if (e->kind != ExprKind::Interp) return false;
    auto* s = static_cast<const InterpExpr*>(e);
    return s->exprs.size == 1 && s->strings[0].empty() && s->strings[1].empty();
}

bool IsConstant(const Expr* e) {
    switch (e->kind) {
    case ExprKind::Nil: case ExprKind::True: case ExprKind::False: case ExprKind::Number:
    case ExprKind::String:
        return true;
    default:
        return false;
    }
}

// Whether LuaJIT may read an expression as a constant (it folds arithmetic, negation and
// `not` of constants, and some and/or): literals and operators over literals.
bool MayFoldToConstant(const Expr* e) {
    switch (e->kind) {
    case ExprKind::Nil: case ExprKind::True: case ExprKind::False: case ExprKind::Number:
    case ExprKind::String:
        return true;
    case ExprKind::Unary: return MayFoldToConstant(static_cast<const UnaryExpr*>(e)->operand);
    case ExprKind::Paren: return MayFoldToConstant(static_cast<const ParenExpr*>(e)->inner);
    case ExprKind::Binary: {
        auto* b = static_cast<const BinaryExpr*>(e);
        return MayFoldToConstant(b->left) && MayFoldToConstant(b->right);
    }
    case ExprKind::Interp: return static_cast<const InterpExpr*>(e)->exprs.empty();
    case ExprKind::If: {
        auto* i = static_cast<const IfExpr*>(e);
        for (const Expr* c : i->conditions) if (!MayFoldToConstant(c)) return false;
        for (const Expr* v : i->values) if (!MayFoldToConstant(v)) return false;
        return MayFoldToConstant(i->elseValue);
    }
    default: return false;
    }
}

// The key of a table field as far as it is known before the script runs.
struct FieldKey {
    enum Kind : uint8_t { Unknown, String, Number, Boolean } kind = Unknown;
    std::string_view text;
    double number = 0;
    bool operator==(const FieldKey& o) const {
        return kind == o.kind && (kind == String ? text == o.text : number == o.number);
    }
};
struct FieldKeyHash {
    size_t operator()(const FieldKey& k) const {
        return k.kind == FieldKey::String ? std::hash<std::string_view>()(k.text) : std::hash<double>()(k.number);
    }
};

FieldKey KeyOf(const TableItem& item, uint32_t position) {
    FieldKey k;
    if (item.kind == TableItem::List) {
        k.kind = FieldKey::Number;
        k.number = position;
    } else if (item.kind == TableItem::Named) {
        k.kind = FieldKey::String;
        k.text = item.name;
    } else if (item.key->kind == ExprKind::String) {
        k.kind = FieldKey::String;
        k.text = static_cast<const StringExpr*>(item.key)->value;
    } else if (item.key->kind == ExprKind::Number) {
        k.kind = FieldKey::Number;
        k.number = static_cast<const NumberExpr*>(item.key)->value;
    } else if (item.key->kind == ExprKind::True || item.key->kind == ExprKind::False) {
        k.kind = FieldKey::Boolean;
        k.number = item.key->kind == ExprKind::True;
    }
    return k;
}

// LuaJIT fills a constructor's fields of constant key and value from a template before
// it stores any other, while Luau stores every field in the order written. The two agree
// unless a field stored at run time comes before a constant one that may have its key.
// `position` is the index a positional field takes.
bool StoresOutOfOrder(const TableExpr* t) {
    auto surelyTemplate = [](const TableItem& item) {
        return (item.kind != TableItem::Keyed || (IsConstant(item.key) && item.key->kind != ExprKind::Nil)) &&
               IsConstant(item.value);
    };
    auto mayBeTemplate = [](const TableItem& item) {
        return (item.kind != TableItem::Keyed || (MayFoldToConstant(item.key) && item.key->kind != ExprKind::Nil)) &&
               MayFoldToConstant(item.value);
    };
    // Most constructors have no template field after a stored one: one pass settles them.
    uint32_t firstStored = t->items.size;
    bool laterTemplate = false;
    for (uint32_t i = 0; i < t->items.size; ++i) {
        if (firstStored == t->items.size) {
            if (!surelyTemplate(t->items[i])) firstStored = i;
        } else if (mayBeTemplate(t->items[i])) {
            laterTemplate = true;
            break;
        }
    }
    if (!laterTemplate) return false;
    std::unordered_set<FieldKey, FieldKeyHash> stored;
    bool storedUnknown = false;
    uint32_t position = 0;
    for (const TableItem& item : t->items) {
        if (item.kind == TableItem::List) ++position;
        const FieldKey key = KeyOf(item, position);
        if (mayBeTemplate(item) && (storedUnknown || (!stored.empty() && (key.kind == FieldKey::Unknown ||
                                                                           stored.count(key))))) {
            return true;
        }
        if (!surelyTemplate(item)) {
            if (key.kind == FieldKey::Unknown) storedUnknown = true;
            else stored.insert(key);
        }
    }
    return false;
}


// Operators padded to 8 bytes, so each is written with one fixed-size copy. Spaces (bytes
// LuaJIT's lexer steps over one by one) only where a token could run into its neighbour:
// '-' into a unary minus ("--" starts a comment), ".." into a number, the keywords.
struct OperatorText {
    char text[8];
    size_t size;
};
OperatorText TextOf(BinOp op) {
    switch (op) {
    case BinOp::Add: return {"+", 1};
    case BinOp::Sub: return {" - ", 3};
    case BinOp::Mul: return {"*", 1};
    case BinOp::Div: return {"/", 1};
    case BinOp::Mod: return {"%", 1};
    case BinOp::Pow: return {"^", 1};
    case BinOp::Eq: return {"==", 2};
    case BinOp::Ne: return {"~=", 2};
    case BinOp::Lt: return {"<", 1};
    case BinOp::Le: return {"<=", 2};
    case BinOp::Gt: return {">", 1};
    case BinOp::Ge: return {">=", 2};
    case BinOp::And: return {" and ", 5};
    case BinOp::Or: return {" or ", 4};
    case BinOp::Concat: return {" .. ", 4};
    case BinOp::FloorDiv: break;
    }
    return {"", 0};
}

// The translation as it is written: mostly short pieces, appended without a library call
// each. The string's size is the room; size_ bytes of it are written.
class Output {
public:
    void Reserve(size_t bytes) { Grow(bytes); }
    void Put(char c) {
        Ensure(1);
        data_[size_++] = c;
    }
    template <size_t N>
    void Put(const char (&literal)[N]) {
        Ensure(N - 1);
        std::memcpy(data_ + size_, literal, N - 1);
        size_ += N - 1;
    }
    void Put(const OperatorText& op) {
        Ensure(sizeof op.text);
        std::memcpy(data_ + size_, op.text, sizeof op.text);
        size_ += op.size;
    }
    void Put(std::string_view s) {
        const size_t n = s.size();
        Ensure(n);
        char* d = data_ + size_;
        const char* from = s.data();
        // Most pieces are names and short strings: copied inline with two overlapping
        // moves each, which reads and writes only the piece's own bytes.
        if (n >= 8 && n <= 16) {
            std::memcpy(d, from, 8);
            std::memcpy(d + n - 8, from + n - 8, 8);
        } else if (n >= 4 && n < 8) {
            std::memcpy(d, from, 4);
            std::memcpy(d + n - 4, from + n - 4, 4);
        } else if (n > 0 && n < 4) {
            d[0] = from[0];
            d[n / 2] = from[n / 2];
            d[n - 1] = from[n - 1];
        } else if (n > 16) {
            std::memcpy(d, from, n);
        }
        size_ += n;
    }
    void Fill(size_t count, char c) {
        Ensure(count);
        for (size_t i = 0; i < count; ++i) data_[size_ + i] = c;
        size_ += count;
    }
    // Leaves `count` bytes for a later Overwrite (the translation starts after them).
    void Skip(size_t count) {
        Ensure(count);
        size_ += count;
    }
    void Overwrite(size_t at, std::string_view s) { std::memcpy(data_ + at, s.data(), s.size()); }
    void Insert(size_t at, std::string_view s) {
        Ensure(s.size());
        std::memmove(data_ + at + s.size(), data_ + at, size_ - at);
        std::memcpy(data_ + at, s.data(), s.size());
        size_ += s.size();
    }
    size_t size() const { return size_; }
    char operator[](size_t i) const { return data_[i]; }
    char back() const { return data_[size_ - 1]; }
    void pop_back() { --size_; }
    std::string Take() {
        text_.resize(size_);
        size_ = room_ = 0;
        data_ = nullptr;
        return std::move(text_);
    }

private:
    void Ensure(size_t more) {
        if (__builtin_expect(size_ + more > room_, 0)) Grow(std::max(size_ + more, room_ * 2));
    }
    [[gnu::noinline]] void Grow(size_t room) {
        text_.resize(room);
        data_ = text_.data();
        room_ = room;
    }
    std::string text_;
    char* data_ = nullptr;
    size_t size_ = 0;
    size_t room_ = 0;
};

}  // namespace

class ChunkEmitter::Impl {
public:
    Impl(Arena& arena, size_t sourceSize, size_t frontRoom) : arena_(arena), frontRoom_(frontRoom) {
        // The container's checksum is appended after the text without a new allocation.
        out_.Reserve(frontRoom + sourceSize + sourceSize / 4 + 256);
        out_.Skip(frontRoom);
        // A large body is not moved to make room for its prefix: that is written into a gap
        // in front of it, the rest of the gap left as spaces on line 1.
        prefixGap_ = sourceSize >= kGapFromSourceSize ? kPrefixGap : 0;
        out_.Skip(prefixGap_);
        BeginFunction();
    }

    void Statement(Stat* s) { EmitStat(s); }

    // The helpers the chunk calls are read once into locals in front of its body, which
    // reaches them as upvalues: a call of one costs LuaJIT's parser (and the interpreter)
    // no field lookup. Method calls keep `__c.mc`: errors raised in the called method name
    // the function as the call site names it, and scripts have always seen 'mc' there.
    // When the top level's own locals leave LuaJIT's 200 no room for those and the helper
    // table, the body becomes a function of its own, tail-called so that it takes the
    // outer one's frame (error levels and tracebacks see no extra call).
    std::string Finish(uint32_t topLevelLocals) {
        const FunctionState top = functions_.back();
        functions_.pop_back();
        std::string prefix = "return function(__c, ...) ";
        uint32_t helpers = 0;
        for (int h = 0; h < kHelperCount; ++h) helpers += (usedHelpers_ >> h) & 1;
        if (helpers) {
            std::string names, fields;
            for (int h = 0; h < kHelperCount; ++h) {
                if (!((usedHelpers_ >> h) & 1)) continue;
                if (!names.empty()) {
                    names += ", ";
                    fields += ", ";
                }
                names += "__c";
                names += kHelperNames[h];
                fields += "__c.";
                fields += kHelperNames[h];
            }
            // The ';' keeps a body that starts with '(' from calling the last helper.
            prefix += "local " + names + " = " + fields + "; ";
        }
        const bool wrap = topLevelLocals + top.maxTemps + helpers + 1 + kLocalMargin > kLuaJitLocals;
        if (wrap) prefix += "return (function(...) ";
        prefix += TempDeclaration(top.maxTemps);
        const size_t inGap = std::min(prefix.size(), prefixGap_);
        out_.Overwrite(frontRoom_, std::string_view(prefix).substr(0, inGap));
        out_.Overwrite(frontRoom_ + inGap, std::string(prefixGap_ - inGap, ' '));
        if (inGap < prefix.size()) out_.Insert(frontRoom_ + prefixGap_, std::string_view(prefix).substr(inGap));
        out_.Put(wrap ? " end)(...) end" : " end");
        return out_.Take();
    }

private:
    struct FunctionState {
        size_t declPos;
        uint32_t maxTemps = 0;
        uint32_t temps = 0;
        uint32_t blockLocals = 0;
    };

    // ---- output -------------------------------------------------------------------
    void Sync(uint32_t line) {
        if (line > line_) {
            // A newline separates as well (a declaration may still go in right after ") ").
            if (out_.size() > functions_.back().declPos && out_.back() == ' ') out_.pop_back();
            out_.Fill(line - line_, '\n');
            line_ = line;
        }
    }
    void Name(std::string_view name) {
        if (NeedsRename(name)) out_.Put(kRenamedPrefix);
        out_.Put(name);
    }
    static bool IsLibraryYield(const FieldExpr* f) {
        if (f->name != "yield" || f->object->kind != ExprKind::Name) return false;
        const auto* n = static_cast<const NameExpr*>(f->object);
        return !n->local && n->name == "coroutine";
    }
    void FieldSuffix(std::string_view name) {
        if (IsLuaJitOnlyKeyword(name)) {
            out_.Put("[\"");
            out_.Put(name);
            out_.Put("\"]");
        } else {
            out_.Put('.');
            out_.Put(name);
        }
    }
    static bool NeedsEscape(unsigned char c) { return c < 0x20 || c == '"' || c == '\\' || c == 0x7f; }
    void Quoted(std::string_view bytes) {
        out_.Put('"');
        size_t plain = 0;
        while (plain < bytes.size() && !NeedsEscape(static_cast<unsigned char>(bytes[plain]))) ++plain;
        out_.Put(bytes.substr(0, plain));
        for (unsigned char c : bytes.substr(plain)) {
            switch (c) {
            case '"': out_.Put("\\\""); break;
            case '\\': out_.Put("\\\\"); break;
            case '\n': out_.Put("\\n"); break;
            case '\r': out_.Put("\\r"); break;
            case '\t': out_.Put("\\t"); break;
            default:
                if (c < 0x20 || c == 0x7f) {
                    const char buf[4] = {'\\', static_cast<char>('0' + c / 100), static_cast<char>('0' + c / 10 % 10),
                                         static_cast<char>('0' + c % 10)};
                    out_.Put(std::string_view(buf, sizeof buf));
                } else {
                    out_.Put(static_cast<char>(c));
                }
            }
        }
        out_.Put('"');
    }
    void Number(double v) {
        if (v != v) {
            out_.Put("(0/0)");
        } else if (v > 1.7976931348623157e308) {
            out_.Put("(1/0)");
        } else {
            char text[kNumberTextMax];
            out_.Put(std::string_view(text, WriteNumber(v, text)));
        }
    }
    void AppendInt(int64_t value) {
        char text[24];
        out_.Put(std::string_view(text, static_cast<size_t>(std::to_chars(text, text + sizeof text, value).ptr - text)));
    }
    void Temp(uint32_t index) {
        out_.Put("__ct");
        AppendInt(index);
    }

    // ---- functions and temporaries ------------------------------------------------
    void BeginFunction() { functions_.push_back(FunctionState{out_.size()}); }
    void EndFunction() {
        FunctionState f = functions_.back();
        functions_.pop_back();
        if (f.maxTemps) out_.Insert(f.declPos, TempDeclaration(f.maxTemps));
    }
    static std::string TempDeclaration(uint32_t count) {
        if (count == 0) return {};
        std::string decl = "local ";
        for (uint32_t i = 0; i < count; ++i) {
            if (i) decl += ',';
            decl += "__ct" + std::to_string(i);
        }
        decl += "; ";
        return decl;
    }

    // ---- helpers ------------------------------------------------------------------
    // Cyp and Cyf are values, not calls (the coroutine library and its yield).
    enum class Helper { S, Ts, Len, Idiv, Iter, Ret, Ty, Cyp, Cyf };
    static constexpr int kHelperCount = 9;
    static constexpr const char* kHelperNames[kHelperCount] = {"s",   "ts", "len", "idiv", "iter",
                                                               "ret", "ty", "cyp", "cyf"};
    static_assert(kFrontEndUpvalues == kHelperCount + 2, "the helpers' locals, their table and the time check");
    // LuaJIT's limit on a function's locals, and room kept for the hidden ones of loops.
    static constexpr uint32_t kLuaJitLocals = 200;
    static constexpr uint32_t kLocalMargin = 16;
    void CallHelper(Helper h) {
        if (__builtin_expect(helpersViaTable_, false)) return CallHelperViaTable(h);
        usedHelpers_ |= 1u << static_cast<int>(h);
        out_.Put("__c");
        out_.Put(std::string_view(kHelperNames[static_cast<int>(h)]));
        out_.Put('(');
    }
    void HelperValue(Helper h) {
        if (helpersViaTable_) {
            out_.Put("__c.");
        } else {
            usedHelpers_ |= 1u << static_cast<int>(h);
            out_.Put("__c");
        }
        out_.Put(std::string_view(kHelperNames[static_cast<int>(h)]));
    }
    [[gnu::cold, gnu::noinline]] void CallHelperViaTable(Helper h) {
        out_.Put("__c.");
        out_.Put(std::string_view(kHelperNames[static_cast<int>(h)]));
        out_.Put('(');
    }
    uint32_t NewTemp() {
        FunctionState& f = functions_.back();
        uint32_t t = f.temps++;
        f.maxTemps = std::max(f.maxTemps, f.temps);
        return t;
    }
    TempExpr* MakeTemp(uint32_t index, uint32_t line) {
        auto* t = arena_.New<TempExpr>();
        t->kind = ExprKind::Temp;
        t->line = line;
        t->index = index;
        return t;
    }

    void FunctionBody(const detail::FunctionBody* body, bool explicitSelf) {
        out_.Put('(');
        bool first = true;
        if (explicitSelf) {
            out_.Put("self");
            first = false;
        }
        for (std::string_view p : body->params) {
            if (!first) out_.Put(",");
            first = false;
            Name(p);
        }
        if (body->vararg) out_.Put(first ? "..." : ", ...");
        out_.Put(") ");
        // Each helper local a function reaches is one more of its upvalues (and of the
        // functions around it): a function whose own come near LuaJIT's limit reaches the
        // helpers through their table, one upvalue for all, as do the functions inside it.
        const bool wasViaTable = helpersViaTable_;
        if (body->upvalues + kFrontEndUpvalues > kLuaJitUpvalues) helpersViaTable_ = true;
        BeginFunction();
        EmitBlock(body->body);
        EndFunction();
        helpersViaTable_ = wasViaTable;
        Sync(body->endLine);
        out_.Put(" end");
    }

    // A step of 0 counts down in Luau and up in LuaJIT, which reads the step's sign bit:
    // -0 counts down in both. A literal step is settled here; any other goes through a
    // helper once as the loop starts.
    void EmitForStep(Expr* step) {
        const Expr* literal = step;
        if (literal->kind == ExprKind::Unary && static_cast<const UnaryExpr*>(literal)->op == UnOp::Minus) {
            literal = static_cast<const UnaryExpr*>(literal)->operand;
        }
        if (literal->kind == ExprKind::Number) {
            if (static_cast<const NumberExpr*>(literal)->value == 0) {
                out_.Put("-0");
            } else {
                EmitExpr(step);
            }
            return;
        }
        out_.Put("__c.fstep(");
        EmitExpr(step);
        out_.Put(')');
    }

    // ---- lowering of expressions that need statements -----------------------------
    // Writes the statements an expression needs before it and returns an expression
    // that needs none. Evaluation order is kept: operands evaluated before a lowered
    // operand are computed into temporaries first.
    Expr* Lower(Expr* e) {
        if (!e->complex) return e;
        e->complex = false;
        switch (e->kind) {
        case ExprKind::Unary: {
            auto* u = static_cast<UnaryExpr*>(e);
            u->operand = Lower(u->operand);
            return u;
        }
        case ExprKind::Paren: {
            auto* p = static_cast<ParenExpr*>(e);
            p->inner = Lower(p->inner);
            return p;
        }
        case ExprKind::Field: {
            auto* f = static_cast<FieldExpr*>(e);
            f->object = Lower(f->object);
            return f;
        }
        case ExprKind::Index: {
            auto* x = static_cast<IndexExpr*>(e);
            Expr** slots[] = {&x->object, &x->key};
            LowerSlots(slots, 2);
            return x;
        }
        case ExprKind::Call: {
            auto* c = static_cast<CallExpr*>(e);
            if (c->inlined) return Inline(c);
            std::vector<Expr**> slots;
            slots.push_back(&c->function);
            for (Expr*& a : c->args) slots.push_back(&a);
            LowerSlots(slots.data(), slots.size());
            return c;
        }
        case ExprKind::Table: {
            auto* t = static_cast<TableExpr*>(e);
            std::vector<Expr**> slots;
            for (TableItem& item : t->items) {
                if (item.key) slots.push_back(&item.key);
                slots.push_back(&item.value);
            }
            LowerSlots(slots.data(), slots.size());
            return t;
        }
        case ExprKind::Interp: {
            auto* s = static_cast<InterpExpr*>(e);
            std::vector<Expr**> slots;
            for (Expr*& x : s->exprs) slots.push_back(&x);
            LowerSlots(slots.data(), slots.size());
            return s;
        }
        case ExprKind::Binary: {
            auto* b = static_cast<BinaryExpr*>(e);
            if ((b->op == BinOp::And || b->op == BinOp::Or) && b->right->complex) {
                // No ';' needed: what follows each assignment is a keyword.
                uint32_t t = NewTemp();
                Expr* left = Lower(b->left);
                Temp(t);
                out_.Put("=");
                EmitExpr(left);
                out_.Put(b->op == BinOp::And ? " if " : " if not ");
                Temp(t);
                out_.Put(" then ");
                Expr* right = Lower(b->right);
                Temp(t);
                out_.Put("=");
                EmitExpr(right);
                out_.Put(" end ");
                return MakeTemp(t, b->line);
            }
            Expr** slots[] = {&b->left, &b->right};
            LowerSlots(slots, 2);
            return b;
        }
        case ExprKind::If: {
            auto* i = static_cast<IfExpr*>(e);
            uint32_t t = NewTemp();
            IfChain(i, 0, t);
            return MakeTemp(t, i->line);
        }
        default:
            return e;
        }
    }

    // A small local function's body in place of its call: the arguments into its
    // parameters as a call would (missing ones nil, extra ones evaluated), in a block of
    // their own that LuaJIT compiles to no test; the body where the parameters it reads
    // are numbers (a test the compiled code already knows the answer to), else the call.
    Expr* Inline(CallExpr* c) {
        const InlineBody& b = *c->inlined;
        LowerList(c->args);
        // The result goes to a local of the block, not to a temporary of the function: a
        // compiled loop carries the function's temporaries from one iteration to the next.
        TempExpr* result = MakeTemp(functions_.back().blockLocals++, c->line);
        result->blockLocal = true;
        out_.Put("local ");
        EmitExpr(result);
        out_.Put(" if true then local ");
        for (uint32_t i = 0; i < b.params.size; ++i) {
            if (i) out_.Put(",");
            Name(b.params[i]);
        }
        if (!c->args.empty()) {
            out_.Put("=");
            ExprList(c->args);
        }
        out_.Put(" if ");
        bool first = true;
        for (uint32_t i = 0; i < b.params.size; ++i) {
            if (!((b.numberParams >> i) & 1)) continue;
            if (!first) out_.Put(" and ");
            first = false;
            CallHelper(Helper::Ty);
            Name(b.params[i]);
            out_.Put(")==\"number\"");
        }
        if (first) out_.Put("true");
        out_.Put(" then ");
        for (uint32_t i = 0; i < b.localNames.size; ++i) {
            out_.Put("local ");
            Name(b.localNames[i]);
            out_.Put("=");
            EmitExpr(b.localValues[i]);
            out_.Put(" ");
        }
        EmitExpr(result);
        out_.Put("=");
        EmitExpr(b.result);
        out_.Put(" else ");
        EmitExpr(result);
        out_.Put("=");
        Name(b.name);
        out_.Put("(");
        for (uint32_t i = 0; i < b.params.size; ++i) {
            if (i) out_.Put(",");
            Name(b.params[i]);
        }
        out_.Put(") end end ");
        return result;
    }

    // The branches' assignments end before a keyword and need no ';'.
    void IfChain(IfExpr* e, uint32_t index, uint32_t temp) {
        Expr* cond = Lower(e->conditions[index]);
        out_.Put("if ");
        EmitExpr(cond);
        out_.Put(" then ");
        AssignTemp(temp, Lower(e->values[index]), false);
        out_.Put("else ");
        if (index + 1 < e->conditions.size) {
            IfChain(e, index + 1, temp);
        } else {
            AssignTemp(temp, Lower(e->elseValue), false);
        }
        out_.Put("end ");
    }
    // `separate`: what follows may start with '(' and must not read as a call.
    void AssignTemp(uint32_t temp, Expr* value, bool separate = true) {
        Temp(temp);
        out_.Put("=");
        EmitExpr(value);
        out_.Put(separate ? "; " : " ");
    }

    void LowerSlots(Expr*** slots, size_t count) {
        size_t last = count;
        for (size_t i = count; i-- > 0;) {
            if ((*slots[i])->complex) {
                last = i;
                break;
            }
        }
        if (last == count) return;
        for (size_t i = 0; i < last; ++i) *slots[i] = Spill(Lower(*slots[i]));
        *slots[last] = Lower(*slots[last]);
    }
    void LowerList(Span<Expr*> list) {
        bool any = false;
        for (Expr* e : list) any |= e->complex;
        if (!any) return;
        std::vector<Expr**> slots;
        for (Expr*& e : list) slots.push_back(&e);
        LowerSlots(slots.data(), slots.size());
    }

    // Computes a value now into a temporary, unless reading it later gives the same.
    Expr* Spill(Expr* e) {
        if (IsConstant(e) || e->kind == ExprKind::Temp || e->kind == ExprKind::Function ||
            e->kind == ExprKind::Vararg || (e->kind == ExprKind::Name && static_cast<NameExpr*>(e)->local)) {
            return e;
        }
        uint32_t t = NewTemp();
        AssignTemp(t, e);
        return MakeTemp(t, e->line);
    }
    Expr* SpillAlways(Expr* e) {
        if (IsConstant(e) || e->kind == ExprKind::Temp) return e;
        uint32_t t = NewTemp();
        AssignTemp(t, e);
        return MakeTemp(t, e->line);
    }

    // ---- expressions --------------------------------------------------------------
    void ExprList(const Span<Expr*>& list) {
        for (uint32_t i = 0; i < list.size; ++i) {
            if (i) out_.Put(",");
            ListItem(list[i]);
        }
    }

    void ConcatOperand(Expr* e) {
        if (e->kind == ExprKind::String || e->kind == ExprKind::Interp) {
            EmitExpr(e);
        } else if (e->kind == ExprKind::Binary && static_cast<BinaryExpr*>(e)->op == BinOp::Concat) {
            // the right-nested rest of a..b..c stays one LuaJIT concatenation
            auto* b = static_cast<BinaryExpr*>(e);
            ConcatOperand(b->left);
            Sync(b->line);
            out_.Put(" .. ");
            ConcatOperand(b->right);
        } else {
            CallHelper(Helper::S);
            EmitExpr(e);
            out_.Put(')');
        }
    }

    // Postfix and binary nodes carry the line of their operator: their left operand syncs
    // itself, then the operator goes on its own line. A call's '(' is never moved to a new
    // line, which LuaJIT would read as a new statement.
    void EmitExpr(Expr* e) {
        switch (e->kind) {
        case ExprKind::Field: case ExprKind::Index: case ExprKind::Call: case ExprKind::Binary:
            break;
        default:
            Sync(e->line);
        }
        switch (e->kind) {
        case ExprKind::Nil: out_.Put("nil"); return;
        case ExprKind::True: out_.Put("true"); return;
        case ExprKind::False: out_.Put("false"); return;
        case ExprKind::Number: {
            auto* n = static_cast<NumberExpr*>(e);
            if (n->text.empty()) {
                Number(n->value);
            } else {
                out_.Put(n->text);
            }
            return;
        }
        case ExprKind::String: Quoted(static_cast<StringExpr*>(e)->value); return;
        case ExprKind::Vararg: out_.Put("..."); return;
        case ExprKind::Name: Name(static_cast<NameExpr*>(e)->name); return;
        case ExprKind::Temp: {
            auto* t = static_cast<TempExpr*>(e);
            if (t->blockLocal) {
                out_.Put("__ci");
                AppendInt(t->index);
            } else {
                Temp(t->index);
            }
            return;
        }
        case ExprKind::Field: {
            auto* f = static_cast<FieldExpr*>(e);
            if (!emittingTargets_ && IsLibraryYield(f)) {
                // Code that yields always runs in the interpreter, where a read through the
                // library's read-only proxy is a metamethod look-up each time. While the
                // global is the library the runtime named (__c.cyp), its yield is the one
                // the runtime handed over (both read once, when the chunk starts); anything
                // else reads the field as written.
                Sync(f->line);
                out_.Put("(coroutine==");
                HelperValue(Helper::Cyp);
                out_.Put(" and ");
                HelperValue(Helper::Cyf);
                out_.Put(" or coroutine.yield)");
                return;
            }
            EmitExpr(f->object);
            Sync(f->line);
            FieldSuffix(f->name);
            return;
        }
        case ExprKind::Index: {
            auto* x = static_cast<IndexExpr*>(e);
            EmitExpr(x->object);
            Sync(x->line);
            out_.Put('[');
            EmitExpr(x->key);
            out_.Put(']');
            return;
        }
        case ExprKind::Call: {
            auto* c = static_cast<CallExpr*>(e);
            // Every method call goes through the helper: a host object's methods are not
            // fields, so only a namecall can tell a call from a property read.
            if (!c->method.empty()) {
                out_.Put("__c.mc(");
                EmitExpr(c->function);
                out_.Put(",");
                Quoted(c->method);
                if (c->args.size) out_.Put(",");
                ExprList(c->args);
                out_.Put(')');
                return;
            }
            EmitExpr(c->function);
            out_.Put('(');
            ExprList(c->args);
            out_.Put(')');
            return;
        }
        case ExprKind::Function:
            out_.Put("function");
            FunctionBody(static_cast<FunctionExpr*>(e)->body, false);
            return;
        case ExprKind::Table: {
            auto* t = static_cast<TableExpr*>(e);
            if (__builtin_expect(StoresOutOfOrder(t), false)) return OrderedTable(t);
            out_.Put('{');
            for (uint32_t i = 0; i < t->items.size; ++i) {
                if (i) out_.Put(",");
                const TableItem& item = t->items[i];
                if (item.kind == TableItem::Named) {
                    if (IsLuaJitOnlyKeyword(item.name)) {
                        out_.Put('[');
                        Quoted(item.name);
                        out_.Put(']');
                    } else {
                        out_.Put(item.name);
                    }
                    out_.Put("=");
                } else if (item.kind == TableItem::Keyed) {
                    out_.Put('[');
                    EmitExpr(item.key);
                    out_.Put("]=");
                }
                ListItem(item.value);
            }
            out_.Put('}');
            return;
        }
        case ExprKind::Unary: {
            auto* u = static_cast<UnaryExpr*>(e);
            if (IsHelperCall(u)) {
                CallHelper(Helper::Len);  // a table's __len counts, as in Luau
                EmitExpr(u->operand);
                out_.Put(')');
                return;
            }
            if (u->op == UnOp::Minus) {
                out_.Put("- ");
            } else if (u->op == UnOp::Not) {
                out_.Put("not ");
            } else {
                out_.Put('#');
            }
            EmitExpr(u->operand);
            return;
        }
        case ExprKind::Binary: {
            auto* b = static_cast<BinaryExpr*>(e);
            if (b->op == BinOp::FloorDiv) {
                CallHelper(Helper::Idiv);
                EmitExpr(b->left);
                out_.Put(",");
                EmitExpr(b->right);
                out_.Put(')');
            } else if (b->op == BinOp::Concat) {
                ConcatOperand(b->left);
                Sync(b->line);
                out_.Put(" .. ");
                ConcatOperand(b->right);
            } else {
                EmitExpr(b->left);
                Sync(b->line);
                out_.Put(TextOf(b->op));
                EmitExpr(b->right);
            }
            return;
        }
        case ExprKind::Paren:
            out_.Put('(');
            EmitExpr(static_cast<ParenExpr*>(e)->inner);
            out_.Put(')');
            return;
        case ExprKind::If: {
            auto* i = static_cast<IfExpr*>(e);
            out_.Put('(');
            if (i->form == 2) {
                // `not` binds tighter than any binary operator
                Expr* cond = i->conditions[0];
                const bool group = cond->kind == ExprKind::Binary;
                out_.Put(group ? "not (" : "not ");
                EmitExpr(cond);
                if (group) out_.Put(')');
                out_.Put(" and ");
                Operand(i->elseValue);
                out_.Put(" or ");
                Operand(i->values[0]);
            } else {
                for (uint32_t k = 0; k < i->conditions.size; ++k) {
                    Operand(i->conditions[k]);
                    out_.Put(" and ");
                    Operand(i->values[k]);
                    out_.Put(" or ");
                }
                Operand(i->elseValue);
            }
            out_.Put(')');
            return;
        }
        case ExprKind::Interp: Interp(static_cast<InterpExpr*>(e), true); return;
        }
    }

    // `grouped` puts the concatenation in parentheses, as an operand needs it.
    void Interp(InterpExpr* s, bool grouped) {
        if (s->exprs.empty()) {
            Quoted(s->strings[0]);
            return;
        }
        if (grouped) out_.Put('(');
        bool first = true;
        for (uint32_t k = 0; k <= s->exprs.size; ++k) {
            if (!s->strings[k].empty()) {
                if (!first) out_.Put(" .. ");
                first = false;
                Quoted(s->strings[k]);
            }
            if (k < s->exprs.size) {
                if (!first) out_.Put(" .. ");
                first = false;
                CallHelper(Helper::Ts);
                EmitExpr(s->exprs[k]);
                out_.Put(')');
            }
        }
        if (grouped) out_.Put(')');
    }

    // A constructor whose fields LuaJIT would store out of order is built by the helper
    // field by field: `__c.tnew()(count, base, k1, v1, ...)...()`, a few fields per call
    // (arguments take registers), the last positional field's extra values after the
    // last call's pairs at `base` on.
    [[gnu::cold, gnu::noinline]] void OrderedTable(TableExpr* t) {
        static constexpr uint32_t kFieldsPerCall = 8;
        out_.Put("__c.tnew()");
        uint32_t position = 0;
        for (uint32_t first = 0; first < t->items.size; first += kFieldsPerCall) {
            const uint32_t end = std::min<uint32_t>(t->items.size, first + kFieldsPerCall);
            const TableItem& lastItem = t->items[end - 1];
            const bool spread = end == t->items.size && lastItem.kind == TableItem::List &&
                                (lastItem.value->kind == ExprKind::Call || lastItem.value->kind == ExprKind::Vararg);
            const uint32_t pairs = end - first - (spread ? 1 : 0);
            out_.Put('(');
            AppendInt(pairs);
            out_.Put(",");
            uint32_t positionsInPairs = 0;
            for (uint32_t i = first; i < first + pairs; ++i) positionsInPairs += t->items[i].kind == TableItem::List;
            AppendInt(position + positionsInPairs + 1);
            for (uint32_t i = first; i < end; ++i) {
                const TableItem& item = t->items[i];
                out_.Put(",");
                if (spread && i == end - 1) {
                    EmitExpr(item.value);
                    break;
                }
                if (item.kind == TableItem::List) {
                    AppendInt(++position);
                } else if (item.kind == TableItem::Named) {
                    Quoted(item.name);
                } else {
                    EmitExpr(item.key);
                }
                out_.Put(",(");
                EmitExpr(item.value);
                out_.Put(')');
            }
            out_.Put(')');
        }
        out_.Put("()");  // on the line of the last ')': LuaJIT refuses a call's '(' on a line of its own
    }

    // An expression on its own in a list (arguments, values, table fields) needs no
    // parentheses around an interpolated string's concatenation.
    void ListItem(Expr* e) {
        if (e->kind == ExprKind::Interp) {
            Sync(e->line);
            Interp(static_cast<InterpExpr*>(e), false);
        } else {
            EmitExpr(e);
        }
    }

    // An operand of the and/or form of an if-expression keeps its own grouping: only an
    // and/or of its own binds looser than the form's (an if-expression brings its own).
    void Operand(Expr* e) {
        const bool wrap = e->kind == ExprKind::Binary && (static_cast<BinaryExpr*>(e)->op == BinOp::And ||
                                                          static_cast<BinaryExpr*>(e)->op == BinOp::Or);
        if (wrap) out_.Put('(');
        EmitExpr(e);
        if (wrap) out_.Put(')');
    }

    // ---- statements ---------------------------------------------------------------
    void EmitBlock(const Block* block) {
        separate_ = false;
        for (Stat* s : block->stats) EmitStat(s);
    }

    void ContinueLabel(int32_t label) {
        out_.Put("::__cc");
        AppendInt(label);
        out_.Put("::");
    }

    // A label right before the loop's `end` is outside the scope of the body's locals in
    // LuaJIT, so a continue's jump to it never enters one. Only when the body ends in
    // return or break, after which LuaJIT allows nothing, does the body need a block of
    // its own with the label after it.
    //
    // The body's temporaries are its own locals: a compiled loop would carry the
    // function's from one iteration to the next (a register move each for nothing).
    void LoopBody(const Block* body, const LoopInfo& loop) {
        BeginFunction();
        LoopBodyStatements(body, loop);
        EndFunction();
    }
    void LoopBodyStatements(const Block* body, const LoopInfo& loop) {
        if (loop.continueLabel < 0) {
            EmitBlock(body);
            Sync(body->endLine);
            return;
        }
        const StatKind last = body->stats.empty() ? StatKind::Continue : body->stats[body->stats.size - 1]->kind;
        const bool wrap = last == StatKind::Return || last == StatKind::Break;
        if (wrap) out_.Put("do ");
        EmitBlock(body);
        Sync(body->endLine);
        out_.Put(wrap ? " end " : " ");
        ContinueLabel(loop.continueLabel);
    }

    void EmitStat(Stat* s) {
        const size_t start = out_.size();
        const bool afterStatement = separate_;
        Sync(s->line);
        functions_.back().temps = 0;
        switch (s->kind) {
        case StatKind::Local: {
            auto* l = static_cast<LocalStat*>(s);
            LowerList(l->values);
            out_.Put("local ");
            for (uint32_t i = 0; i < l->names.size; ++i) {
                if (i) out_.Put(",");
                Name(l->names[i]);
            }
            if (l->values.size) {
                out_.Put("=");
                ExprList(l->values);
            }
            break;
        }
        case StatKind::Assign: EmitAssign(static_cast<AssignStat*>(s)); break;
        case StatKind::Compound: EmitCompound(static_cast<CompoundStat*>(s)); break;
        case StatKind::Call: {
            Expr* call = Lower(static_cast<CallStat*>(s)->call);
            if (call->kind != ExprKind::Temp) EmitExpr(call);  // else written out in place
            break;
        }
        case StatKind::Do:
            out_.Put("do ");
            EmitBlock(static_cast<DoStat*>(s)->body);
            Sync(static_cast<DoStat*>(s)->body->endLine);
            out_.Put(" end");
            break;
        case StatKind::While: {
            auto* w = static_cast<WhileStat*>(s);
            if (w->condition->complex) {
                out_.Put("while true do ");
                Expr* cond = Lower(w->condition);
                out_.Put("if not (");
                EmitExpr(cond);
                out_.Put(") then break end; ");
            } else {
                out_.Put("while ");
                EmitExpr(w->condition);
                out_.Put(" do ");
            }
            LoopBody(w->body, w->loop);
            out_.Put(" end");
            break;
        }
        case StatKind::Repeat: EmitRepeat(static_cast<RepeatStat*>(s)); break;
        case StatKind::If: EmitIf(static_cast<IfStat*>(s)); break;
        case StatKind::NumericFor: {
            auto* f = static_cast<NumericForStat*>(s);
            Expr** slots[] = {&f->from, &f->to, &f->step};
            LowerSlots(slots, f->step ? 3 : 2);
            out_.Put("for ");
            Name(f->var);
            out_.Put("=");
            EmitExpr(f->from);
            out_.Put(",");
            EmitExpr(f->to);
            if (f->step) {
                out_.Put(",");
                EmitForStep(f->step);
            }
            out_.Put(" do ");
            LoopBody(f->body, f->loop);
            out_.Put(" end");
            break;
        }
        case StatKind::GenericFor: {
            auto* f = static_cast<GenericForStat*>(s);
            LowerList(f->values);
            out_.Put("for ");
            for (uint32_t i = 0; i < f->names.size; ++i) {
                if (i) out_.Put(",");
                Name(f->names[i]);
            }
            out_.Put(" in ");
            if (f->direct) {
                ExprList(f->values);
            } else {
                CallHelper(Helper::Iter);
                ExprList(f->values);
                out_.Put(')');
            }
            out_.Put(" do ");
            LoopBody(f->body, f->loop);
            out_.Put(" end");
            break;
        }
        case StatKind::Function: EmitFunctionStat(static_cast<FunctionStat*>(s)); break;
        case StatKind::LocalFunction: {
            auto* f = static_cast<LocalFunctionStat*>(s);
            out_.Put("local function ");
            Name(f->name);
            FunctionBody(f->body, false);
            break;
        }
        case StatKind::Return: {
            auto* r = static_cast<ReturnStat*>(s);
            LowerList(r->values);
            out_.Put("return ");
            // Luau has no tail calls: keep the caller's frame so error levels and
            // tracebacks count frames as Luau does.
            if (r->values.size == 1 && r->values[0]->kind == ExprKind::Call) {
                CallHelper(Helper::Ret);
                EmitExpr(r->values[0]);
                out_.Put(')');
            } else if (r->values.size == 1 && IsHelperCall(r->values[0])) {
                out_.Put('(');  // nor is a helper's call in place of an operator
                EmitExpr(r->values[0]);
                out_.Put(')');
            } else if (r->values.size == 1 && IsSingleHole(r->values[0])) {
                EmitExpr(r->values[0]);  // grouped, so `{x}` is not a tail call of ts
            } else {
                ExprList(r->values);
            }
            break;
        }
        case StatKind::Break: out_.Put("break"); break;
        case StatKind::Continue:
            out_.Put("goto __cc");
            AppendInt(static_cast<ContinueStat*>(s)->loop->continueLabel);
            break;
        }
        out_.Put(' ');
        // A statement that starts with '(' would continue the one before it as a call:
        // separate the two. Everywhere else a ';' only costs LuaJIT parse time.
        if (afterStatement) {
            size_t first = start;
            while (first < out_.size() && (out_[first] == ' ' || out_[first] == '\n')) ++first;
            if (first < out_.size() && out_[first] == '(') out_.Insert(start, ";");
        }
        separate_ = true;
    }

    void EmitAssign(AssignStat* a) {
        bool anyComplex = false;
        for (Expr* t : a->targets) anyComplex |= t->complex;
        for (Expr* v : a->values) anyComplex |= v->complex;
        if (anyComplex) {
            // Targets' tables and keys first, then the values, as Luau orders them.
            for (Expr*& t : a->targets) {
                if (t->kind == ExprKind::Field) {
                    auto* f = static_cast<FieldExpr*>(t);
                    f->object = Spill(Lower(f->object));
                } else if (t->kind == ExprKind::Index) {
                    auto* x = static_cast<IndexExpr*>(t);
                    x->object = Spill(Lower(x->object));
                    x->key = Spill(Lower(x->key));
                }
            }
            LowerList(a->values);
        }
        emittingTargets_ = true;
        ExprList(a->targets);
        emittingTargets_ = false;
        out_.Put("=");
        ExprList(a->values);
    }

    // t[k] op= v evaluates t and k once, reads t[k], then evaluates v.
    void EmitCompound(CompoundStat* c) {
        Expr* target = c->target;
        Expr* read = target;
        if (target->kind == ExprKind::Field) {
            auto* f = static_cast<FieldExpr*>(target);
            auto* object = SpillAlways(Lower(f->object));
            auto* write = arena_.New<FieldExpr>(*f);
            write->object = object;
            target = read = write;
        } else if (target->kind == ExprKind::Index) {
            auto* x = static_cast<IndexExpr*>(target);
            Expr* object = SpillAlways(Lower(x->object));
            Expr* key = SpillAlways(Lower(x->key));
            auto* write = arena_.New<IndexExpr>(*x);
            write->object = object;
            write->key = key;
            target = read = write;
        }
        auto* value = arena_.New<BinaryExpr>();
        value->kind = ExprKind::Binary;
        value->line = c->line;
        value->op = c->op;
        value->left = read;
        value->right = Lower(c->value);
        EmitExpr(target);
        out_.Put("=");
        EmitExpr(value);
    }

    void EmitRepeat(RepeatStat* r) {
        out_.Put("repeat ");
        const Span<Stat*>& stats = r->body->stats;
        if (r->loop.continueLabel < 0) {
            EmitBlock(r->body);
        } else {
            // Statements after the first continue cannot be seen by the condition (the
            // parser checked), so they get a block of their own and the label after it is
            // in scope of nothing the jump skips.
            uint32_t split = static_cast<uint32_t>(r->loop.firstContinueAt) + 1;
            separate_ = false;
            for (uint32_t i = 0; i < split && i < stats.size; ++i) EmitStat(stats[i]);
            out_.Put("do ");
            separate_ = false;
            for (uint32_t i = split; i < stats.size; ++i) EmitStat(stats[i]);
            out_.Put("end ");
            ContinueLabel(r->loop.continueLabel);
            out_.Put(' ');
        }
        Sync(r->body->endLine);
        functions_.back().temps = 0;
        Expr* cond = Lower(r->condition);
        out_.Put("until ");
        EmitExpr(cond);
    }

    void EmitIf(IfStat* s) {
        uint32_t extraEnds = 0;
        for (uint32_t i = 0; i < s->conditions.size; ++i) {
            Expr* cond = s->conditions[i];
            if (i == 0) {
                cond = Lower(cond);
                out_.Put("if ");
            } else if (cond->complex) {
                out_.Put("else ");
                cond = Lower(cond);
                out_.Put("if ");
                ++extraEnds;
            } else {
                out_.Put("elseif ");
            }
            EmitExpr(cond);
            out_.Put(" then ");
            EmitBlock(s->blocks[i]);
            Sync(s->blocks[i]->endLine);
            out_.Put(' ');
        }
        if (s->elseBlock) {
            out_.Put("else ");
            EmitBlock(s->elseBlock);
            Sync(s->elseBlock->endLine);
            out_.Put(' ');
        }
        out_.Put("end");
        for (uint32_t i = 0; i < extraEnds; ++i) out_.Put(" end");
    }

    void EmitFunctionStat(FunctionStat* f) {
        bool bracketed = false;
        for (uint32_t i = 1; i < f->path.size; ++i) bracketed |= IsLuaJitOnlyKeyword(f->path[i]);
        if (!bracketed) {
            out_.Put("function ");
            Name(f->path[0]);
            for (uint32_t i = 1; i < f->path.size; ++i) {
                out_.Put((f->method && i + 1 == f->path.size) ? ':' : '.');
                out_.Put(f->path[i]);
            }
            FunctionBody(f->body, false);
            return;
        }
        Name(f->path[0]);
        for (uint32_t i = 1; i < f->path.size; ++i) FieldSuffix(f->path[i]);
        out_.Put("=function");
        FunctionBody(f->body, f->method);
    }

    static constexpr size_t kGapFromSourceSize = 16384;
    static constexpr size_t kPrefixGap = 192;
    Arena& arena_;
    size_t frontRoom_;
    size_t prefixGap_ = 0;
    Output out_;
    uint32_t line_ = 1;
    bool separate_ = false;  // the last thing written was a statement
    uint32_t usedHelpers_ = 0;  // bit per Helper the chunk calls
    bool helpersViaTable_ = false;  // inside a function with many upvalues
    bool emittingTargets_ = false;  // writing an assignment's targets
    std::vector<FunctionState> functions_;
};

ChunkEmitter::ChunkEmitter(Arena& arena, size_t sourceSize, size_t frontRoom)
    : impl_(std::make_unique<Impl>(arena, sourceSize, frontRoom)) {}
ChunkEmitter::~ChunkEmitter() = default;
void ChunkEmitter::Statement(Stat* stat) { impl_->Statement(stat); }
std::string ChunkEmitter::Finish(uint32_t topLevelLocals) { return impl_->Finish(topLevelLocals); }

}  // namespace corvend::luau::detail
