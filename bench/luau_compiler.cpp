// Luau front end throughput: translation alone and translation plus LuaJIT load (text
// mode), on one large generated file and on a set of modules in the style the TypeScript
// compiler emits; and peak memory during translation per byte of source.
#include <benchmark/benchmark.h>
#include <luajit-2.1/lua.hpp>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <new>
#include <string>
#include <thread>
#include <vector>

#ifdef LUAU_PLUGIN_PATH
#include <dlfcn.h>

#include "bench/plugin_library.h"
#endif
#include "plugin/compiler/compiler.h"
#include "plugin/compiler/text_load.h"

namespace {

// ---- allocation accounting for the memory counter -----------------------------------
std::atomic<size_t> g_live{0};
std::atomic<size_t> g_peak{0};

void* Track(size_t size) {
    void* p = std::malloc(size + 16);
    if (!p) throw std::bad_alloc();
    *static_cast<size_t*>(p) = size;
    size_t live = g_live.fetch_add(size) + size;
    size_t peak = g_peak.load();
    while (live > peak && !g_peak.compare_exchange_weak(peak, live)) {
    }
    return static_cast<char*>(p) + 16;
}
void Untrack(void* p) {
    if (!p) return;
    char* base = static_cast<char*>(p) - 16;
    g_live.fetch_sub(*reinterpret_cast<size_t*>(base));
    std::free(base);
}

}  // namespace

void* operator new(size_t size) { return Track(size); }
void* operator new[](size_t size) { return Track(size); }
void operator delete(void* p) noexcept { Untrack(p); }
void operator delete[](void* p) noexcept { Untrack(p); }
void operator delete(void* p, size_t) noexcept { Untrack(p); }
void operator delete[](void* p, size_t) noexcept { Untrack(p); }

// Over-aligned blocks (the translator's huge-page arena blocks) are counted too; their
// size sits in one alignment unit in front of the block.
void* operator new(size_t size, std::align_val_t align) {
    const size_t a = static_cast<size_t>(align);
    char* raw = static_cast<char*>(std::aligned_alloc(a, a + ((size + a - 1) / a) * a));
    if (!raw) throw std::bad_alloc();
    *reinterpret_cast<size_t*>(raw) = size;
    size_t live = g_live.fetch_add(size) + size;
    size_t peak = g_peak.load();
    while (live > peak && !g_peak.compare_exchange_weak(peak, live)) {
    }
    return raw + a;
}
void operator delete(void* p, std::align_val_t align) noexcept {
    if (!p) return;
    char* raw = static_cast<char*>(p) - static_cast<size_t>(align);
    g_live.fetch_sub(*reinterpret_cast<size_t*>(raw));
    std::free(raw);
}
void operator delete(void* p, size_t, std::align_val_t align) noexcept { operator delete(p, align); }

