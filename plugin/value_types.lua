-- The engine's value types as script values: plain tables with locked metatables, so
-- arithmetic never calls the host. Runs once per VM state after the prelude.
local env, internal, numtostr = ...

local sqrt, abs, floor, ceil, min, max, acos, cos, sin, atan2, huge =
    math.sqrt, math.abs, math.floor, math.ceil, math.min, math.max, math.acos, math.cos,
    math.sin, math.atan2, math.huge
local raw_setmetatable, raw_getmetatable, raw_type, raw_error, raw_rawget =
    setmetatable, debug.getmetatable, type, error, rawget
local LOCK = "The metatable is locked"
local EPS = 1e-5

local class_mts = {}  -- locked against writes once every type is defined

local function fmt(...)
    local n = select("#", ...)
    local parts = {}
    for i = 1, n do parts[i] = numtostr((select(i, ...))) end
    return table.concat(parts, ", ")
end

-- Defines a type: `props` are computed members (called with the value), `methods` are
-- functions reached through the value, `statics` live on the global class table.
-- `missing(k)`, when given, raises the error for a member the type does not have.
local function define(name, fields, methods, props, statics, meta, missing)
    local mt = { __type = name, __metatable = LOCK }
    mt.__index = function(v, k)
        local m = methods[k]
        if m ~= nil then return m end
        local p = props[k]
        if p ~= nil then return p(v) end
        if missing then missing(k) end
        raw_error(tostring(k) .. " is not a valid member of " .. name, 2)
    end
    mt.__newindex = function(_, k)
        raw_error(tostring(k) .. " cannot be assigned to (" .. name .. " is a value type)", 2)
    end
    for k, f in pairs(meta) do mt[k] = f end
    local class = statics
    internal.value_types[mt] = name
    local class_mt = {
        __index = function(_, k) raw_error(tostring(k) .. " is not a valid member of " .. name, 2) end,
        __metatable = LOCK,
        __tostring = function() return name end,
    }
    class_mts[#class_mts + 1] = class_mt
    env[name] = raw_setmetatable(class, class_mt)
    internal[name .. "_mt"] = mt
    return mt
end

local function check(v, mt, what)
    if raw_getmetatable(v) ~= mt then raw_error("invalid argument (" .. what .. " expected)", 3) end
end

-- ---- Vector3 ---------------------------------------------------------------------------
local V3 = {}
local v3mt
local function v3(x, y, z) return raw_setmetatable({ x = x, y = y, z = z }, v3mt) end
local function v3len(a) return sqrt(a.x * a.x + a.y * a.y + a.z * a.z) end
local function v3norm(a)
    local m = v3len(a)
    if m > EPS then return v3(a.x / m, a.y / m, a.z / m) end
    return v3(0, 0, 0)
end
local function v3dot(a, b) return a.x * b.x + a.y * b.y + a.z * b.z end
local function v3cross(a, b) return v3(a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x) end
local function v3lerp(a, b, t) return v3(a.x + (b.x - a.x) * t, a.y + (b.y - a.y) * t, a.z + (b.z - a.z) * t) end
local function v3dist(a, b) local x, y, z = a.x - b.x, a.y - b.y, a.z - b.z; return sqrt(x * x + y * y + z * z) end
local function v3angle(a, b)
    local d = sqrt((a.x * a.x + a.y * a.y + a.z * a.z) * (b.x * b.x + b.y * b.y + b.z * b.z))
    if d < 1e-15 then return 0 end
    local c = v3dot(a, b) / d
    if c > 1 then c = 1 elseif c < -1 then c = -1 end
    return acos(c) * 57.29577951308232
end
local v3methods = {
    Dot = v3dot, Cross = v3cross, Lerp = v3lerp, Distance = v3dist, Angle = v3angle,
    Normalize = v3norm,
    Scale = function(a, b) return v3(a.x * b.x, a.y * b.y, a.z * b.z) end,
}
-- Luau's type names in the errors below: a 3-vector is a "vector".
local function vtype(v)
    if raw_getmetatable(v) == v3mt then return "vector" end
    return raw_type(v)
end
local function v3arith(op, opname)
    return function(a, b)
        local ma, mb = raw_getmetatable(a), raw_getmetatable(b)
        if ma == v3mt and mb == v3mt then return v3(op(a.x, b.x), op(a.y, b.y), op(a.z, b.z)) end
        if ma == v3mt and raw_type(b) == "number" then return v3(op(a.x, b), op(a.y, b), op(a.z, b)) end
        if mb == v3mt and raw_type(a) == "number" then return v3(op(a, b.x), op(a, b.y), op(a, b.z)) end
        raw_error("attempt to perform arithmetic (" .. opname .. ") on " .. vtype(a) .. " and " .. vtype(b), 2)
    end
end
local function vector_missing(k)
    if raw_type(k) == "string" and #k <= 64 then raw_error("attempt to index vector with '" .. k .. "'", 3) end
    raw_error("attempt to index vector with " .. vtype(k), 3)
end
v3mt = define("Vector3", 3, v3methods, {
    magnitude = v3len,
    sqrMagnitude = function(a) return a.x * a.x + a.y * a.y + a.z * a.z end,
    normalized = v3norm,
    X = function(a) return a.x end, Y = function(a) return a.y end, Z = function(a) return a.z end,
    Magnitude = v3len, Unit = v3norm,
}, V3, {
    __add = v3arith(function(a, b) return a + b end, "add"),
    __sub = v3arith(function(a, b) return a - b end, "sub"),
    __mul = v3arith(function(a, b) return a * b end, "mul"),
    __div = v3arith(function(a, b) return a / b end, "div"),
    __unm = function(a) return v3(-a.x, -a.y, -a.z) end,
    __eq = function(a, b) return a.x == b.x and a.y == b.y and a.z == b.z end,
    __tostring = function(a) return fmt(a.x, a.y, a.z) end,
}, vector_missing)
function V3.new(x, y, z) return v3(x or 0, y or 0, z or 0) end
for k, f in pairs(v3methods) do V3[k] = f end
V3.Normalize = v3norm
V3.Magnitude = v3len
V3.MoveTowards = function(a, b, d)
    local dx, dy, dz = b.x - a.x, b.y - a.y, b.z - a.z
    local m = sqrt(dx * dx + dy * dy + dz * dz)
    if m <= d or m == 0 then return b end
    return v3(a.x + dx / m * d, a.y + dy / m * d, a.z + dz / m * d)
end
V3.ClampMagnitude = function(a, m)
    local l = v3len(a)
    if l > m then return a * (m / l) end
    return a
end
V3.Project = function(a, n)
    local d = v3dot(n, n)
    if d < 1e-15 then return v3(0, 0, 0) end
    return n * (v3dot(a, n) / d)
end
V3.Min = function(a, b) return v3(min(a.x, b.x), min(a.y, b.y), min(a.z, b.z)) end
V3.Max = function(a, b) return v3(max(a.x, b.x), max(a.y, b.y), max(a.z, b.z)) end
local v3consts = {
    zero = { 0, 0, 0 }, one = { 1, 1, 1 }, up = { 0, 1, 0 }, down = { 0, -1, 0 },
    left = { -1, 0, 0 }, right = { 1, 0, 0 }, forward = { 0, 0, 1 }, back = { 0, 0, -1 },
}
raw_getmetatable(V3).__index = function(_, k)
    local c = v3consts[k]
    if c then return v3(c[1], c[2], c[3]) end
    raw_error(tostring(k) .. " is not a valid member of Vector3", 2)
end

-- ---- vector library (Luau's vector type is the 3-vector) --------------------------------
-- Arguments are checked as Luau checks them; components compare as Luau's do, so a NaN
-- is kept only where it already stands (min, max and clamp keep the current value unless
-- the other compares below or above it).
local type_error, arg_error, num_arg = internal.type_error, internal.arg_error, internal.num_arg
local function check_vec(v, i, name, given)
    if raw_getmetatable(v) ~= v3mt then type_error(i, name, "vector", v, given, 3) end
end
local function vec1(name, f)
    return function(...)
        local a = ...
        if raw_getmetatable(a) ~= v3mt then check_vec(a, 1, name, select("#", ...)) end
        return f(a)
    end
end
local function vec2(name, f)
    return function(...)
        local a, b = ...
        if raw_getmetatable(a) ~= v3mt or raw_getmetatable(b) ~= v3mt then
            local n = select("#", ...)
            check_vec(a, 1, name, n)
            check_vec(b, 2, name, n)
        end
        return f(a, b)
    end
end
local function lt(a, b) return a < b end
local function gt(a, b) return a > b end
-- vector.min and vector.max: at least one vector, each later one taken where it compares so.
local function vec_fold(name, better)
    return function(...)
        local n = select("#", ...)
        local r = ...
        check_vec(r, 1, name, n)
        local x, y, z = r.x, r.y, r.z
        for i = 2, n do
            local b = select(i, ...)
            check_vec(b, i, name, n)
            if better(b.x, x) then x = b.x end
            if better(b.y, y) then y = b.y end
            if better(b.z, z) then z = b.z end
        end
        return v3(x, y, z)
    end
end
local function clamp1(v, lo, hi)
    if v < lo then v = lo end
    if v > hi then v = hi end
    return v
end
local function sign1(x) if x > 0 then return 1 elseif x < 0 then return -1 end return 0 end
env.vector = {
    create = function(...)
        local x, y, z = ...
        if raw_type(x) ~= "number" or raw_type(y) ~= "number" or (z ~= nil and raw_type(z) ~= "number") then
            local n = select("#", ...)
            x, y = num_arg(x, 1, "create", n, 2), num_arg(y, 2, "create", n, 2)
            if z ~= nil then z = num_arg(z, 3, "create", n, 2) end
        end
        return v3(x, y, z or 0)
    end,
    magnitude = vec1("magnitude", v3len),
    normalize = vec1("normalize", function(a)
        local m = v3len(a)
        return v3(a.x / m, a.y / m, a.z / m)
    end),
    cross = vec2("cross", v3cross),
    dot = vec2("dot", v3dot),
    angle = function(...)
        local a, b, axis = ...
        local n = select("#", ...)
        check_vec(a, 1, "angle", n)
        check_vec(b, 2, "angle", n)
        if axis ~= nil then check_vec(axis, 3, "angle", n) end
        local c = v3cross(a, b)
        local ang = atan2(v3len(c), v3dot(a, b))
        if axis and v3dot(c, axis) < 0 then ang = -ang end
        return ang
    end,
    floor = vec1("floor", function(a) return v3(floor(a.x), floor(a.y), floor(a.z)) end),
    ceil = vec1("ceil", function(a) return v3(ceil(a.x), ceil(a.y), ceil(a.z)) end),
    abs = vec1("abs", function(a) return v3(abs(a.x), abs(a.y), abs(a.z)) end),
    sign = vec1("sign", function(a) return v3(sign1(a.x), sign1(a.y), sign1(a.z)) end),
    clamp = function(...)
        local v, lo, hi = ...
        local n = select("#", ...)
        check_vec(v, 1, "clamp", n)
        check_vec(lo, 2, "clamp", n)
        check_vec(hi, 3, "clamp", n)
        for _, c in ipairs({ "x", "y", "z" }) do
            if not (lo[c] <= hi[c]) then
                arg_error(3, "clamp", "max." .. c .. " must be greater than or equal to min." .. c, 2)
            end
        end
        return v3(clamp1(v.x, lo.x, hi.x), clamp1(v.y, lo.y, hi.y), clamp1(v.z, lo.z, hi.z))
    end,
    max = vec_fold("max", gt),
    min = vec_fold("min", lt),
    lerp = function(...)
        local a, b, t = ...
        local n = select("#", ...)
        if raw_getmetatable(a) ~= v3mt or raw_getmetatable(b) ~= v3mt or raw_type(t) ~= "number" then
            check_vec(a, 1, "lerp", n)
            check_vec(b, 2, "lerp", n)
            t = num_arg(t, 3, "lerp", n, 2)
        end
        if t == 1 then return v3(b.x, b.y, b.z) end
        return v3(a.x + (b.x - a.x) * t, a.y + (b.y - a.y) * t, a.z + (b.z - a.z) * t)
    end,
}
setmetatable(env.vector, { __index = function(_, k)
    if k == "zero" then return v3(0, 0, 0) elseif k == "one" then return v3(1, 1, 1) end
end })

-- ---- 2- and 4-component vectors, colour, quaternion ---------------------------------------
local function simple(name, keys, consts, extra_props, extra_methods, extra_statics)
    local n = #keys
    local mt
    local function make(t) return raw_setmetatable(t, mt) end
    local function build(...)
        local t = {}
        for i = 1, n do t[keys[i]] = select(i, ...) or 0 end
        return make(t)
    end
    local function map2(op)
        return function(a, b)
            local t = {}
            if raw_type(a) == "number" then for i = 1, n do local k = keys[i]; t[k] = op(a, b[k]) end
            elseif raw_type(b) == "number" then for i = 1, n do local k = keys[i]; t[k] = op(a[k], b) end
            else for i = 1, n do local k = keys[i]; t[k] = op(a[k], b[k]) end end
            return make(t)
        end
    end
    local function len(a) local s = 0; for i = 1, n do local c = a[keys[i]]; s = s + c * c end; return sqrt(s) end
    local function norm(a)
        local m = len(a)
        local t = {}
        for i = 1, n do local k = keys[i]; t[k] = m > EPS and a[k] / m or 0 end
        return make(t)
    end
    local function dot(a, b) local s = 0; for i = 1, n do local k = keys[i]; s = s + a[k] * b[k] end; return s end
    local function lerp(a, b, t)
        local r = {}
        for i = 1, n do local k = keys[i]; r[k] = a[k] + (b[k] - a[k]) * t end
        return make(r)
    end
    local function dist(a, b) return len(map2(function(x, y) return x - y end)(a, b)) end
    local methods = { Dot = dot, Lerp = lerp, Distance = dist, Normalize = norm }
    for k, f in pairs(extra_methods or {}) do methods[k] = f end
    local props = { magnitude = len, sqrMagnitude = function(a) return dot(a, a) end, normalized = norm }
    for k, f in pairs(extra_props or {}) do props[k] = f end
    local statics = { new = build }
    for k, f in pairs(methods) do statics[k] = f end
    for k, f in pairs(extra_statics or {}) do statics[k] = f end
    mt = define(name, n, methods, props, statics, {
        __add = map2(function(a, b) return a + b end),
        __sub = map2(function(a, b) return a - b end),
        __mul = map2(function(a, b) return a * b end),
        __div = map2(function(a, b) return a / b end),
        __unm = function(a) local t = {}; for i = 1, n do local k = keys[i]; t[k] = -a[k] end; return make(t) end,
        __eq = function(a, b) for i = 1, n do local k = keys[i]; if a[k] ~= b[k] then return false end end; return true end,
        __tostring = function(a)
            local vals = {}
            for i = 1, n do vals[i] = a[keys[i]] end
            return fmt(unpack(vals, 1, n))
        end,
    })
    raw_getmetatable(statics).__index = function(_, k)
        local c = consts[k]
        if c then return build(unpack(c)) end
        raw_error(tostring(k) .. " is not a valid member of " .. name, 2)
    end
    return mt, build
end

simple("Vector2", { "x", "y" }, {
    zero = { 0, 0 }, one = { 1, 1 }, up = { 0, 1 }, down = { 0, -1 }, left = { -1, 0 }, right = { 1, 0 },
})
simple("Vector4", { "x", "y", "z", "w" }, { zero = { 0, 0, 0, 0 }, one = { 1, 1, 1, 1 } })
simple("Color", { "r", "g", "b", "a" }, {
    white = { 1, 1, 1, 1 }, black = { 0, 0, 0, 1 }, red = { 1, 0, 0, 1 }, green = { 0, 1, 0, 1 },
    blue = { 0, 0, 1, 1 }, yellow = { 1, 0.92156863212585, 0.015686275437474, 1 },
    clear = { 0, 0, 0, 0 }, gray = { 0.5, 0.5, 0.5, 1 }, grey = { 0.5, 0.5, 0.5, 1 },
    cyan = { 0, 1, 1, 1 }, magenta = { 1, 0, 1, 1 },
})
do  -- Color.new(r, g, b) is opaque
    local C = env.Color
    local build = rawget(C, "new")
    rawset(C, "new", function(r, g, b, a) return build(r or 0, g or 0, b or 0, a == nil and 1 or a) end)
end

local qmt
local function quat(x, y, z, w) return raw_setmetatable({ x = x, y = y, z = z, w = w }, qmt) end
local function qmul(a, b)
    if raw_getmetatable(b) == v3mt then  -- rotate a vector
        local x, y, z, w = a.x, a.y, a.z, a.w
        local x2, y2, z2 = x * 2, y * 2, z * 2
        local xx, yy, zz, xy, xz, yz = x * x2, y * y2, z * z2, x * y2, x * z2, y * z2
        local wx, wy, wz = w * x2, w * y2, w * z2
        return v3((1 - (yy + zz)) * b.x + (xy - wz) * b.y + (xz + wy) * b.z,
            (xy + wz) * b.x + (1 - (xx + zz)) * b.y + (yz - wx) * b.z,
            (xz - wy) * b.x + (yz + wx) * b.y + (1 - (xx + yy)) * b.z)
    end
    return quat(a.w * b.x + a.x * b.w + a.y * b.z - a.z * b.y,
        a.w * b.y + a.y * b.w + a.z * b.x - a.x * b.z,
        a.w * b.z + a.z * b.w + a.x * b.y - a.y * b.x,
        a.w * b.w - a.x * b.x - a.y * b.y - a.z * b.z)
end
local function qdot(a, b) return a.x * b.x + a.y * b.y + a.z * b.z + a.w * b.w end
local function qnorm(a)
    local m = sqrt(qdot(a, a))
    if m < EPS then return quat(0, 0, 0, 1) end
    return quat(a.x / m, a.y / m, a.z / m, a.w / m)
end
local function qeuler(x, y, z)
    if raw_type(x) == "table" then x, y, z = x.x, x.y, x.z end
    local r = 0.017453292519943295 / 2
    local cx, sx, cy, sy, cz, sz = cos(x * r), sin(x * r), cos(y * r), sin(y * r), cos(z * r), sin(z * r)
    -- rotation order z, then x, then y
    return quat(sx * cy * cz + cx * sy * sz, cx * sy * cz - sx * cy * sz,
        cx * cy * sz - sx * sy * cz, cx * cy * cz + sx * sy * sz)
end
local function qslerp(a, b, t)
    local d = qdot(a, b)
    if d < 0 then b = quat(-b.x, -b.y, -b.z, -b.w); d = -d end
    if d > 0.9995 then
        return qnorm(quat(a.x + (b.x - a.x) * t, a.y + (b.y - a.y) * t, a.z + (b.z - a.z) * t, a.w + (b.w - a.w) * t))
    end
    local th = acos(d)
    local s = sin(th)
    local wa, wb = sin((1 - t) * th) / s, sin(t * th) / s
    return quat(a.x * wa + b.x * wb, a.y * wa + b.y * wb, a.z * wa + b.z * wb, a.w * wa + b.w * wb)
end
local Q = {}
local qmethods = { Dot = qdot, Normalize = qnorm, Slerp = qslerp }
qmt = define("Quaternion", 4, qmethods, {
    normalized = qnorm,
    eulerAngles = function(q)
        local x, y, z, w = q.x, q.y, q.z, q.w
        local sx = 2 * (w * x - y * z)
        if sx > 1 then sx = 1 elseif sx < -1 then sx = -1 end
        local ex = math.asin(sx)
        local ey = atan2(2 * (w * y + x * z), 1 - 2 * (x * x + y * y))
        local ez = atan2(2 * (w * z + x * y), 1 - 2 * (x * x + z * z))
        local d = 57.29577951308232
        return v3((ex * d) % 360, (ey * d) % 360, (ez * d) % 360)
    end,
}, Q, {
    __mul = qmul,
    __eq = function(a, b) return a.x == b.x and a.y == b.y and a.z == b.z and a.w == b.w end,
    __tostring = function(a) return fmt(a.x, a.y, a.z, a.w) end,
})
function Q.new(x, y, z, w) return quat(x or 0, y or 0, z or 0, w or 0) end
Q.Dot, Q.Normalize, Q.Slerp, Q.Lerp = qdot, qnorm, qslerp, qslerp
Q.Euler = qeuler
Q.AngleAxis = function(angle, axis)
    local n = v3norm(axis)
    local h = angle * 0.017453292519943295 / 2
    local s = sin(h)
    return quat(n.x * s, n.y * s, n.z * s, cos(h))
end
Q.Inverse = function(q)
    local d = qdot(q, q)
    if d < 1e-15 then return quat(0, 0, 0, 1) end
    return quat(-q.x / d, -q.y / d, -q.z / d, q.w / d)
end
Q.Angle = function(a, b)
    local d = abs(qdot(a, b))
    if d > 1 then d = 1 end
    return acos(d) * 2 * 57.29577951308232
end
raw_getmetatable(Q).__index = function(_, k)
    if k == "identity" then return quat(0, 0, 0, 1) end
    raw_error(tostring(k) .. " is not a valid member of Quaternion", 2)
end

-- ---- Ray, Plane, Rect ------------------------------------------------------------------
local raymt
local R = {}
raymt = define("Ray", 2, {
    GetPoint = function(r, d) return r.origin + r.direction * d end,
}, {}, R, {
    __eq = function(a, b) return a.origin == b.origin and a.direction == b.direction end,
    __tostring = function(r) return "Origin: " .. tostring(r.origin) .. ", Dir: " .. tostring(r.direction) end,
})
function R.new(origin, direction)
    check(origin, v3mt, "Vector3"); check(direction, v3mt, "Vector3")
    return raw_setmetatable({ origin = origin, direction = v3norm(direction) }, raymt)
end
internal.make_ray = function(ox, oy, oz, dx, dy, dz)
    return raw_setmetatable({ origin = v3(ox, oy, oz), direction = v3(dx, dy, dz) }, raymt)
end

local planemt
local PL = {}
planemt = define("Plane", 2, {
    GetDistanceToPoint = function(p, v) return v3dot(p.normal, v) + p.distance end,
    GetSide = function(p, v) return v3dot(p.normal, v) + p.distance > 0 end,
    ClosestPointOnPlane = function(p, v) return v - p.normal * (v3dot(p.normal, v) + p.distance) end,
}, {}, PL, {
    __eq = function(a, b) return a.normal == b.normal and a.distance == b.distance end,
    __tostring = function(p) return "(normal:" .. tostring(p.normal) .. ", distance:" .. numtostr(p.distance) .. ")" end,
})
function PL.new(normal, d)
    check(normal, v3mt, "Vector3")
    local n = v3norm(normal)
    if raw_getmetatable(d) == v3mt then d = -v3dot(n, d) end
    return raw_setmetatable({ normal = n, distance = d or 0 }, planemt)
end
internal.make_plane = function(x, y, z, d)
    return raw_setmetatable({ normal = v3(x, y, z), distance = d }, planemt)
end

local rectmt
local RC = {}
rectmt = define("Rect", 4, {
    Contains = function(r, p) return p.x >= r.x and p.x < r.x + r.width and p.y >= r.y and p.y < r.y + r.height end,
    Overlaps = function(a, b)
        return b.x < a.x + a.width and b.x + b.width > a.x and b.y < a.y + a.height and b.y + b.height > a.y
    end,
}, {
    xMin = function(r) return r.x end, yMin = function(r) return r.y end,
    xMax = function(r) return r.x + r.width end, yMax = function(r) return r.y + r.height end,
    center = function(r) return env.Vector2.new(r.x + r.width / 2, r.y + r.height / 2) end,
    size = function(r) return env.Vector2.new(r.width, r.height) end,
    position = function(r) return env.Vector2.new(r.x, r.y) end,
}, RC, {
    __eq = function(a, b) return a.x == b.x and a.y == b.y and a.width == b.width and a.height == b.height end,
    __tostring = function(r)
        return "(x:" .. numtostr(r.x) .. ", y:" .. numtostr(r.y) .. ", width:" .. numtostr(r.width) .. ", height:" .. numtostr(r.height) .. ")"
    end,
})
function RC.new(x, y, w, h)
    return raw_setmetatable({ x = x or 0, y = y or 0, width = w or 0, height = h or 0 }, rectmt)
end

-- ---- Matrix4x4 (fields m<row><col>) ---------------------------------------------------------
local mmt
local M = {}
local function mat(t) return raw_setmetatable(t, mmt) end
local function mget(m, r, c) return m["m" .. r .. c] end
local function mmul(a, b)
    local t = {}
    for r = 0, 3 do
        for c = 0, 3 do
            local s = 0
            for k = 0, 3 do s = s + mget(a, r, k) * mget(b, k, c) end
            t["m" .. r .. c] = s
        end
    end
    return mat(t)
end
local function identity()
    local t = {}
    for r = 0, 3 do for c = 0, 3 do t["m" .. r .. c] = r == c and 1 or 0 end end
    return mat(t)
end
mmt = define("Matrix4x4", 16, {
    MultiplyPoint = function(m, v)
        local x = m.m00 * v.x + m.m01 * v.y + m.m02 * v.z + m.m03
        local y = m.m10 * v.x + m.m11 * v.y + m.m12 * v.z + m.m13
        local z = m.m20 * v.x + m.m21 * v.y + m.m22 * v.z + m.m23
        local w = m.m30 * v.x + m.m31 * v.y + m.m32 * v.z + m.m33
        if w ~= 0 and w ~= 1 then return v3(x / w, y / w, z / w) end
        return v3(x, y, z)
    end,
    MultiplyPoint3x4 = function(m, v)
        return v3(m.m00 * v.x + m.m01 * v.y + m.m02 * v.z + m.m03,
            m.m10 * v.x + m.m11 * v.y + m.m12 * v.z + m.m13,
            m.m20 * v.x + m.m21 * v.y + m.m22 * v.z + m.m23)
    end,
    MultiplyVector = function(m, v)
        return v3(m.m00 * v.x + m.m01 * v.y + m.m02 * v.z,
            m.m10 * v.x + m.m11 * v.y + m.m12 * v.z,
            m.m20 * v.x + m.m21 * v.y + m.m22 * v.z)
    end,
    GetRow = function(m, r) return env.Vector4.new(mget(m, r, 0), mget(m, r, 1), mget(m, r, 2), mget(m, r, 3)) end,
    GetColumn = function(m, c) return env.Vector4.new(mget(m, 0, c), mget(m, 1, c), mget(m, 2, c), mget(m, 3, c)) end,
}, {
    transpose = function(m)
        local t = {}
        for r = 0, 3 do for c = 0, 3 do t["m" .. r .. c] = mget(m, c, r) end end
        return mat(t)
    end,
}, M, {
    __mul = mmul,
    __eq = function(a, b)
        for r = 0, 3 do for c = 0, 3 do if mget(a, r, c) ~= mget(b, r, c) then return false end end end
        return true
    end,
    __tostring = function(m)
        local rows = {}
        for r = 0, 3 do rows[r + 1] = fmt(mget(m, r, 0), mget(m, r, 1), mget(m, r, 2), mget(m, r, 3)) end
        return table.concat(rows, "\n")
    end,
})
-- Matrix4x4.new(c0, c1, c2, c3) takes four Vector4 columns.
function M.new(c0, c1, c2, c3)
    local cols = { c0, c1, c2, c3 }
    local t = {}
    local comp = { "x", "y", "z", "w" }
    for c = 0, 3 do
        local col = cols[c + 1]
        for r = 0, 3 do t["m" .. r .. c] = col and col[comp[r + 1]] or 0 end
    end
    return mat(t)
end
M.TRS = function(p, q, s)
    local rx = qmul(q, v3(s.x, 0, 0))
    local ry = qmul(q, v3(0, s.y, 0))
    local rz = qmul(q, v3(0, 0, s.z))
    return mat({ m00 = rx.x, m01 = ry.x, m02 = rz.x, m03 = p.x, m10 = rx.y, m11 = ry.y, m12 = rz.y, m13 = p.y,
        m20 = rx.z, m21 = ry.z, m22 = rz.z, m23 = p.z, m30 = 0, m31 = 0, m32 = 0, m33 = 1 })
end
raw_getmetatable(M).__index = function(_, k)
    if k == "identity" then return identity() end
    if k == "zero" then
        local t = {}
        for r = 0, 3 do for c = 0, 3 do t["m" .. r .. c] = 0 end end
        return mat(t)
    end
    raw_error(tostring(k) .. " is not a valid member of Matrix4x4", 2)
end
-- Host matrices arrive row by row (16 floats) and leave column by column.
internal.make_matrix_rows = function(...)
    local t = {}
    for r = 0, 3 do for c = 0, 3 do t["m" .. r .. c] = (select(r * 4 + c + 1, ...)) end end
    return mat(t)
end

for _, cmt in ipairs(class_mts) do
    cmt.__newindex = function(_, k) raw_error(tostring(k) .. " cannot be assigned to", 2) end
end
internal.set_value_mts()
