#include "model/ConsistentRate.h"

#include "model/DeviceModel.h"

namespace {

// They settle at once unless a configuration is being applied.
constexpr int kConsistentReadTries = 16;

}  // namespace

ULONG ReadConsistentRateIndex(DeviceModel* model, DeviceConfiguration* configuration, ULONG* generation) {
    ULONG index = 0;
    for (int attempt = 0; attempt < kConsistentReadTries; ++attempt) {
        model->GetConfiguration(configuration);
        index = model->GetCurrentRateIndex(generation);
        if (*generation == configuration->Generation) {
            break;
        }
    }
    return index;
}
