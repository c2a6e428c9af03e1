// A check's plug-in object, from RegisterPlugIn to its last Release, every call made
// through the probe. It attaches a host as the host lends itself: a checking host for
// AttachHost alone, after which only the plug-in's references keep it
// (checking_host.h); a trusting host for as long as it lives.
//
// An object the check has not released itself is released when the check ends
// normally. A check that ends by a failure leaves it as it is: after a slot let
// something out, the object's state is anybody's guess, and more calls into it tell
// nothing and may hang; the unload that follows is what a host would do.
#pragma once

#include <exception>
#include <string>
#include <type_traits>

#include "abi/ZVPluginIntf.h"
#include "validation/checking_host.h"
#include "validation/probed_plugin.h"

namespace vex::validate {

// AttachHost with a checking host lent for the call: the owner's reference keeps the
// host while AttachHost runs, and none after it.
CallResult AttachLent(ProbedPlugin& plugin, IZVAddIn* object, CheckingHost& host);

class PluginSession {
 public:
  // RegisterPlugIn; fails the check when something leaves it or it hands back no
  // object.
  explicit PluginSession(ProbedPlugin& plugin);
  ~PluginSession();
  PluginSession(const PluginSession&) = delete;
  PluginSession& operator=(const PluginSession&) = delete;

  IZVAddIn* object() const { return object_; }

  // AttachHost; fails the check, named `told_as`, when something leaves it.
  template <typename Host>
  void Attach(Host& host, const std::string& told_as = "AttachHost") {
    ExpectNoEscape(TryAttach(host), told_as);
  }
  // AttachHost, for the caller to judge.
  template <typename Host>
  CallResult TryAttach(Host& host) {
    if constexpr (std::is_base_of_v<CheckingHost, Host>) {
      return AttachLent(plugin_, object_, host);
    } else {
      return plugin_.Call(object_, kAttachHost, {Arg(host.get())});
    }
  }
  // DetachHost; fails the check, named `told_as`, when something leaves it.
  void Detach(const std::string& told_as = "DetachHost");

  // The session's reference given back: fails the check when something leaves
  // Release. The object is the session's no more.
  CallResult Release();
  // The same, for the caller to judge.
  CallResult TryRelease();

 private:
  ProbedPlugin& plugin_;
  IZVAddIn* object_ = nullptr;
  int unwinding_at_start_;  // exceptions under way when the session began
};

}  // namespace vex::validate
