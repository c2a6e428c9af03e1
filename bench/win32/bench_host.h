// The prepared host (harness/prepared_host.h) serving the benchmarks' downloads.
#pragma once

#include <cstddef>
#include <vector>

#include "bench/workload.h"
#include "harness/prepared_host.h"

namespace vexbench {

inline vex::PreparedHost BenchHost(std::size_t downloads) {
  std::vector<vex::PreparedDownload> prepared;
  prepared.reserve(downloads);
  for (std::size_t i = 0; i < downloads; ++i) prepared.push_back({Widen(IdOf(i)), Widen(InfoReply(i))});
  return vex::PreparedHost(Widen(IdList(downloads)), std::move(prepared));
}

}  // namespace vexbench
