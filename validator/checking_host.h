// The validator's host: a command interface whose replies a check scripts, which
// checks what the plug-in hands it at every RunAction (the reply location, the
// layout of the action and parameters) and keeps the books of every reply it gives.
#pragma once

#include <windows.h>

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "abi/ZVPluginIntf.h"
#include "harness/host_object.h"

namespace vex::validate {

struct HostRequest {
  std::wstring action;
  std::optional<std::wstring> parameters;  // nothing: the null pointer
};

struct HostAnswer {
  std::optional<std::wstring> text;  // nothing: the null pointer, the empty text
  bool fail = false;                 // raise kHostFailureCode instead of replying
};

// A reply handed to the plug-in, which then owns it.
struct GivenReply {
  std::uint64_t serial;  // in the string ledger; 0 without one
  std::string request;   // "StopAll()"
};

class ScriptedHost : public HostObject<ScriptedHost> {
 public:
  // (request, its number within the event from 0)
  using Script = std::function<HostAnswer(const HostRequest&, int)>;

  // Without `checking`, a host for timing: it neither logs nor looks at what it is
  // handed beyond reading it.
  explicit ScriptedHost(bool checking = true);

  void ReplyWith(Script script) { script_ = std::move(script); }
  // Downloads "11", "12", ... reporting these speeds; "OK" to StopAll and StartAll;
  // the empty text to anything else.
  void ServeSpeeds(std::vector<std::int64_t> speeds);
  const Script& script() const { return script_; }
  void BeginEvent() { in_event_ = 0; }

  const std::vector<HostRequest>& requests() const { return requests_; }
  int requests_in_event() const { return in_event_; }
  // What the plug-in did wrong at the channel, one line each.
  const std::vector<std::string>& problems() const { return problems_; }
  const std::vector<GivenReply>& replies() const { return replies_; }

 private:
  friend HostObject<ScriptedHost>;
  static void __stdcall RunAction(HostText* reply, IZVInterface* self, HostText action, HostText parameters);

  // Returns whether the host fails this request.
  bool Receive(HostText* reply, HostText action, HostText parameters);
  HostAnswer Answer(const HostRequest& request, int number);
  std::optional<std::wstring> Read(const char* what, HostText text);
  void ReleaseOld(HostText* reply);

  Script script_;
  bool checking_;
  int in_event_ = 0;
  std::vector<HostRequest> requests_;
  std::vector<std::string> problems_;
  std::vector<GivenReply> replies_;
};

// The reply to GetDownloadInfoByID for a speed, as the validator's host words it.
std::wstring InfoReply(std::int64_t speed);
// "11 12 13 " for `count` downloads.
std::wstring IdListReply(std::size_t count);

}  // namespace vex::validate
