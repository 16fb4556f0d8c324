// Pool: every block counted per tag, fresh blocks filled with a pattern so
// code that trusts uninitialised pool shows, failure injection by count or
// by tag, and frees checked against what the machine still has queued.
#include "MachineState.h"

#include <cstdlib>
#include <map>
#include <sstream>
#include <unordered_map>

namespace kernel::detail {
namespace {

// What the pool remembers of one live block, keyed by its address.
struct Block {
    ULONG tag;
    size_t size;
    POOL_TYPE type;
};

// failingTags may hold repeats; one match is enough to fail.
struct PoolState {
    std::unordered_map<void*, Block> blocks;
    ULONGLONG allocations = 0;
    ULONGLONG failAt = 0;  // allocation number that fails, 0 = none
    std::vector<ULONG> failingTags;
};

// Allocated once and never deleted.
PoolState& Pool() {
    static auto* state = new PoolState;
    return *state;
}

// Odd pool types, such as PagedPool, count as paged; NonPagedPoolNx does not.
bool IsPaged(POOL_TYPE type) {
    return (type & 1) != 0;
}

// Paged requests need APC_LEVEL or lower, others DISPATCH_LEVEL. The numbered failure is checked
// before the failing tags, and either one returns null with nothing recorded.
PVOID Allocate(POOL_TYPE type, SIZE_T size, ULONG tag, bool zero) {
    RequireIrqlAtMost(IsPaged(type) ? APC_LEVEL : DISPATCH_LEVEL, "ExAllocatePoolWithTag");
    Guard guard(MachineLock());
    PoolState& pool = Pool();
    // The number rises before the failure checks, so failed attempts use up numbers too.
    ULONGLONG number = ++pool.allocations;
    if (number == pool.failAt)
        return nullptr;
    for (ULONG failing : pool.failingTags) {
        if (failing == tag)
            return nullptr;
    }
    if (size == 0)
        size = 1;                     // a distinct block, as the kernel gives
    void* block = std::malloc(size);  // 16-byte aligned on the 64-bit targets
    if (!block)
        return nullptr;
    // Without zeroing, every byte is 0xCD, so code reading uninitialised pool sees non-zero data.
    std::memset(block, zero ? 0 : 0xCD, size);
    // Recording the block is what lets ExFreePoolWithTag accept it and PoolInUse count it.
    pool.blocks[block] = Block{tag, size, type};
    return block;
}

}  // namespace

// Frees every block still held and clears the counts, the allocation number and any injected
// failures.
void ResetPool() {
    for (auto& entry : Pool().blocks)
        std::free(entry.first);
    Pool() = PoolState{};
}

// Gives one line per tag still holding blocks, in tag order.
void ReportPool(std::vector<std::string>& out) {
    for (const PoolTagUsage& usage : PoolInUse()) {
        out.push_back("pool tag '" + TagName(usage.tag) + "': " + std::to_string(usage.blocks) + " block(s), " +
                      std::to_string(usage.bytes) + " bytes not freed");
    }
}

}  // namespace kernel::detail

using namespace kernel::detail;

PVOID ExAllocatePoolWithTag(POOL_TYPE PoolType, SIZE_T NumberOfBytes, ULONG Tag) {
    return Allocate(PoolType, NumberOfBytes, Tag, false);
}

PVOID ExAllocatePoolZero(POOL_TYPE PoolType, SIZE_T NumberOfBytes, ULONG Tag) {
    return Allocate(PoolType, NumberOfBytes, Tag, true);
}

// Only the paged flag chooses the pool; anything else goes to NonPagedPoolNx. Blocks are zeroed
// unless POOL_FLAG_UNINITIALIZED is given.
PVOID ExAllocatePool2(POOL_FLAGS Flags, SIZE_T NumberOfBytes, ULONG Tag) {
    POOL_TYPE type = (Flags & POOL_FLAG_PAGED) ? PagedPool : NonPagedPoolNx;
    return Allocate(type, NumberOfBytes, Tag, (Flags & POOL_FLAG_UNINITIALIZED) == 0);
}

PVOID ExAllocatePool(POOL_TYPE PoolType, SIZE_T NumberOfBytes) {
    return Allocate(PoolType, NumberOfBytes, kernel::PoolTag("None"), false);
}

// Faults, in this order, on an address the pool never handed out or already freed, on a tag
// mismatch, on paged pool above APC_LEVEL, and on a block still holding queued objects.
void ExFreePoolWithTag(PVOID P, ULONG Tag) {
    RequireIrqlAtMost(DISPATCH_LEVEL, "ExFreePoolWithTag");
    Guard guard(MachineLock());
    auto found = Pool().blocks.find(P);
    if (found == Pool().blocks.end()) {
        std::ostringstream text;
        text << "freeing " << P << ", which is not an allocated pool block (double free?)";
        Fault(BAD_POOL_CALLER, text.str());
    }
    // Tag 0, as ExFreePool passes, skips the comparison.
    if (Tag != 0 && found->second.tag != Tag) {
        Fault(BAD_POOL_CALLER, "freeing a block of tag '" + kernel::TagName(found->second.tag) + "' with tag '" +
                                   kernel::TagName(Tag) + "'");
    }
    if (IsPaged(found->second.type))
        RequireIrqlAtMost(APC_LEVEL, "ExFreePoolWithTag (paged pool)");
    // QueuedObjectsIn names objects the machine still has queued inside the block, such as an
    // armed timer or a queued DPC.
    std::string queued = QueuedObjectsIn(P, found->second.size);
    if (!queued.empty()) {
        Fault(BAD_POOL_CALLER,
              "freeing a block of tag '" + kernel::TagName(found->second.tag) + "' that holds " + queued);
    }
    // Tag and size are copied before the entry is erased because PoolBlockFreed needs them
    // afterwards.
    const ULONG tag = found->second.tag;
    const size_t bytes = found->second.size;
    // The 0xDD fill makes reads after the free see non-zero data.
    std::memset(P, 0xDD, found->second.size);
    std::free(P);
    Pool().blocks.erase(found);
    // PoolBlockFreed runs without MachineLock. P is already freed by then and serves only as a
    // value.
    guard.unlock();
    PoolBlockFreed(P, tag, bytes);
}

void ExFreePool(PVOID P) {
    ExFreePoolWithTag(P, 0);
}

namespace kernel {

// Blocks are grouped in a std::map, so the result is sorted by tag value.
std::vector<PoolTagUsage> PoolInUse() {
    Guard guard(MachineLock());
    std::map<ULONG, PoolTagUsage> byTag;
    for (const auto& entry : Pool().blocks) {
        PoolTagUsage& usage = byTag[entry.second.tag];
        usage.tag = entry.second.tag;
        ++usage.blocks;
        usage.bytes += entry.second.size;
    }
    std::vector<PoolTagUsage> result;
    for (const auto& entry : byTag)
        result.push_back(entry.second);
    return result;
}

size_t PoolBlocks(ULONG tag) {
    Guard guard(MachineLock());
    size_t count = 0;
    for (const auto& entry : Pool().blocks)
        count += entry.second.tag == tag;
    return count;
}

ULONGLONG PoolAllocations() {
    Guard guard(MachineLock());
    return Pool().allocations;
}

// Counts from the allocations made so far. After one allocation, FailAllocation(2) sets failAt to
// 3, so the next allocation succeeds and the one after fails. 0 turns the numbered failure off,
// and only one number is held at a time.
void FailAllocation(ULONGLONG nth) {
    Guard guard(MachineLock());
    Pool().failAt = nth == 0 ? 0 : Pool().allocations + nth;
}

// The tag keeps failing until ClearPoolFailures.
void FailAllocationsOfTag(ULONG tag) {
    Guard guard(MachineLock());
    Pool().failingTags.push_back(tag);
}

void ClearPoolFailures() {
    Guard guard(MachineLock());
    Pool().failAt = 0;
    Pool().failingTags.clear();
}

// Reads the lowest byte first; a byte outside printable ASCII shows as '?'.
std::string TagName(ULONG tag) {
    std::string name;
    for (int i = 0; i < 4; ++i) {
        char c = char((tag >> (8 * i)) & 0xFF);
        name += (c >= 0x20 && c < 0x7F) ? c : '?';
    }
    return name;
}

}  // namespace kernel