namespace {

void ReplaceAll(std::string& s, const std::string& from, const std::string& to) {
    for (size_t at = s.find(from); at != std::string::npos; at = s.find(from, at + to.size())) s.replace(at, from.size(), to);
}

// A class module as the TypeScript compiler writes them: types, metatables, methods,
// compound assignment, interpolation, generalized iteration, continue, if-expressions.
const char* kClassModule = R"luau(-- Compiled with the TypeScript to Luau compiler
local TS = require(script.Parent.include.RuntimeLib)
type Entry = { id: string, amount: number, tags: { string }? }
export type Options<T = number> = { name: string, value: T?, callback: ((T) -> ())? }
local Inventory@ = {}
do
	Inventory@ = setmetatable({}, {
		__tostring = function()
			return "Inventory@"
		end,
	})
	Inventory@.__index = Inventory@
	function Inventory@.new(...)
		local self = setmetatable({}, Inventory@)
		return self:constructor(...) or self
	end
	function Inventory@:constructor(owner: string, capacity: number?)
		self.owner = owner
		self.capacity = if capacity ~= nil then capacity else 20
		self.items = {} :: { [string]: Entry }
		self.count = 0
	end
	function Inventory@:add(item: Entry): boolean
		if self.count >= self.capacity then
			return false
		end
		local existing = self.items[item.id]
		if existing then
			existing.amount += item.amount
		else
			self.items[item.id] = { id = item.id, amount = item.amount, tags = item.tags }
			self.count += 1
		end
		return true
	end
	function Inventory@:describe(): string
		local parts = {}
		for id, entry in self.items do
			if entry.amount <= 0 then
				continue
			end
			table.insert(parts, `{id} x{entry.amount}`)
		end
		table.sort(parts)
		return `{self.owner}: {table.concat(parts, ", ")} ({self.count}/{self.capacity})`
	end
	function Inventory@:total(): number
		local sum = 0
		for _, entry in pairs(self.items) do
			sum += entry.amount
		end
		return sum // 1
	end
end
local function clamp@(x: number, lo: number, hi: number): number
	return if x < lo then lo elseif x > hi then hi else x
end
local function map@<T, U>(list: { T }, fn: (T, number) -> U): { U }
	local out: { U } = table.create(#list)
	for i, v in ipairs(list) do
		out[i] = fn(v, i)
	end
	return out
end
local function format@(n: number, unit: string?): string
	local text = tostring(math.floor(n * 100 + 0.5) / 100)
	if unit == nil then
		return text
	end
	return text .. " " .. unit
end
return {
	Inventory@ = Inventory@,
	clamp@ = clamp@,
	map@ = map@,
	format@ = format@,
}
)luau";

// Game logic with state machines, closures, string building and numeric loops.
const char* kLogicModule = R"luau(local Players = game:GetService("Players")
local RunService = game:GetService("RunService")
local State@ = { Idle = 0, Running = 1, Finished = 2 }
type Round = { state: number, elapsed: number, scores: { [number]: number }, log: { string } }
local rounds@: { Round } = {}
local function newRound@(): Round
	return { state = State@.Idle, elapsed = 0, scores = {}, log = {} }
end
local function step@(round: Round, dt: number)
	if round.state == State@.Idle then
		round.state = State@.Running
		table.insert(round.log, "start")
	elseif round.state == State@.Running then
		round.elapsed += dt
		local i = 0
		repeat
			i += 1
			local bonus = if i % 3 == 0 then 2 else 1
			round.scores[i] = (round.scores[i] or 0) + bonus * dt
		until i >= 8
		if round.elapsed > 30 then
			round.state = State@.Finished
			table.insert(round.log, `finished after {round.elapsed}s`)
		end
	end
end
local function leader@(round: Round): (number?, number)
	local best, bestScore = nil, -math.huge
	for player, score in round.scores do
		if score > bestScore then
			best, bestScore = player, score
		end
	end
	return best, bestScore
end
local connection@ = RunService.Heartbeat:Connect(function(dt: number)
	for _, round in ipairs(rounds@) do
		step@(round, dt)
	end
end)
local function summary@(round: Round): string
	local lines = {}
	for i = 1, #round.log do
		local line = round.log[i]
		if line == "" then
			continue
		end
		lines[#lines + 1] = i .. ": " .. line
	end
	local who, score = leader@(round)
	return table.concat(lines, "\n") .. `\nleader {who or "none"} with {score}`
end
return { newRound@ = newRound@, step@ = step@, summary@ = summary@, connection@ = connection@ }
)luau";

std::vector<std::string> MakeModules(size_t count) {
    std::vector<std::string> modules;
    for (size_t i = 0; i < count; ++i) {
        std::string m = (i % 2 == 0) ? kClassModule : kLogicModule;
        ReplaceAll(m, "@", std::to_string(i));
        modules.push_back(std::move(m));
    }
    return modules;
}

// "local M = {}", then `body` with @ numbered 0, 1, ... until the text reaches targetBytes
// (or exactly `count` times when count is not 0), then "return M".
std::string NumberedModule(const char* body, size_t targetBytes, size_t count = 0) {
    std::string out = "local M = {}\n";
    for (size_t i = 0; count ? i < count : out.size() < targetBytes; ++i) {
        std::string f = body;
        ReplaceAll(f, "@", std::to_string(i));
        out += f;
    }
    out += "return M\n";
    return out;
}

// One large file: many functions of mixed constructs in a module table.
const char* kLargeFileBody = R"luau(function M.f@(t: { number }, n: number?): number
	local sum, count = 0, 0
	for i = 1, (n or #t) do
		local v = t[i]
		if v == nil then
			continue
		end
		sum += if v > 0 then v else -v
		count += 1
	end
	local label = `f@ {count} items`
	local parts = { "a", "b", label, tostring(sum) }
	while #parts > 2 do
		table.remove(parts)
	end
	return sum // math.max(count, 1) + #table.concat(parts, ",") * 0
end
M.t@ = { name = "t@", values = { 1, 2, 3, 4.5, 0x10, 1_000 }, nested = { ok = true, [1] = false } }
)luau";

// The same program as plain Lua 5.1 would say it (goto for continue, math.floor for //, no
// helpers): a reference for what LuaJIT's parser alone costs on it.
const char* kLargeFilePlainBody = R"lua(function M.f@(t, n)
	local sum, count = 0, 0
	for i = 1, (n or #t) do
		local v = t[i]
		if v == nil then
			goto continue
		end
		if v > 0 then sum = sum + v else sum = sum - v end
		count = count + 1
		::continue::
	end
	local label = "f@ " .. count .. " items"
	local parts = { "a", "b", label, tostring(sum) }
	while #parts > 2 do
		table.remove(parts)
	end
	return math.floor(sum / math.max(count, 1)) + #table.concat(parts, ",") * 0
end
M.t@ = { name = "t@", values = { 1, 2, 3, 4.5, 0x10, 1000 }, nested = { ok = true, [1] = false } }
)lua";

const std::string& LargeFile() {
    static const std::string file = NumberedModule(kLargeFileBody, 4 << 20);
    return file;
}
const std::string& LargeFilePlainLua() {
    static const std::string file = [] {
        size_t functions = 0;
        for (size_t at = LargeFile().find("\nfunction "); at != std::string::npos;
             at = LargeFile().find("\nfunction ", at + 1)) {
            ++functions;
        }
        return NumberedModule(kLargeFilePlainBody, 0, functions);
    }();
    return file;
}
const std::vector<std::string>& Modules() {
    static const std::vector<std::string> modules = MakeModules(400);
    return modules;
}
size_t ModulesBytes() {
    size_t n = 0;
    for (const std::string& m : Modules()) n += m.size();
    return n;
}

void CheckOk(benchmark::State& state, const corvend::luau::TranslateResult& r) {
    if (!r.ok) state.SkipWithError(r.error.c_str());
}

void BM_TranslateLargeFile(benchmark::State& state) {
    const std::string& src = LargeFile();
    for (auto _ : state) {
        auto r = corvend::luau::Translate(src, "large");
        CheckOk(state, r);
        benchmark::DoNotOptimize(r.source.data());
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * src.size()));
}
BENCHMARK(BM_TranslateLargeFile)->Unit(benchmark::kMillisecond);

