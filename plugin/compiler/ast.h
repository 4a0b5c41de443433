#pragma once

// Syntax tree of a Luau chunk as the emitter needs it: types are parsed and dropped, so
// no node describes one. Nodes live in an Arena and are freed all at once.

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <new>
#include <memory>
#include <string_view>
#include <vector>

#if defined(__linux__)
#include <sys/mman.h>
#endif

namespace corvend::luau::detail {

// Bump allocator: translation allocates many small nodes and frees them together.
// Standard blocks go back to a small per-thread cache when the arena dies, so a run of
// translations (a package of modules) does not fault in fresh pages every time. A large
// translation moves on to big blocks backed by huge pages, where the kernel's page
// faults would otherwise cost as much as the parsing.
class Arena {
public:
    Arena() = default;
    Arena(const Arena&) = delete;
    Arena& operator=(const Arena&) = delete;
    ~Arena() {
        std::vector<char*>& spare = Spare();
        for (const std::vector<Block>* list : {&blocks_, &unused_}) {
            for (const Block& b : *list) {
                if (b.size == kBlockSize && spare.size() < kSpareBlocks) {
                    spare.push_back(b.data);
                } else {
                    Free(b);
                }
            }
        }
    }

    // Everything allocated after a mark can be dropped at once; the blocks are kept for
    // what comes next, so a chunk translated statement by statement stays in a few warm
    // blocks however long it is.
    struct Mark {
        size_t blocks;
        char* cursor;
    };
    Mark GetMark() const { return Mark{blocks_.size(), cursor_}; }
    void Rewind(const Mark& mark) {
        while (blocks_.size() > mark.blocks) {
            unused_.push_back(blocks_.back());
            blocks_.pop_back();
        }
        cursor_ = mark.cursor;
        end_ = blocks_.empty() ? nullptr : blocks_.back().data + blocks_.back().size;
    }

    void* Allocate(size_t size) {
        size = (size + 7) & ~size_t{7};
        if (size > static_cast<size_t>(end_ - cursor_)) Grow(size);
        void* p = cursor_;
        cursor_ += size;
        return p;
    }
    template <typename T, typename... Args>
    T* New(Args&&... args) {
        return new (Allocate(sizeof(T))) T{std::forward<Args>(args)...};
    }
    std::string_view Copy(std::string_view text) {
        if (text.empty()) return {};
        char* p = static_cast<char*>(Allocate(text.size()));
        std::memcpy(p, text.data(), text.size());
        return {p, text.size()};
    }
    size_t BytesReserved() const { return reserved_; }

private:
    struct Block {
        char* data;
        size_t size;
    };
    static constexpr size_t kBlockSize = 256 * 1024;
    static constexpr size_t kSpareBlocks = 32;  // 8 MB kept for the next translation
    static constexpr size_t kHugeBlockSize = 4 << 20;
    static constexpr size_t kHugePage = 2 << 20;

