// A host whose replies exist before the first event. Its RunAction does only what no
// host can avoid: it picks the reply, releases the text the reply location holds and
// allocates the new one. Its cost is the floor under any real host's, which is what
// the benchmarks and the validator's timing set a plug-in's cost against.
#pragma once

#include <windows.h>

#include <cstddef>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "abi/ZVPluginIntf.h"
#include "harness/host_object.h"
#include "win/unique.h"

namespace vex {

struct PreparedDownload {
  std::wstring id;    // as the list names it
  std::wstring info;  // the reply to GetDownloadInfoByID for it
};

class PreparedHost : public HostObject<PreparedHost> {
 public:
  enum class Mode {
    plain,    // the host's work and nothing else
    timed,    // the same, between two QueryPerformanceCounter readings
    checked,  // the same, with the IDs compared and the strings kept in a ledger
    noted,    // the same as plain, with where each info reply went noted
  };

  // `list` is the reply to GetDownloadIDsList; info requests are answered in the
  // order of `downloads`, as a plug-in that walks the list asks them.
  PreparedHost(std::wstring list, std::vector<PreparedDownload> downloads);

  std::size_t downloads() const { return infos_.size(); }

  void SetMode(Mode mode) { mode_ = mode; }
  void ClearCounts();

  // Serves the info replies from `texts`, copies of them that the caller has laid out
  // in memory it keeps for as long as this host serves; where a host's texts lie
  // decides how its copies into the reply run.
  void ServeInfosFrom(std::vector<std::wstring_view> texts) { served_ = std::move(texts); }

  // In Mode::noted: the address the first info reply since ClearCounts was given,
  // where the host's stack stood in that call (a byte of RunAction's frame), and how
  // many of the later replies went elsewhere.
  const void* first_info_reply() const { return first_info_reply_; }
  const void* first_info_frame() const { return first_info_frame_; }
  std::size_t info_replies_elsewhere() const { return info_replies_elsewhere_; }

  // The work of one whole event without the module: the list and every info reply
  // through `reply`, as a plug-in that asks for every download brings them about.
  void ReplayEvent(HostText* reply);

  // Keeps a copy of every request from now on, so that exactly the requests a plug-in
  // made can be served again without it.
  void Record() { recording_ = true; }
  void StopRecording() { recording_ = false; }
  std::size_t recorded() const { return recorded_.size(); }
  // The recorded requests, in order, through the host's own entry.
  void ReplayRecorded(HostText* reply);

  std::size_t calls() const { return calls_; }
  std::size_t commands() const { return commands_; }      // StartAll and StopAll
  std::size_t unexpected() const { return unexpected_; }  // wrong ID, or more infos than listed
  LONGLONG timed_ticks() const { return timed_ticks_; }

 private:
  friend HostObject<PreparedHost>;
  static void __stdcall RunAction(HostText* reply, IZVInterface* self, HostText action, HostText parameters);

  std::wstring_view ReplyTo(HostText action);
  void Serve(HostText* reply, HostText action);
  void Note(HostText reply, const void* frame);
  void ServeChecked(HostText* reply, HostText action, HostText parameters);
  void Keep(HostText action, HostText parameters);

  Mode mode_ = Mode::plain;

  std::wstring list_;
  std::vector<std::wstring> infos_;        // in list order
  std::vector<std::wstring_view> served_;  // the texts served: infos_, or copies laid out elsewhere
  std::vector<std::wstring> ids_;          // what each info request must carry
  const std::wstring empty_;
  // StartAll and StopAll answered as hosts commonly answer them; what a plug-in does
  // with another answer is the hosts check's to try.
  const std::wstring done_ = L"OK";
  std::size_t next_ = 0;  // the info reply the next request gets

  std::size_t calls_ = 0;
  std::size_t commands_ = 0;
  std::size_t unexpected_ = 0;
  LONGLONG timed_ticks_ = 0;
  const void* first_info_reply_ = nullptr;
  const void* first_info_frame_ = nullptr;
  std::size_t info_replies_elsewhere_ = 0;

  // The action texts for ReplayEvent, made once.
  unique_bstr list_action_;
  unique_bstr info_action_;

  bool recording_ = false;
  std::vector<std::pair<unique_bstr, unique_bstr>> recorded_;  // action, parameters
};

}  // namespace vex