void BM_TranslateModules(benchmark::State& state) {
    for (auto _ : state) {
        for (const std::string& m : Modules()) {
            auto r = corvend::luau::Translate(m, "module");
            CheckOk(state, r);
            benchmark::DoNotOptimize(r.source.data());
        }
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * ModulesBytes()));
}
BENCHMARK(BM_TranslateModules)->Unit(benchmark::kMillisecond);

// A VM state as the plugin makes one: LuaJIT's own allocator behind one that counts every
// block against the state's memory limit (1 GiB by default, enforced while scripts run).
class PluginLikeState {
public:
    PluginLikeState() : L_(luaL_newstate()) {
        base_ = lua_getallocf(L_, &baseData_);
        used_ = static_cast<size_t>(lua_gc(L_, LUA_GCCOUNT, 0)) * 1024 + static_cast<size_t>(lua_gc(L_, LUA_GCCOUNTB, 0));
        lua_setallocf(L_, &Allocate, this);
    }
    ~PluginLikeState() {
        lua_setallocf(L_, base_, baseData_);
        lua_close(L_);
    }
    PluginLikeState(const PluginLikeState&) = delete;
    PluginLikeState& operator=(const PluginLikeState&) = delete;
    lua_State* get() const { return L_; }

private:
    static void* Allocate(void* ud, void* ptr, size_t oldSize, size_t newSize) {
        auto* s = static_cast<PluginLikeState*>(ud);
        if (newSize == 0) {
            s->used_ -= oldSize;
            return s->base_(s->baseData_, ptr, oldSize, 0);
        }
        if (newSize > oldSize && s->used_ - oldSize + newSize > s->limit_) return nullptr;
        void* p = s->base_(s->baseData_, ptr, oldSize, newSize);
        if (p != nullptr) s->used_ = s->used_ - oldSize + newSize;
        return p;
    }
    lua_State* L_;
    lua_Alloc base_ = nullptr;
    void* baseData_ = nullptr;
    size_t used_ = 0;
    size_t limit_ = size_t{1} << 30;
};

