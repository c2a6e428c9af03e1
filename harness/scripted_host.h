// A host's command interface whose replies a script chooses: the host double that
// the Win32 tests, the validator and zvhost build on. It keeps every request in
// order and hands out its replies as automation strings made through the string
// ledger, so that a ledger in place sees them as the host's.
//
// A host that also checks what it is handed (the validator's) overrides the steps of
// a request; what this one does at each step is what a plain, trusting host does.
#pragma once

#include <windows.h>

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "abi/ZVPluginIntf.h"
#include "harness/host_object.h"

namespace vex {

struct HostRequest {
  std::wstring action;
  std::optional<std::wstring> parameters;  // nothing: the null pointer
  bool location_was_empty = true;          // the reply location held null
  int number = 0;                          // within the event, from 0
};

struct HostReply {
  std::optional<std::wstring> text;  // nothing: the null pointer, which is the empty text
  bool fail = false;                 // raise kHostFailureCode instead of replying
};

// The IDs the host lists start here, not at 1, so that a plug-in that asks by a
// download's place in the list rather than by its ID is told.
inline constexpr int kFirstDownloadId = 11;

// "11 12 13 " for three downloads: every ID followed by a space, as hosts write it.
std::wstring IdListReply(std::size_t downloads);
// A download's info, with its speed among the other elements a host reports.
std::wstring InfoReply(std::int64_t speed);

class ScriptedHost : public HostObject<ScriptedHost> {
 public:
  using Script = std::function<HostReply(const HostRequest&)>;

  ScriptedHost();  // replies with the empty text to everything
  virtual ~ScriptedHost() = default;

  void ReplyWith(Script script) { script_ = std::move(script); }
  const Script& script() const { return script_; }
  // Downloads kFirstDownloadId, ... reporting these speeds; "OK" to StopAll and
  // StartAll; the empty text to anything else.
  void ServeSpeeds(std::vector<std::int64_t> speeds);

  // Requests are numbered from 0 again.
  void BeginEvent() { in_event_ = 0; }
  int requests_in_event() const { return in_event_; }

  const std::vector<HostRequest>& requests() const { return requests_; }
  // The actions received, with the parameters after a colon: "GetDownloadInfoByID:12".
  std::vector<std::wstring> Actions() const;
  void Forget() { requests_.clear(); }

 protected:
  // The steps of one request, in order. `what` is "action" or "parameters".
  virtual void Arriving() {}
  virtual std::optional<std::wstring> Read(const char* what, HostText text);
  virtual void ScriptFailed(const std::string& reason);
  virtual void Answered(const HostRequest& /*request*/, const HostReply& /*reply*/) {}
  // A request without a reply location gets no reply (nor a failure it asked for).
  virtual void LocationMissing(const HostRequest& /*request*/) {}
  // Frees the text the location holds, which the plug-in hands back to be replaced.
  virtual void ReleaseOld(HostText* reply);
  // The reply as an automation string the plug-in will own and free.
  virtual HostText MakeReply(const std::wstring& text, const HostRequest& request);
  // After the reply is in the location (null for the empty text).
  virtual void Replied(HostText /*reply*/, const HostRequest& /*request*/) {}
  // Whether a failure the script asks for may be raised here: a host fails only
  // where its failure can unwind to a frame of its own.
  virtual bool MayFail() const { return true; }

 private:
  friend HostObject<ScriptedHost>;
  static void __stdcall RunAction(HostText* reply, IZVInterface* self, HostText action, HostText parameters);

  // Returns whether the host fails this request.
  bool Receive(HostText* reply, HostText action, HostText parameters);
  HostReply Answer(const HostRequest& request);

  Script script_;
  int in_event_ = 0;
  std::vector<HostRequest> requests_;
};

}  // namespace vex
