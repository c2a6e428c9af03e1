// The validator's host: the scripted host (harness/scripted_host.h), which also
// checks what the plug-in hands it at every RunAction (the reply location, the
// layout of the action and parameters), logs every request and keeps the books of
// every reply it gives.
#pragma once

#include <windows.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "abi/ZVPluginIntf.h"
#include "harness/scripted_host.h"

namespace vex::validate {

// A reply handed to the plug-in, which then owns it.
struct GivenReply {
  std::uint64_t serial;  // in the string ledger; 0 without one
  std::string request;   // "StopAll()"
};

// The plug-in's references alone keep it once AttachHost has returned: the
// validator lends it for that call and then lets its own reference go, as a host
// does that leaves its object to the module's references. A call through it after
// the plug-in has released it is noted (host_object.h) for the check that judges
// the references.
class CheckingHost : public ScriptedHost {
 public:
  CheckingHost();  // on the thread that raises the events
  CheckingHost(const CheckingHost&) = delete;
  CheckingHost& operator=(const CheckingHost&) = delete;

  // Around AttachHost (plugin_session.h): the owner's reference while the host is
  // lent, none after.
  void Lend() { TakeOwnReference(); }
  void EndLending() { DropOwnReference(); }

  // What the plug-in did wrong at the channel, one line each.
  const std::vector<std::string>& problems() const { return problems_; }
  const std::vector<GivenReply>& replies() const { return replies_; }
  // The requests that came on another thread than the one that raised the event.
  const std::vector<std::string>& foreign_threads() const { return foreign_threads_; }

 private:
  bool MayFail() const override;
  void Arriving() override;
  std::optional<std::wstring> Read(const char* what, HostText text) override;
  void ScriptFailed(const std::string& reason) override;
  void Answered(const HostRequest& request, const HostReply& reply) override;
  void LocationMissing(const HostRequest& request) override;
  void ReleaseOld(HostText* reply) override;
  void Replied(HostText reply, const HostRequest& request) override;

  DWORD thread_;
  std::vector<std::string> problems_;
  std::vector<GivenReply> replies_;
  std::vector<std::string> foreign_threads_;
};

}  // namespace vex::validate