// The plugin's own load of a container's source.
bool Load(lua_State* L, const std::string& translated) {
    bool ok = corvend::luau::LoadTranslated(L, translated, "=bench") == 0;
    lua_settop(L, 0);
    return ok;
}

// Each iteration ends with a full collection, so the garbage its loads left (and the
// collector work a paused load puts off) is paid for inside the measurement.
void BM_TranslateAndLoadLargeFile(benchmark::State& state) {
    const std::string& src = LargeFile();
    PluginLikeState vm;
    lua_State* L = vm.get();
    for (auto _ : state) {
        auto r = corvend::luau::Translate(src, "large");
        CheckOk(state, r);
        if (!Load(L, r.source)) state.SkipWithError("LuaJIT refused the translation");
        lua_gc(L, LUA_GCCOLLECT, 0);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * src.size()));
}
BENCHMARK(BM_TranslateAndLoadLargeFile)->Unit(benchmark::kMillisecond);

void BM_TranslateAndLoadModules(benchmark::State& state) {
    PluginLikeState vm;
    lua_State* L = vm.get();
    for (auto _ : state) {
        for (const std::string& m : Modules()) {
            auto r = corvend::luau::Translate(m, "module");
            CheckOk(state, r);
            if (!Load(L, r.source)) state.SkipWithError("LuaJIT refused the translation");
        }
        lua_gc(L, LUA_GCCOLLECT, 0);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * ModulesBytes()));
}
BENCHMARK(BM_TranslateAndLoadModules)->Unit(benchmark::kMillisecond);

#ifdef LUAU_PLUGIN_PATH
// The product's own path: the plugin compiles the source (CompileCode, container included)
// and a script thread of the Game state loads it, with the plugin's allocator and limit.
// Nothing forces a collection: the state collects as it would while a game loads scripts.
corvend::bench::PluginLibrary& Plugin() {
    static corvend::bench::PluginLibrary p = [] {
        corvend::bench::PluginLibrary lib = corvend::bench::PluginLibrary::Open();
        lib.SubsystemRegistration();
        lib.Startup(LuauPluginStartup{});
        if (lib.OpenState(LuauContext_Game) != 1) throw std::runtime_error("the Game state did not open");
        return lib;
    }();
    return p;
}

