/*
 * Obtains the plug-in's object in the constructor and gives it back through TryRelease, which both
 * Release and the destructor use.
 */
#include "validation/plugin_session.h"

#include "harness/stack_probe.h"
#include "validation/outcome.h"

namespace vex::validate {

CallResult AttachLent(ProbedPlugin& plugin, IZVAddIn* object, CheckingHost& host) {
  host.Lend();
  CallResult result = plugin.Call(object, kAttachHost, {Arg(host.get())});
  host.EndLending();
  return result;
}

PluginSession::PluginSession(ProbedPlugin& plugin)
    : plugin_(plugin), unwinding_at_start_(std::uncaught_exceptions()) {
  ExpectNoEscape(plugin_.Register(&object_), "RegisterPlugIn");
  if (!object_) throw CheckFailure("RegisterPlugIn handed back no object");
}

PluginSession::~PluginSession() {
  // Comparing with the count at the start, not with zero, lets a session begun during another
  // unwinding still release its object.
  if (object_ && std::uncaught_exceptions() == unwinding_at_start_) TryRelease();
}

void PluginSession::Detach(const std::string& told_as) {
  ExpectNoEscape(plugin_.Call(object_, kDetachHost), told_as);
}

CallResult PluginSession::Release() {
  const CallResult result = TryRelease();
  ExpectNoEscape(result, "Release");
  return result;
}

CallResult PluginSession::TryRelease() {
  IZVAddIn* const object = object_;
  // Cleared before the call, so the destructor makes no second Release even if this one faults.
  object_ = nullptr;
  return plugin_.Call(object, kRelease);
}

}  // namespace vex::validate
