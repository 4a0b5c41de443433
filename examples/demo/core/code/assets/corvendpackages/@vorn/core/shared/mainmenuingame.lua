-- The core's protected entry script for a running game (the in-game menu).
print("[core] in-game menu ready")
