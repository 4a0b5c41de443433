-- prime sieve as a chain of coroutine filters (plain Lua, valid Luau). The chain is one
-- filter per prime found, and resumes nest at most 200 deep (as in Luau): the primes
-- below 1,100 (184 of them) are sieved again and again.
local function gen(n)
  return coroutine.wrap(function()
    for i = 2, n do coroutine.yield(i) end
  end)
end

local function filter(p, g)
  return coroutine.wrap(function()
    while true do
      local n = g()
      if n == nil then return end
      if n % p ~= 0 then coroutine.yield(n) end
    end
  end)
end

local count, last = 0, 0
for _ = 1, 250 do
  local x = gen(1100)
  count, last = 0, 0
  while true do
    local n = x()
    if n == nil then break end
    count = count + 1
    last = n
    x = filter(n, x)
  end
end
print(count, last)
