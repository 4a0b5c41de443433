#pragma once

namespace corvend::core {

// The process's run-mode flags, read everywhere to tell a player from a dedicated server.
// The role is chosen once by the process's start-up; the start-up hook (also reachable
// from scripts) only re-applies it, so no script can make a server believe it is a client.
class RunCore {
 public:
  enum class Role { Client, DedicatedServer };

  // Chosen by the program's entry point before the start-up hooks run; a player build
  // never calls it. Applies the role's flags at once.
  static void SetProcessRole(Role role);
  static Role ProcessRole();

  // Start-up hook: the flags of the process role (client: isClient only; dedicated
  // server: isServer only); isClone false; the internal-build flag is left as it is.
  static void OnLoad();

  static bool IsServer() { return isServer; }
  static bool IsClient() { return isClient; }
  static bool IsClone() { return isClone; }
  static bool IsInternal() { return isInteral; }
  static bool IsEditor() { return false; }  // there is no editor host

  static void SetInternal(bool value) { isInteral = value; }

 private:
  static inline bool isServer = false;
  static inline bool isClient = true;
  static inline bool isClone = false;
  static inline bool isInteral = false;  // the system's own spelling
  static inline Role role_ = Role::Client;
};

}  // namespace corvend::core
