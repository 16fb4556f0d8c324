#pragma once
// The payloads of input events and control changes. Receivers take them from a
// notification's payload by a run-time cast and read a failed cast as no payload.
// The classes made at a high rate take their memory from a pool of their own
// (ReuseAllocator); a derived class without its own pool goes to the heap. Pooled
// objects are made and released on the user-interface thread only.
#include <cstddef>
#include <cstdint>

#include "Notification/ReuseAllocator.h"
#include "ObjectBase/RCPtr.h"
#include "ObjectBase/RefCountedObject.h"
#include "Utilities/Geometry/Rect.h"
#include "Utilities/Storage/RCPtrArray.h"

namespace TS {

// Memory of class C from C's own pool.
#define TS_REUSE_POOLED(C)                       \
    static void* operator new(size_t size) {     \
        return GetReusePool<C>().Allocate(size); \
    }                                            \
    static void operator delete(void* memory) {  \
        GetReusePool<C>().Free(memory);          \
    }

// Pointer position (heap).
class LPointParam : public virtual LRefCountedObject {
public:
    explicit LPointParam(const PointT<long>& point) : m_X(point.m_X), m_Y(point.m_Y) {}

    int32_t m_X;
    int32_t m_Y;

protected:
    ~LPointParam() override = default;
};

// A point with the modifier keys held (1 Control, 8 Shift, 0x40 Alt for mouse events).
class LPointWithModifiersParam : public LPointParam {
public:
    TS_REUSE_POOLED(LPointWithModifiersParam)

    static ConstRCPtr<LPointWithModifiersParam> Create(const PointT<long>& point, int32_t modifiers);

    LPointWithModifiersParam(const PointT<long>& point, int32_t modifiers)
        : LPointParam(point), m_Modifiers(modifiers) {}

    int32_t m_Modifiers;

protected:
    ~LPointWithModifiersParam() override = default;
};

// A mouse button event: button 1 left, 2 middle, 4 right.
class LMouseButtonParam : public LPointWithModifiersParam {
public:
    TS_REUSE_POOLED(LMouseButtonParam)

    static ConstRCPtr<LMouseButtonParam> Create(int32_t button, const PointT<long>& point, int32_t modifiers,
                                                bool doubleClick, int32_t pressedButtons);

    LMouseButtonParam(int32_t button, const PointT<long>& point, int32_t modifiers, bool doubleClick,
                      int32_t pressedButtons)
        : LPointWithModifiersParam(point, modifiers),
          m_Button(button),
          m_DoubleClick(doubleClick),
          m_PressedButtons(pressedButtons) {}

    int32_t m_Button;
    bool m_DoubleClick;
    int32_t m_PressedButtons;

protected:
    ~LMouseButtonParam() override = default;
};

// A wheel event: direction 0 down, 1 up, 2 left, 3 right.
class LMouseWheelParam : public LPointWithModifiersParam {
public:
    TS_REUSE_POOLED(LMouseWheelParam)

    static ConstRCPtr<LMouseWheelParam> Create(const PointT<long>& point, int32_t modifiers, int32_t direction);

    LMouseWheelParam(const PointT<long>& point, int32_t modifiers, int32_t direction)
        : LPointWithModifiersParam(point, modifiers), m_Direction(direction) {}

    int32_t m_Direction;

protected:
    ~LMouseWheelParam() override = default;
};

// A key event (heap). The control system's key routing appends the controls a key
// passes through to m_Controls; this layer knows them only as counted objects.
class LKeyParam : public virtual LRefCountedObject {
public:
    static RCPtr<LKeyParam> Create(int32_t keyCode, int32_t flags, bool first, bool second);

    LKeyParam(int32_t keyCode, int32_t flags, bool first, bool second)
        : m_KeyCode(keyCode), m_Flags(flags), m_First(first), m_Second(second) {}

    int32_t m_KeyCode;
    int32_t m_Flags;
    bool m_First;
    bool m_Second;
    RCPtrArray<LRefCountedObject> m_Controls;

protected:
    ~LKeyParam() override = default;
};

// A change of a control's conditions.
class LConditionsParam : public virtual LRefCountedObject {
public:
    TS_REUSE_POOLED(LConditionsParam)

    static ConstRCPtr<LConditionsParam> Create(int32_t previousConditions, int32_t newConditions,
                                               const PointT<double>& pointer);

    LConditionsParam(int32_t previousConditions, int32_t newConditions, const PointT<double>& pointer)
        : m_PreviousConditions(previousConditions),
          m_NewConditions(newConditions),
          m_PointerX(pointer.m_X),
          m_PointerY(pointer.m_Y) {}

    int32_t m_PreviousConditions;
    int32_t m_NewConditions;
    double m_PointerX;
    double m_PointerY;

protected:
    ~LConditionsParam() override = default;
};

// A change of a control's value: normalised (0..1) and mapped to its range.
class LValueParam : public virtual LRefCountedObject {
public:
    TS_REUSE_POOLED(LValueParam)

    static ConstRCPtr<LValueParam> Create(double normalizedValue, double scaledValue);

    LValueParam(double normalizedValue, double scaledValue)
        : m_NormalizedValue(normalizedValue), m_ScaledValue(scaledValue) {}

    double m_NormalizedValue;
    double m_ScaledValue;

protected:
    ~LValueParam() override = default;
};

// The activation of a menu item: the menu (a counted menu descriptor, which this
// layer knows only as a counted object) and the item's index in it.
class LMenuActivationParam : public virtual LRefCountedObject {
public:
    TS_REUSE_POOLED(LMenuActivationParam)

    LMenuActivationParam(const ConstRCPtr<LRefCountedObject>& menu, int32_t itemIndex)
        : m_Menu(menu), m_ItemIndex(itemIndex) {}

    ConstRCPtr<LRefCountedObject> m_Menu;
    int32_t m_ItemIndex;

protected:
    ~LMenuActivationParam() override = default;
};

#undef TS_REUSE_POOLED

}  // namespace TS
