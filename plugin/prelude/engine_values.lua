-- ---- values of the engine, vectors -------------------------------------------------------
internal.value_types = value_type_names
internal.CLASS_MT = CLASS_MT
function internal.add_class(name)
    if env[name] ~= nil then return end
    local c = raw_setmetatable({}, CLASS_MT)
    class_names[c] = name
    env[name] = c
end

-- The module helper table comes from the front end; states.cpp builds it with these
-- primitives and adds `namecall` (host objects get CallMethodCallback there).
internal.namecall = namecall
internal.helper_primitives = { numtostr = numtostr, tostring = tostring_luau }
return internal
