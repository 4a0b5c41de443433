-- Shared: the game's main component on the starting scene. Counts frames and reports a
-- few milestones, so a run shows the scene is alive.
local DemoGame = {}

function DemoGame:Awake()
  self.frames = 0
  print("[demo] " .. self.title .. " awake")
end

function DemoGame:Start()
  print("[demo] starting scene running")
  -- From the game's configuration asset.
  print(string.format("[demo] fixed step %.4f", Time.fixedDeltaTime))
end

function DemoGame:Update(dt)
  self.frames = self.frames + 1
  if self.frames == self.reportAfter then
    print("[demo] " .. self.frames .. " frames")
  end
end

return DemoGame
