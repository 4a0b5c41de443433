type T<A..., B = number> = {read x: (A...) -> B?, [string]: typeof(f()) } & | "s"
local y: T< = 1
