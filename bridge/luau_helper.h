#pragma once

// Registers, once per process while the script host sets up reflection, every script-
// visible type and member of the program's own modules with its context mask, makes the
// API override objects and hands them and the allow-list's types to the host. Enabled, it
// turns the developer console on (when the process has one) with the subsystems' commands.

#include <memory>
#include <string>
#include <string_view>

#include "core/singleton.h"
#include "platform/engine/event.h"

namespace corvend::bridge {

class LuauHelper final : public core::Singleton<LuauHelper> {
  CORVEND_OBJECT(LuauHelper)

 public:
  // Where registration finds extension methods: of UI transforms, and of every component
  // (creators' compiled helpers would live in the game-script module's global namespace).
  static constexpr std::string_view kExtensionsModule = "Vorn.Corvend";
  static constexpr std::string_view kExtensionsNamespace = "Code.Extensions";
  static constexpr std::string_view kGameScriptModule = "Corvend.GameScripts";

  void LuauCore_OnSetupReflection();
  // Throws std::runtime_error naming both classes when two API objects serve one short
  // name: a silent skip could shadow an override that carries security checks.
  static void SetupEngineAPIClasses();
  static bool FastStartsWith(std::string_view a, std::string_view b) { return a.starts_with(b); }

 protected:
  void OnEnable() override;
  void OnDisable() override;

 private:
  engine::EventToken setupToken_ = 0;
};

// Registers the bridge's own types and hooks with the object layer and the host; safe to
// call again.
void RegisterBridgeTypes();

// Registers the bridge's types and puts its call paths, task resumption, direct-call
// table, allow-list and protected-scene rule into the script host and the script
// components. The program calls it once at start-up, before the host starts; safe to call
// again.
void InstallBridge();

}  // namespace corvend::bridge
