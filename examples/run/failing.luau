-- corvend run examples/run/failing.luau --frames 60   (exits 1)
local Greeter = require("./greeter")

print(Greeter.greet("failing script"))

task.delay(0.25, function()
	Greeter.explode("on purpose")
end)
