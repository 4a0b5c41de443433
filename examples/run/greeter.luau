-- A module: required by main.luau and failing.luau through "./greeter".
local Greeter = {}

function Greeter.greet(name: string): string
	return `Hello, {name}!`
end

function Greeter.explode(reason: string)
	error("greeter gave up: " .. reason)
end

return Greeter
