/*
 * Compares the processor state at a call with the state at its return and words each difference
 * that would hurt the caller. CpuChanges tests from the worst rank to the mildest, so its list
 * comes out in Rank order, and it is empty when nothing the caller keeps has changed. Control
 * words are compared through masks that leave out reserved and sticky bits. For those words one
 * helper names the changed fields and Consequences tells what they do to the caller's arithmetic.
 */
#include "validation/cpu_changes.h"

#include <cstdio>

#include "validation/log_text.h"

namespace vex::validate {
namespace {

// The x87 control word: exception masks in bits 0-5, precision in 8-9, rounding in
// 10-11. Bit 12 (infinity control) means nothing since the 387; bit 6 is reserved.
constexpr std::uint16_t kX87Controls = 0x0F3F;
// MXCSR: denormals-are-zero in bit 6, exception masks in 7-12, rounding in 13-14,
// flush-to-zero in 15. Bits 0-5 are sticky exception flags that any arithmetic sets.
constexpr std::uint32_t kMxcsrControls = 0xFFC0;

// Indexed by the bit's place within the mask field; the x87 control word and MXCSR use the same
// order.
const char* const kExceptions[] = {"invalid-operation", "denormal-operand", "zero-divide",
                                   "overflow",          "underflow",        "precision"};
// Indexed by the two rounding bits, which both control registers encode alike.
const char* const kRoundings[] = {"to nearest", "down", "up", "toward zero"};

// Eight bytes hold "0x", four digits and the null; 0x27F becomes "0x027F".
std::string Hex16(unsigned value) {
  char text[8];
  std::snprintf(text, sizeof text, "0x%04X", value);
  return text;
}

// Skips an empty item, so callers can pass MaskChanges' result without testing whether there is
// one.
void Append(std::string& list, const std::string& item) {
  if (!item.empty()) list += (list.empty() ? "" : ", ") + item;
}

// The exceptions whose mask bit (1: masked) the callee cleared or set.
std::string MaskChanges(unsigned given, unsigned left, int first_bit) {
  // A set mask bit keeps its exception quiet, so 1 to 0 means that it now faults. From 0x3F to
  // 0x32 bits 0, 2 and 3 go: "the invalid-operation, zero-divide, overflow exceptions unmasked".
  std::string unmasked;
  std::string masked;
  for (int i = 0; i < 6; ++i) {
    const bool was = (given >> (first_bit + i)) & 1;
    const bool is = (left >> (first_bit + i)) & 1;
    if (was && !is) Append(unmasked, kExceptions[i]);
    if (!was && is) Append(masked, kExceptions[i]);
  }
  std::string text;
  // No exception's name has a comma, so a comma means that the list holds more than one.
  const auto exceptions = [](const std::string& named) {
    return named.find(',') == std::string::npos ? " exception " : " exceptions ";
  };
  if (!unmasked.empty()) Append(text, "the " + unmasked + exceptions(unmasked) + "unmasked");
  if (!masked.empty()) Append(text, "the " + masked + exceptions(masked) + "masked");
  return text;
}

// Bits 8 and 9 pick the entry: 0x027F gives 2, "53 bits", and 0x1332 gives 3, "64 bits".
std::string Precision(unsigned control) {
  static const char* const kBits[] = {"24 bits", "a reserved precision", "53 bits", "64 bits"};
  return kBits[(control >> 8) & 3];
}

// From 0x027F to 0x1332 this gives "precision 64 bits, not 53 bits" and the three unmasked
// exceptions; the rounding bits are 0 in both, so rounding is not mentioned.
std::string X87ControlChanges(std::uint16_t given, std::uint16_t left) {
  std::string text;
  if (((given ^ left) >> 8) & 3) Append(text, "precision " + Precision(left) + ", not " + Precision(given));
  if (((given ^ left) >> 10) & 3) {
    Append(text, std::string("rounding ") + kRoundings[(left >> 10) & 3] + ", not " +
                     kRoundings[(given >> 10) & 3]);
  }
  Append(text, MaskChanges(given, left, 0));
  return text;
}

std::string Switched(const char* name, bool on) {
  return std::string(name) + (on ? " set" : " cleared");
}

// From 0x1F80 to 0x9FC0 this gives "flush-to-zero set, denormals-are-zero set"; the masks in bits
// 7 to 12 are the same in both.
std::string MxcsrChanges(std::uint32_t given, std::uint32_t left) {
  std::string text;
  constexpr std::uint32_t kFlushToZero = 1u << 15;
  constexpr std::uint32_t kDenormalsAreZero = 1u << 6;
  if ((given ^ left) & kFlushToZero) Append(text, Switched("flush-to-zero", left & kFlushToZero));
  if ((given ^ left) & kDenormalsAreZero)
    Append(text, Switched("denormals-are-zero", left & kDenormalsAreZero));
  if (((given ^ left) >> 13) & 3) {
    Append(text, std::string("rounding ") + kRoundings[(left >> 13) & 3] + ", not " +
                     kRoundings[(given >> 13) & 3]);
  }
  Append(text, MaskChanges(given, left, 7));
  return text;
}

// What `arithmetic` (the caller's) meets after the controls changed, from the bits
// of each kind that differ between `given` and `left`.
std::string Consequences(const char* arithmetic, std::uint32_t given, std::uint32_t left,
                         std::uint32_t precision_and_rounding, std::uint32_t flushing, std::uint32_t masks) {
  const std::uint32_t changed = given ^ left;
  std::string text;
  // The first clause names the arithmetic and later ones go on with "; it", so the result reads as
  // one sentence.
  auto add = [&](const char* what) {
    text += (text.empty() ? std::string(arithmetic) : "; it") + " " + what;
  };
  if (changed & precision_and_rounding) add("gives other results");
  if (changed & flushing) add("reads and writes tiny numbers as zero");
  // Bits that went from 1 to 0 are exceptions newly unmasked; the next line takes the opposite
  // direction. One call can change both ways and get both clauses.
  if ((given & ~left) & masks) add("faults where it expects NaN, infinity or a rounded result");
  if ((left & ~given) & masks) add("no longer faults where it asked to");
  return text;
}

// Where a control word a callee leaves comes from, when it is a well-known one.
std::string KnownControlWord(std::uint16_t control) {
  // Delphi's Default8087CW, which its run-time library sets as a program or a library
  // starts: 64-bit precision, the invalid-operation, zero-divide and overflow
  // exceptions unmasked.
  if ((control & kX87Controls) == (0x1332 & kX87Controls))
    return " (0x1332 is Delphi's Default8087CW, which its run-time library sets when a DLL starts: set the "
           "caller's word back in the DLL's initialization)";
  return "";
}

const char kRegisterRule[] =
    ": a caller keeps its own values in EBX, ESI, EDI and EBP across a call (the Win32 calling convention); "
    "a compiler saves them in every function it builds, so code written in assembly pushes and pops them "
    "itself";

void CompareRegister(const char* name, std::uint32_t given, std::uint32_t left,
                     std::vector<CpuChange>& changes) {
  if (given == left) return;
  changes.push_back({CpuChange::kRegister, name,
                     std::string("returned with ") + name + " changed (" + Hex(given) + " at the call, " +
                         Hex(left) + " at the return)" + kRegisterRule});
}

std::string X87StackText(const CpuState& left) {
  // MMX instructions mark every register in use and set the top to 0; EMMS empties them.
  if (left.X87InUse() == 8 && left.X87Top() == 0) {
    return "left all eight x87 registers in use with the top at 0, as MMX code that ends without EMMS does";
  }
  // The count can be 0: CpuChanges also comes here when only the top has moved.
  const int used = left.X87InUse();
  return "left " + std::to_string(used) + " value" + (used == 1 ? "" : "s") + " on the x87 stack (top " +
         std::to_string(left.X87Top()) + ", tag word " + Hex16(left.x87_tags) + ")";
}

}  // namespace

std::vector<CpuChange> CpuChanges(const ProbedCall& call) {
  const CpuState& given = call.given;
  const CpuState& left = call.left;
  std::vector<CpuChange> changes;
  CompareRegister("EBX", given.ebx, left.ebx, changes);
  CompareRegister("ESI", given.esi, left.esi, changes);
  CompareRegister("EDI", given.edi, left.edi, changes);
  CompareRegister("EBP", given.ebp, left.ebp, changes);
  // One direction only: a callee that clears a flag the caller had set is not reported.
  if (left.direction && !given.direction) {
    changes.push_back(
        {CpuChange::kDirection, "DF",
         "returned with the direction flag set: the caller's next string copy or fill (rep movs, "
         "rep stos) runs downwards through its memory; Win32 code is called and returns with it "
         "clear, so clear it (cld) after code that sets it (std)"});
  }
  // Compares how many registers are in use and where the top is, not the values in them.
  if (left.X87InUse() != given.X87InUse() || left.X87Top() != given.X87Top()) {
    changes.push_back({CpuChange::kX87Stack, "x87 stack",
                       X87StackText(left) +
                           ": a caller's x87 stack is empty between calls; its floating-point loads overflow "
                           "the eight registers once they are taken and give NaN; pop what is loaded (fstp), "
                           "end MMX code with EMMS, and call a function that returns a float or double as "
                           "one that does"});
  }
  // The mask keeps harmless bits out: 0x127F against 0x027F differs only in bit 12 and is no
  // change.
  if ((given.x87_control ^ left.x87_control) & kX87Controls) {
    // 0x0F00 is precision and rounding, 0x3F the exception masks, and 0 stands for flushing, which
    // the x87 word has no bits for. Together they make up kX87Controls, so a change that gets here
    // has at least one consequence to tell.
    changes.push_back(
        {CpuChange::kX87Control, "x87 control word",
         "left the x87 control word at " + Hex16(left.x87_control) + " where the caller had " +
             Hex16(given.x87_control) + " (" + X87ControlChanges(given.x87_control, left.x87_control) +
             "): " +
             Consequences("the caller's x87 arithmetic", given.x87_control, left.x87_control, 0x0F00, 0,
                          0x3F) +
             KnownControlWord(left.x87_control) +
             "; a plug-in that needs another word sets the caller's back (_control87) before it "
             "returns"});
  }
  // 0x1FA0 against 0x1F80 differs only in a sticky flag, bit 5, and is left out.
  if ((given.mxcsr ^ left.mxcsr) & kMxcsrControls) {
    // 0x6000 is rounding, 0x8040 flush-to-zero with denormals-are-zero, and 0x1F80 the exception
    // masks: together kMxcsrControls. A bit added to that mask needs a place in one of these too.
    changes.push_back(
        {CpuChange::kMxcsr, "MXCSR",
         "left MXCSR at " + Hex16(left.mxcsr) + " where the caller had " + Hex16(given.mxcsr) + " (" +
             MxcsrChanges(given.mxcsr, left.mxcsr) + "): " +
             Consequences("the caller's SSE arithmetic", given.mxcsr, left.mxcsr, 0x6000, 0x8040, 0x1F80) +
             "; a plug-in that needs another MXCSR sets the caller's back (_mm_setcsr) before it returns, "
             "and "
             "one linked with -ffast-math gets flush-to-zero set at load (crtfastmath.o)"});
  }
  return changes;
}

}  // namespace vex::validate
