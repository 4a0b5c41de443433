#pragma once

// The Luau front end: translates Luau source into LuaJIT source of the same meaning,
// keeping every statement on its original line, and wraps the result in the plugin's
// "bytecode" container. This header is all the plugin runtime sees of the compiler.

#include <cstdint>
#include <string>
#include <string_view>

namespace corvend::luau {

// Mirrors the plugin ABI's LuauOptimizationLevel. A higher level may produce cheaper
// code, never different behaviour.
enum class OptimizationLevel : int32_t { None = 0, Normal = 1, Full = 2 };

struct TranslateResult {
    bool ok = false;
    std::string source;  // LuaJIT source when ok
    std::string error;   // "chunkname:line: message" when not ok
};

// Contract with the runtime: the translated chunk, loaded in text mode and called with no
// arguments, returns the module body, a function (rt, ...) where rt is the helper table
// built by RuntimeHelpersSource() and ... are the module's own arguments. Line N of the
// Luau source is line N of the translated source. A leading '@' or '=' of chunkName is
// not part of the name in error texts.
TranslateResult Translate(std::string_view source, std::string_view chunkName,
                          OptimizationLevel level = OptimizationLevel::Normal);

// Lua source of a chunk that the runtime runs once per VM state, in a trusted
// environment, with one argument: a table of primitives { numtostr = function(n) } and,
// optionally, tostring = function(v) for values inside interpolated strings (defaults to
// the environment's tostring). It returns the helper table handed to every module body.
// Translated code uses its fields s, ts, len, idiv, iter, mc (a method named goto) and ret,
// read once when a module body starts; a runtime may replace one, before running modules,
// with a function of the same meaning (s, ts, len and idiv stand for operators and return
// exactly one value).
// A runtime may also set cyp, the coroutine library as scripts find it, and cyf, that
// library's yield (which cannot change): a read of the global `coroutine`'s `yield` that
// finds cyp there answers cyf without reading the field again.
std::string_view RuntimeHelpersSource();

// Luau's number-to-text form: shortest text that reads back to the same double
// ("0.30000000000000004", "9007199254740992", "1e+100", "inf", "-inf", and "nan" for any NaN).
std::string FormatNumber(double value);

// The container ("bytecode"): magic, format version, chunk name, translated source, checksum.
struct BytecodeVersion {
    int32_t min;
    int32_t max;
    int32_t target;
};
BytecodeVersion ContainerVersions();

std::string WriteContainer(std::string_view chunkName, std::string_view translatedSource);

// Views into the bytes that were read: valid while those are, never copied (a compiled
// script is as large as its source).
struct Container {
    std::string_view chunkName;
    std::string_view source;
};
// Refuses anything that is not a well-formed container of a supported version (bad
// magic, truncation, checksum mismatch, VM binary chunks). On failure `error` says why.
bool ReadContainer(std::string_view bytes, Container& out, std::string& error);

// The time limit's checks put into LuaJIT source text (any, not only Translate's): a call
// of a tiny function of the chunk's own at the start of every loop body, before every
// backward goto and before every return that may be a tail call, so that the VM's profiler
// in function mode reaches every loop. Lines stay where they were. Text that uses the
// check's name itself, or that LuaJIT's lexer would refuse, is refused with
// "line: reason" in `error`.
inline constexpr std::string_view kTimeCheckName = "__ck";
// Whose text it is: the runtime's own library may name result handlers that never call
// back into scripts, whose tail calls then carry no check (a function named with the
// suffix kLibraryFinishSuffix), and its tail calls of LuaJIT's own functions (named with
// the prefix kLibraryRawPrefix) carry none either: those are no Lua code that could loop,
// and a script function one of them calls is checked on its own. Text from anywhere else
// is Untrusted.
enum class TimeCheckSource { Untrusted, Library };
inline constexpr std::string_view kLibraryFinishSuffix = "_finish";
inline constexpr std::string_view kLibraryRawPrefix = "raw_";
bool AddTimeChecks(std::string_view source, std::string& out, std::string& error,
                   TimeCheckSource from = TimeCheckSource::Untrusted);

// Translate + WriteContainer: what the plugin's CompileCode returns when ok.
TranslateResult Compile(std::string_view source, std::string_view chunkName,
                        OptimizationLevel level = OptimizationLevel::Normal);

}  // namespace corvend::luau
