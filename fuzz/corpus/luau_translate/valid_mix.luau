local t = {} t[f()] //= 2 t.a ..= `{1}` for k, v in t do continue end
@[native, deprecated{use = 1}] function a.b:c<T>(...: T...): ...T return if a then b elseif c then d else e end
