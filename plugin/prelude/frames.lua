-- ---- frames and chunk names as scripts see them -----------------------------------------
-- Where Luau has C functions, this library has Lua functions of this chunk and of the
-- other trusted chunks (all with the privileged environment). Scripts see a run of such
-- frames as one C frame: debug.info, tracebacks, error levels and getfenv/setfenv levels
-- never show their source, lines or (unless it is a library function the script can
-- reach anyway) their function value.
frames = {
    names = setmetatable({}, { __mode = "k" }),   -- script-visible library function -> name
    bodies = setmetatable({}, { __mode = "k" }),  -- a script's or chunk's main function -> true
    loaded = setmetatable({}, { __mode = "k" }),  -- loadstring's function -> its chunk
}
do
    local names = frames.names

    local function c_like(info)
        return info.what == "C" or privileged[raw_getfenv(info.func)] == true
    end

    -- The frame `level` levels up, where level 1 is the frame `from` levels above this
    -- function's own (never tail-call it). A run of C-like frames up to and including a
    -- library function counts as one frame (that function's); the info of its outermost
    -- frame and whether it is C-like.
    local function frame_at(level, from)
        local r, n = from, 1
        local info = raw_getinfo(r, "Sf")
        while info do
            local c = c_like(info)
            if c then
                while names[info.func] == nil do
                    local nxt = raw_getinfo(r + 1, "Sf")
                    if not nxt or not c_like(nxt) then break end
                    r, info = r + 1, nxt
                end
                if frames.wrap_base(info) then return nil end
            end
            if n >= level then
                info = raw_getinfo(r, "Slnuf")
                -- A name the library's own code called a script function by is not the script's.
                if not c and info.name ~= nil then
                    local up = raw_getinfo(r + 1, "Sf")
                    if up and c_like(up) then info.name = nil end
                end
                return info, c
            end
            n, r = n + 1, r + 1
            info = raw_getinfo(r, "Sf")
        end
        return nil
    end

    -- Luau's display form of a chunk name (its LUA_IDSIZE is 256): "=name" and "@name"
    -- show the name (a long "@" name its tail after "..."), any other name shows as
    -- [string "..."], cut at its first line break.
    local CHUNK_ID_SIZE = 256
    local function chunk_id(source)
        local l = #source
        local c = str_byte(source, 1)
        if c == 61 then
            return str_sub(source, 2, CHUNK_ID_SIZE)
        elseif c == 64 then
            if l <= CHUNK_ID_SIZE then return str_sub(source, 2) end
            return "..." .. str_sub(source, l - (CHUNK_ID_SIZE - 4) + 1)
        end
        local len = (str_find(source, "[\n\r]") or l + 1) - 1
        local room = CHUNK_ID_SIZE - #'[string "..."]' - 1
        if len > room then len = room end
        if len < l then return '[string "' .. str_sub(source, 1, len) .. '..."]' end
        return '[string "' .. source .. '"]'
    end

    -- "chunk:line: " for a frame, or "" where Luau has none (C frames, no line).
    local function frame_where(info, c)
        if not info or c or (info.currentline or 0) <= 0 then return "" end
        return chunk_id(info.source) .. ":" .. info.currentline .. ": "
    end

    -- Raises msg with the position of the frame that called the library function; called
    -- from anywhere inside that function.
    function raise(msg)
        raw_error(frame_where(frame_at(2, 2)) .. msg, 0)
    end

    function frames.error(msg, level)
        if level == nil then level = 1
        else
            local n = raw_tonumber(level)
            if n == nil then
                raise("invalid argument #2 to 'error' (number expected, got " .. raw_type(level) .. ")")
            end
            level = floor(n)
        end
        local tm = raw_type(msg)
        if level > 0 and (tm == "string" or tm == "number") then
            if tm == "number" then msg = numtostr(msg) end
            msg = frame_where(frame_at(level + 1, 2)) .. msg
        end
        raw_error(msg, 0)
    end

    -- The missing-argument check of Luau's basic functions.
    function frames.missing(n, ...)
        if raw_select("#", ...) < n then raise("missing argument #" .. n) end
    end

    frames.c_like, frames.at, frames.chunk_id = c_like, frame_at, chunk_id
end
