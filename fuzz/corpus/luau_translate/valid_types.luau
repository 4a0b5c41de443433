--!strict
type A = number
type B = string?
type C = (number, string) -> boolean
type D = (...number) -> ...string
type E<T> = {T}
type F<T, U = T> = {[T]: U}
type G<T...> = (T...) -> T...
type H<T... = ...number> = () -> T...
type I = typeof(setmetatable({}, {}))
type J = {
	read x: number,
	write y: string,
	read [string]: number,
	z: (self: J) -> (),
	["quoted key"]: boolean,
}
type K = | "a" | "b" | "c"
type L = & {a: number} & {b: string}
type M = () -> ()
type N = (x: number, y: number?) -> (number, ...string)
type O = <T>(T) -> T
type P = <T, U...>(T, U...) -> (T, U...)
type Q = {[number]: {[string]: () -> ()}}
type R = ((number) -> string)?
type S = true | false | nil
type T1 = E<E<number>>
type U1 = F<string, (number) -> ()>
type V1 = G<(number, string)>
type W1 = G<...number>
type X1 = G<()>
type Y1 = { f: <T>(T) -> T }
type Z1 = typeof(("x"):rep(2))
export type Exported<T = {}> = { value: T }
export type function Ident(t)
	return t
end
type function Other(a, b)
	if a:is("number") then return b end
	return a
end
local function f1<T>(x: T, ...: any): T return x end
local function f2(...: number): ...number return ... end
local function f3(cb: (number) -> (), opts: {n: number}?): () end
local f4 = function<T>(x: T): T return x end
local f5: (number) -> number = function(n) return n end
local t: {x: number, y: number} = {x = 1, y = 2}
local u = t :: {x: number}
local v = (t :: any).x :: number
local w: E<number> = {1}
local arr: {number} = {}
for i: number = 1, 2 do arr[i] = i end
for k: string, val: number in pairs({a = 1}) do end
local a1: number, a2: string = 1, "s"
local function g(): (number, string) return 1, "x" end
local function h(): () -> () return function() end end
local function k2(): typeof(t) return t end
local tbl = { [1] = "a", b = 2; 3 }
local n = f1<<number>>(1)
return f1(1) + f2(2) + f5(3) + v + #arr + n
