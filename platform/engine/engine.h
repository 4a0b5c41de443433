#pragma once
// Engine start-up and shutdown.
//
// Initialize, in order: marks the calling thread as the main thread; tears down whatever
// an earlier run left (every scene and object, routines, pending destroys, time, game
// layer names and added tags, a pending quit); installs
// the engine's own player-loop steps (see player_loop.h); runs the SubsystemRegistration,
// AfterAssembliesLoaded and BeforeSceneLoad start-up hooks; creates the default scene and
// makes it active; marks the application playing; runs the AfterSceneLoad hooks. Calling
// it again is a reload: the same steps, from the same state as a fresh process.
//
// Shutdown destroys every object and scene, stops routines and releases what the engine
// holds; the application is no longer playing.

namespace corvend::engine {

class Engine {
 public:
  static void Initialize();
  static void Shutdown();
  static bool isInitialized();
  // The first-scene start-up hooks, for a loader that loads the first scene itself;
  // Initialize runs them right after the default scene exists.
  static void RunAfterSceneLoadHooks();
};

}  // namespace corvend::engine
