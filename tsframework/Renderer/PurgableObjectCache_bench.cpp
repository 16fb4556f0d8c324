// Nanoseconds per Lookup of a full 256-entry cache keyed by object addresses, for
// hits and for new keys (each one evicts), beside std::unordered_map on the same keys.
// Run by hand: scripts/wine-run build/win64/tsframework/Renderer/ts_purgable_cache_bench.exe
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <unordered_map>
#include <vector>

#include "ObjectBase/Holder.h"
#include "Renderer/PurgableObjectCache.h"

namespace {

using TS::ConstRCPtr;
using Value = TS::LHolder<int>;

// Keys are the addresses themselves, so the key function hands back its source unchanged.
intptr_t KeyOf(const intptr_t& source) {
    return source;
}

using Cache = TS::PurgableObjectCache<Value, intptr_t, intptr_t, &KeyOf, 8, &TS::GetBits<8, 4, intptr_t>>;

// The cache and the map both hold this many keys, so every resident key hits and every fresh key
// misses.
constexpr int kCapacity = 256;

// Handle-like keys: the addresses of objects of a shape's size on the heap.
std::vector<intptr_t> MakeKeys(size_t count, std::vector<std::unique_ptr<char[]>>& objects) {
    // The caller's vector owns each 48-byte block for the whole run, so the addresses stay
    // distinct and none is reused while the keys are in play.
    std::vector<intptr_t> keys;
    for (size_t i = 0; i < count; ++i) {
        objects.emplace_back(new char[48]);
        keys.push_back(reinterpret_cast<intptr_t>(objects.back().get()));
    }
    return keys;
}

// Times a single call of f and divides by calls, so calls must equal the number of look-ups that f
// performs.
template <class F>
double NanosecondsPerCall(long calls, F f) {
    const auto start = std::chrono::steady_clock::now();
    f();
    const auto end = std::chrono::steady_clock::now();
    return std::chrono::duration<double, std::nano>(end - start).count() / calls;
}

// Each hit stores the value's pointer here, and because the variable is volatile the compiler must
// keep those loads and stores.
volatile intptr_t g_Sink;

}  // namespace

int main(int argc, char** argv) {
    // With no argument this is 4000 rounds.
    const long rounds = argc > 1 ? std::atol(argv[1]) : 4000;
    std::vector<std::unique_ptr<char[]>> objects;
    const std::vector<intptr_t> resident = MakeKeys(kCapacity, objects);
    const std::vector<intptr_t> fresh = MakeKeys(4096, objects);
    // With 4000 rounds this is 4000 * 256 = 1,024,000 hits.
    const long hitCalls = rounds * kCapacity;
    // With 4000 rounds this is 4000 * 4096 / 16 = 1,024,000 new keys, the same count as the hits.
    const long missCalls = rounds * static_cast<long>(fresh.size()) / 16;
    TS::RCPtr<Value> value = Value::Create();

    // The cache starts full, with every slot holding the shared value, so the miss loop never
    // finds an empty entry.
    Cache cache(kCapacity);
    for (intptr_t key : resident)
        *cache.Lookup(key, false) = value;
    const double cacheHit = NanosecondsPerCall(hitCalls, [&] {
        for (long r = 0; r < rounds; ++r)
            for (intptr_t key : resident)
                g_Sink = reinterpret_cast<intptr_t>(cache.Lookup(key, false)->Get());
    });
    // The 4096 fresh keys cycle in order, and no key comes back while it is still among the last
    // 256, so each look-up re-keys the least recently used entry and refills its slot.
    const double cacheMiss = NanosecondsPerCall(missCalls, [&] {
        for (long i = 0; i < missCalls; ++i) {
            ConstRCPtr<Value>* slot = cache.Lookup(fresh[static_cast<size_t>(i) % fresh.size()], false);
            *slot = value;
        }
    });

    // The map keeps 256 keys too: a new key replaces the oldest one.
    std::unordered_map<intptr_t, ConstRCPtr<Value>> map;
    for (intptr_t key : resident)
        map[key] = value;
    // The map is measured with the same keys and call count as the cache hits.
    const double mapHit = NanosecondsPerCall(hitCalls, [&] {
        for (long r = 0; r < rounds; ++r)
            for (intptr_t key : resident)
                g_Sink = reinterpret_cast<intptr_t>(map.find(key)->second.Get());
    });
    // The map is refilled with the first 256 fresh keys so that it starts full, like the cache.
    map.clear();
    for (int i = 0; i < kCapacity; ++i)
        map[fresh[static_cast<size_t>(i)]] = value;
    const double mapMiss = NanosecondsPerCall(missCalls, [&] {
        // The oldest key is erased before the new one is inserted, so the map keeps 256 keys; at i
        // = 256 it erases fresh[0] and inserts fresh[256].
        for (long i = kCapacity; i < missCalls + kCapacity; ++i) {
            map.erase(fresh[static_cast<size_t>(i - kCapacity) % fresh.size()]);
            map[fresh[static_cast<size_t>(i) % fresh.size()]] = value;
        }
    });

    // Each figure is nanoseconds per call from NanosecondsPerCall.
    std::printf("PurgableObjectCache, 256 entries, address keys (ns per look-up)\n");
    std::printf("  hit:                 cache %7.1f   std::unordered_map %7.1f\n", cacheHit, mapHit);
    std::printf("  new key, full cache: cache %7.1f   std::unordered_map %7.1f (erase + insert)\n", cacheMiss, mapMiss);
    return 0;
}
