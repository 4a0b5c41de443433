-- corvend run examples/run/main.luau --frames 120
local Greeter = require("./greeter")

print(Greeter.greet("Corvend"))

task.spawn(function()
	for i = 1, 3 do
		task.wait(0.5)
		print(`tick {i}`)
	end
	print("done")
end)
