-- The core's game-context entry script: started once per core scene, before any game
-- component's own script.
print("[core] bootstrap running")
