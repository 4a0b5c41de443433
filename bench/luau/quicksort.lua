-- table-heavy quicksort of records (plain Lua, valid Luau)
local function quicksort(t, lo, hi)
  while lo < hi do
    local pivot = t[math.floor((lo + hi) / 2)].key
    local i, j = lo, hi
    while i <= j do
      while t[i].key < pivot do i = i + 1 end
      while t[j].key > pivot do j = j - 1 end
      if i <= j then
        t[i], t[j] = t[j], t[i]
        i = i + 1
        j = j - 1
      end
    end
    if j - lo < hi - i then
      quicksort(t, lo, j)
      lo = i
    else
      quicksort(t, i, hi)
      hi = j
    end
  end
end

local seed = 42
local function rand()
  seed = (seed * 1103515245 + 12345) % 2147483648
  return seed
end

local checksum = 0
for round = 1, 8 do
  local t = {}
  for i = 1, 300000 do t[i] = { key = rand(), id = i } end
  quicksort(t, 1, #t)
  for i = 2, #t do
    if t[i - 1].key > t[i].key then error("not sorted") end
  end
  checksum = (checksum + t[1].key + t[#t].key + t[150000].id) % 1000000007
end
print(checksum)
