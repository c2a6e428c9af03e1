// The string ledger's events as the validator logs them, gathered per call into the
// plug-in: the texts made and freed while the call ran, the host's included.
#pragma once

#include <string>
#include <vector>

#include "harness/string_ledger.h"

namespace vex::validate {

// Logs what the ledger saw since the last drain and adds it to the call under way.
void DrainLedgerEvents();
void BeginCallTexts();
std::vector<LedgerEvent> EndCallTexts();

std::string Describe(const LedgerEvent& event);

}  // namespace vex::validate