// The Game state's heap in KiB (the plugin's CountGC), to show it stays bounded while
// the state does nothing but load.
int32_t GameHeapKib() {
    static const auto count = [] {
        void* lib = dlopen(LUAU_PLUGIN_PATH, RTLD_NOW | RTLD_NOLOAD);
        return lib ? reinterpret_cast<decltype(&::CountGC)>(dlsym(lib, "CountGC")) : nullptr;
    }();
    return count ? count(LuauContext_Game) : 0;
}

void PluginCompileAndLoad(benchmark::State& state, const std::vector<std::string>& sources, size_t bytes) {
    corvend::bench::PluginLibrary& p = Plugin();
    int32_t peakKib = 0;
    for (auto _ : state) {
        for (const std::string& s : sources) {
            const CompilationResult* r = p.CompileCode(s.data(), static_cast<int32_t>(s.size()), "bench", 5,
                                                       LuauOptimizationLevel_Max);
            if (r->Compiled == 0) return state.SkipWithError("the plugin refused the source");
            void* t = p.CreateThread(LuauContext_Game, r->Data, static_cast<int32_t>(r->DataSize), "bench", 5, -1, 0);
            if (t == nullptr) return state.SkipWithError("the plugin did not load the compiled source");
            p.DestroyThread(t);
        }
        peakKib = std::max(peakKib, GameHeapKib());
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * bytes));
    state.counters["game_heap_peak_mib"] = peakKib / 1024.0;
}
void BM_PluginCompileAndLoadLargeFile(benchmark::State& state) {
    static const std::vector<std::string> one{LargeFile()};
    PluginCompileAndLoad(state, one, LargeFile().size());
}
BENCHMARK(BM_PluginCompileAndLoadLargeFile)->Unit(benchmark::kMillisecond);
void BM_PluginCompileAndLoadModules(benchmark::State& state) {
    PluginCompileAndLoad(state, Modules(), ModulesBytes());
}
BENCHMARK(BM_PluginCompileAndLoadModules)->Unit(benchmark::kMillisecond);
#endif

// The load alone, per byte of Luau source: of the large file's translation, and of the same
// program written by hand in plain Lua (the most LuaJIT's parser can give on this input).
void LoadOnly(benchmark::State& state, const std::string& text, size_t sourceBytes) {
    PluginLikeState vm;
    lua_State* L = vm.get();
    for (auto _ : state) {
        if (!Load(L, text)) state.SkipWithError("LuaJIT refused the text");
        lua_gc(L, LUA_GCCOLLECT, 0);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * sourceBytes));
}
void BM_LoadLargeFileTranslation(benchmark::State& state) {
    auto r = corvend::luau::Translate(LargeFile(), "large");
    CheckOk(state, r);
    LoadOnly(state, r.source, LargeFile().size());
}
BENCHMARK(BM_LoadLargeFileTranslation)->Unit(benchmark::kMillisecond);
void BM_LoadLargeFilePlainLua(benchmark::State& state) {
    LoadOnly(state, LargeFilePlainLua(), LargeFile().size());
}
BENCHMARK(BM_LoadLargeFilePlainLua)->Unit(benchmark::kMillisecond);

// Peak heap in use during one translation (the result included), per byte of source. Each
// run is on a new thread, so no memory kept from an earlier translation hides in the count.
void BM_TranslationMemory(benchmark::State& state) {
    const std::string& src = LargeFile();
    double ratio = 0;
    for (auto _ : state) {
        bool ok = true;
        std::thread worker([&] {
            size_t before = g_live.load();
            g_peak.store(before);
            {
                auto r = corvend::luau::Translate(src, "large");
                ok = r.ok;
                benchmark::DoNotOptimize(r.source.data());
            }
            ratio = static_cast<double>(g_peak.load() - before) / static_cast<double>(src.size());
        });
        worker.join();
        if (!ok) state.SkipWithError("translation failed");
    }
    state.counters["peak_bytes_per_source_byte"] = ratio;
}
BENCHMARK(BM_TranslationMemory)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace
