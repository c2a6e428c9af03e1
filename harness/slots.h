// The slots of both interfaces as C++ tables, made from the header's own lists
// (ZV_ADDIN_SLOTS, ZV_INTERFACE_SLOTS), so that whatever drives or checks every slot
// takes their order and byte counts from the one place they are written. The byte
// counts are checked here against the slots' types: 4 per argument.
#pragma once

#include <cstddef>

#include "abi/ZVPluginIntf.h"

namespace vex {

struct SlotFacts {
  const char* name;
  int bytes;  // the argument bytes the slot removes
};

// The index of each IZVAddIn slot: kQueryInterface, ..., kHandleEvent, kSlotCount.
enum AddInSlot : int {
#define VEX_SLOT_INDEX(name, bytes) k##name,
  ZV_ADDIN_SLOTS(VEX_SLOT_INDEX)
#undef VEX_SLOT_INDEX
      kSlotCount
};

// The index of each IZVInterface slot: kInterfaceQueryInterface, ..., kInterfaceRunAction.
enum InterfaceSlot : int {
#define VEX_SLOT_INDEX(name, bytes) kInterface##name,
  ZV_INTERFACE_SLOTS(VEX_SLOT_INDEX)
#undef VEX_SLOT_INDEX
      kInterfaceSlotCount
};

inline constexpr SlotFacts kAddInSlots[] = {
#define VEX_SLOT_FACTS(name, bytes) {#name, bytes},
    ZV_ADDIN_SLOTS(VEX_SLOT_FACTS)
#undef VEX_SLOT_FACTS
};
inline constexpr SlotFacts kInterfaceSlots[] = {
#define VEX_SLOT_FACTS(name, bytes) {#name, bytes},
    ZV_INTERFACE_SLOTS(VEX_SLOT_FACTS)
#undef VEX_SLOT_FACTS
};
static_assert(sizeof kAddInSlots / sizeof kAddInSlots[0] == kSlotCount);

namespace slot_checks {

template <typename Slot>
struct StackBytes;
template <typename R, typename... Arguments>
struct StackBytes<R(__stdcall*)(Arguments...)> {
  static constexpr int value = static_cast<int>(4 * sizeof...(Arguments));
};

// Each list names the table's slots in the table's order, with its type's byte count.
#define VEX_CHECK_SLOT(table, index, name, bytes)                                          \
  static_assert(offsetof(table, name) == (index) * sizeof(void*), #name " in slot order"); \
  static_assert(StackBytes<decltype(table::name)>::value == (bytes), #name " removes its arguments' bytes");
#define VEX_CHECK_ADDIN_SLOT(name, bytes) VEX_CHECK_SLOT(IZVAddInVtbl, k##name, name, bytes)
#define VEX_CHECK_INTERFACE_SLOT(name, bytes) VEX_CHECK_SLOT(IZVInterfaceVtbl, kInterface##name, name, bytes)
ZV_ADDIN_SLOTS(VEX_CHECK_ADDIN_SLOT)
ZV_INTERFACE_SLOTS(VEX_CHECK_INTERFACE_SLOT)
#undef VEX_CHECK_INTERFACE_SLOT
#undef VEX_CHECK_ADDIN_SLOT
#undef VEX_CHECK_SLOT
static_assert(StackBytes<RegisterPlugInProc>::value == ZV_REGISTER_PLUGIN_BYTES);

}  // namespace slot_checks
}  // namespace vex
