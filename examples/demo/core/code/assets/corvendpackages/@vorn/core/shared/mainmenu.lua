-- The main menu: tells the main-menu scene that its script has started, which keeps the
-- start-up watchdog from wiping the core's cache and reloading the scene.
local found, managers = pcall(function()
  return SceneObject:FindObjectsByType("MainMenuSceneManager", 0)
end)
local manager = found and managers and managers[1]
if manager then
  manager:CompletedTSLoad()
  print("[core] main menu started")
else
  print("[core] main menu started without a main-menu scene")
end
