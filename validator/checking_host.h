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

class CheckingHost : public ScriptedHost {
 public:
  // What the plug-in did wrong at the channel, one line each.
  const std::vector<std::string>& problems() const { return problems_; }
  const std::vector<GivenReply>& replies() const { return replies_; }

 private:
  void Arriving() override;
  std::optional<std::wstring> Read(const char* what, HostText text) override;
  void ScriptFailed(const std::string& reason) override;
  void Answered(const HostRequest& request, const HostReply& reply) override;
  void LocationMissing(const HostRequest& request) override;
  void ReleaseOld(HostText* reply) override;
  void Replied(HostText reply, const HostRequest& request) override;

  std::vector<std::string> problems_;
  std::vector<GivenReply> replies_;
};

}  // namespace vex::validate
