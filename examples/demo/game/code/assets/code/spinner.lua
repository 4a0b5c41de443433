-- Shared: turns its scene object a little every frame.
local Spinner = {}

function Spinner:Start()
  print("[demo] spinner at " .. self.degreesPerSecond .. " degrees a second")
end

function Spinner:Update(dt)
  self.angle = ((self.angle or 0) + self.degreesPerSecond * dt) % 360
end

return Spinner
