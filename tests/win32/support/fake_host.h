// A host's command interface with a static table and observable state: every
// RunAction in order, its reference count, and replies chosen by the test.
#pragma once

#include <windows.h>

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "abi/ZVPluginIntf.h"
#include "harness/host_object.h"
#include "harness/unwinding.h"

namespace vextest {

struct HostCall {
  std::wstring action;
  std::optional<std::wstring> parameters;  // nothing: the null pointer
  bool location_was_empty;                 // the reply location held null
};

struct HostReply {
  std::optional<std::wstring> text;  // nothing: a null reply
  bool fail = false;                 // raise kHostFailureCode instead of replying
};

// The structured exception a failing fake host raises inside RunAction.
using vex::kHostFailureCode;

class FakeHost : public vex::HostObject<FakeHost> {
 public:
  using Script = std::function<HostReply(const HostCall&)>;

  FakeHost();

  // Replies: the list for "GetDownloadIDsList", `info(id)` for each download.
  void ReplyWith(Script script) { script_ = std::move(script); }
  // A host whose downloads have these speeds, under the IDs "1", "2", ...
  void ServeSpeeds(std::vector<long long> speeds);

  std::vector<HostCall>& calls() { return calls_; }
  // The actions received, with the parameter after a colon: "GetDownloadInfoByID:12".
  std::vector<std::wstring> Actions() const;
  void Forget() { calls_.clear(); }

 private:
  friend vex::HostObject<FakeHost>;
  static void __stdcall RunAction(HostText* reply, IZVInterface* self, HostText action, HostText parameters);

  Script script_;
  std::vector<HostCall> calls_;
};

// Runs `body` with a frame handler that takes kHostFailureCode the way a host that
// unwinds does: RtlUnwind to its own frame, then a jump back. Returns true when the
// host failure was raised and unwound through the module.
bool RunUnwindingHostFailures(const std::function<void()>& body);

}  // namespace vextest
