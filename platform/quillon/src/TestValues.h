#pragma once
// Values as the library's callers build and read them, for the tests.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "TestSupport/VariantValues.h"
#include "Variant/Variant.h"

// The items of a record list, each read with ToDouble.
inline std::vector<double> Items(const Variant& list) {
    std::vector<double> items;
    for (uint32_t i = 0; i < list.GetListCount(); ++i) {
        Variant item;
        list.GetListItem(i, item);
        items.push_back(item.ToDouble());
    }
    return items;
}

// A parameter read as numbers: its ToDouble, or a record list's items.
struct ReadCase {
    int32_t m_Id;
    std::vector<double> m_Expected;
};

template <class Binding>
void ExpectReads(Binding& binding, const std::vector<ReadCase>& cases) {
    for (const ReadCase& c : cases) {
        SCOPED_TRACE(c.m_Id);
        Variant v;
        ASSERT_EQ(0, binding.GetParamValue(c.m_Id, v));
        EXPECT_EQ(c.m_Expected, v.GetType() == Variant::kRecordList ? Items(v) : std::vector<double>{v.ToDouble()});
    }
}

// A set the library accepts (0) or refuses (a negative result).
struct SetCase {
    int32_t m_Id;
    Variant m_Value;
    bool m_Accepted;
};

template <class Binding>
void ExpectSets(Binding& binding, const std::vector<SetCase>& cases) {
    for (const SetCase& c : cases) {
        SCOPED_TRACE(c.m_Id);
        const int32_t result = binding.SetParamValue(c.m_Id, c.m_Value);
        EXPECT_EQ(c.m_Accepted, result == 0) << result;
        EXPECT_TRUE(c.m_Accepted || result < 0);
    }
}
