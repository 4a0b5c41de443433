-- The core's protected entry script for a running game (the in-game menu). On a game
-- server it also holds the game's exit handler: when the orchestrator marks the server for
-- shutdown, the handler finishes the game's work and tells the server it may quit. (Game
-- scripts cannot reach the server's start-up object; the core, which is protected, can.)
print("[core] in-game menu ready")

local found, bootstraps = pcall(function()
  return SceneObject:FindObjectsByType("ServerBootstrap", 0)
end)
local bootstrap = found and bootstraps and bootstraps[1]
if bootstrap then
  bootstrap.onProcessExit:Connect(function()
    print("[demo] exit handler: the round is over, shutting down")
    bootstrap:Shutdown()
  end)
end