    // Blocks cached for this thread; freed with the thread.
    struct SpareList : std::vector<char*> {
        ~SpareList() {
            for (char* p : *this) Free(Block{p, kBlockSize});
        }
    };
    static std::vector<char*>& Spare() {
        static thread_local SpareList spare;
        return spare;
    }
    static void Free(const Block& b) {
        if (b.size == kHugeBlockSize) {
            ::operator delete(b.data, std::align_val_t{kHugePage});
        } else {
            ::operator delete(b.data);
        }
    }
    void Grow(size_t atLeast) {
        size_t size = atLeast > kBlockSize ? atLeast : kBlockSize;
        char* data = nullptr;
        std::vector<char*>& spare = Spare();
        if (!unused_.empty() && unused_.back().size >= atLeast) {
            cursor_ = unused_.back().data;
            end_ = cursor_ + unused_.back().size;
            blocks_.push_back(unused_.back());
            unused_.pop_back();
            return;
        }
        if (size == kBlockSize && !spare.empty()) {
            data = spare.back();
            spare.pop_back();
        } else if (size == kBlockSize && reserved_ >= kSpareBlocks * kBlockSize) {
            size = kHugeBlockSize;
            data = static_cast<char*>(::operator new(size, std::align_val_t{kHugePage}));
#if defined(MADV_HUGEPAGE)
            madvise(data, size, MADV_HUGEPAGE);
#endif
        } else {
            data = static_cast<char*>(::operator new(size));
        }
        cursor_ = data;
        end_ = cursor_ + size;
        reserved_ += size;
        blocks_.push_back(Block{data, size});
    }
    std::vector<Block> blocks_;
    std::vector<Block> unused_;  // dropped by Rewind, reused before anything new
    char* cursor_ = nullptr;
    char* end_ = nullptr;
    size_t reserved_ = 0;
};

template <typename T>
struct Span {
    T* data = nullptr;
    uint32_t size = 0;
    T* begin() const { return data; }
    T* end() const { return data + size; }
    T& operator[](size_t i) const { return data[i]; }
    bool empty() const { return size == 0; }
};

enum class ExprKind : uint8_t {
    Nil, True, False, Number, String, Vararg, Name, Field, Index, Call, Function, Table,
    Unary, Binary, Paren, If, Interp,
    Temp,  // made by the emitter: a value computed into a temporary before the statement
};

enum class BinOp : uint8_t {
    Add, Sub, Mul, Div, FloorDiv, Mod, Pow, Concat, Eq, Ne, Lt, Le, Gt, Ge, And, Or,
};
enum class UnOp : uint8_t { Minus, Not, Len };

struct Expr {
    ExprKind kind;
    bool complex = false;  // needs statements of its own (an if-expression not written as and/or)
    uint32_t line = 0;
};

struct NameExpr : Expr {
    std::string_view name;
    bool local = false;
};
struct NumberExpr : Expr {
    double value = 0;
    std::string_view text;  // the literal itself when LuaJIT reads it as the same number
};
struct StringExpr : Expr {
    std::string_view value;  // decoded bytes
};
struct FieldExpr : Expr {
    Expr* object = nullptr;
    std::string_view name;
};
struct IndexExpr : Expr {
    Expr* object = nullptr;
    Expr* key = nullptr;
};
struct InlineBody;
struct CallExpr : Expr {
    Expr* function = nullptr;
    std::string_view method;  // non-empty for obj:method(...)
    Span<Expr*> args;
    const InlineBody* inlined = nullptr;  // a small local function's body, written out in place
};
// A local function small enough to write out at its calls: `local` statements of one name
// each, then one returned value, all arithmetic on numbers from its parameters and those
// locals (where the parameters it reads are numbers, nothing in it can fail or call).
struct InlineBody {
    std::string_view name;
    uint32_t numberParams = 0;  // bit i: parameter i is read
    Span<std::string_view> params;
    Span<std::string_view> localNames;
    Span<Expr*> localValues;
    Expr* result = nullptr;
};
struct Block;
struct FunctionBody {
    Span<std::string_view> params;
    bool vararg = false;
    bool method = false;  // implicit self
    uint32_t line = 0;
    uint32_t endLine = 0;
    // Outer locals it or its nested functions reach (LuaJIT's upvalues), counted only for
    // functions that see more than kUpvalueCountFrom outer locals, and 0 for the others.
    uint32_t upvalues = 0;
    Block* body = nullptr;
};
// LuaJIT's limit on a function's upvalues, and the most the front end's own locals (the
// helpers and their table) and the loader's time check add to a function's. A function
// seeing fewer outer locals than kUpvalueCountFrom cannot reach the limit, so only deeper
// ones are counted.
constexpr uint32_t kLuaJitUpvalues = 120;
constexpr uint32_t kFrontEndUpvalues = 11;
constexpr uint32_t kUpvalueCountFrom = kLuaJitUpvalues - kFrontEndUpvalues;
struct FunctionExpr : Expr {
    FunctionBody* body = nullptr;
};
struct TableItem {
    enum Kind : uint8_t { List, Named, Keyed } kind = List;
    std::string_view name;
    Expr* key = nullptr;
    Expr* value = nullptr;
};
struct TableExpr : Expr {
    Span<TableItem> items;
    uint32_t endLine = 0;
};
struct UnaryExpr : Expr {
    UnOp op;
    Expr* operand = nullptr;
};
struct BinaryExpr : Expr {
    BinOp op;
    Expr* left = nullptr;
    Expr* right = nullptr;
};
struct ParenExpr : Expr {
    Expr* inner = nullptr;
};
struct IfExpr : Expr {
    Span<Expr*> conditions;  // if, elseif...
    Span<Expr*> values;      // one per condition
    Expr* elseValue = nullptr;
    // How it is written out: 0 as statements into a temporary; 1 as `c and v or e` (every
    // v is never false or nil where its c holds: a literal of that kind, or the local that c
    // compares with a number); 2 as `not c and e or v` (e is such a literal).
    uint8_t form = 0;
};
struct InterpExpr : Expr {
    Span<std::string_view> strings;  // exprs.size + 1 pieces, decoded
    Span<Expr*> exprs;
};
struct TempExpr : Expr {
    uint32_t index = 0;
    bool blockLocal = false;  // a local of the statement's block (__ci), not of the function (__ct)
};

enum class StatKind : uint8_t {
    Local, Assign, Compound, Call, Do, While, Repeat, If, NumericFor, GenericFor,
    Function, LocalFunction, Return, Break, Continue,
};

struct Stat {
    StatKind kind;
    uint32_t line = 0;
};

struct Block {
    Span<Stat*> stats;
    uint32_t endLine = 0;  // line of the token that closes the block
};

struct LoopInfo {
    int32_t continueLabel = -1;    // >= 0 once a continue targets this loop: its depth in the function
    int32_t firstContinueAt = -1;  // top-level body statement holding the first continue
    uint32_t firstContinueLine = 0;
};

struct LocalStat : Stat {
    Span<std::string_view> names;
    Span<Expr*> values;
};
struct AssignStat : Stat {
    Span<Expr*> targets;
    Span<Expr*> values;
};
struct CompoundStat : Stat {
    BinOp op;
    Expr* target = nullptr;
    Expr* value = nullptr;
};
struct CallStat : Stat {
    Expr* call = nullptr;
};
struct DoStat : Stat {
    Block* body = nullptr;
};
struct WhileStat : Stat {
    Expr* condition = nullptr;
    Block* body = nullptr;
    LoopInfo loop;
};
struct RepeatStat : Stat {
    Block* body = nullptr;
    Expr* condition = nullptr;
    LoopInfo loop;
};
struct IfStat : Stat {
    Span<Expr*> conditions;
    Span<Block*> blocks;
    Block* elseBlock = nullptr;
};
struct NumericForStat : Stat {
    std::string_view var;
    Expr* from = nullptr;
    Expr* to = nullptr;
    Expr* step = nullptr;
    Block* body = nullptr;
    LoopInfo loop;
};
struct GenericForStat : Stat {
    Span<std::string_view> names;
    Span<Expr*> values;
    bool direct = false;  // pairs/ipairs/next: no generalized-iteration wrapper needed
    Block* body = nullptr;
    LoopInfo loop;
};
struct FunctionStat : Stat {
    Span<std::string_view> path;  // a.b.c
    bool method = false;          // last path element is a method name
    FunctionBody* body = nullptr;
};
struct LocalFunctionStat : Stat {
    std::string_view name;
    FunctionBody* body = nullptr;
};
struct ReturnStat : Stat {
    Span<Expr*> values;
};
struct ContinueStat : Stat {
    LoopInfo* loop = nullptr;
};

// Takes the chunk's top-level statements one at a time, as soon as each is parsed; the
// statement's nodes are dropped when Statement returns.
class StatementSink {
public:
    virtual void Statement(Stat* stat) = 0;

protected:
    ~StatementSink() = default;
};

}  // namespace corvend::luau::detail
