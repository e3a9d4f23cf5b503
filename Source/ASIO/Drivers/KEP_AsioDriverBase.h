// Common ground of the driver modules we ship: the reference count and QueryInterface of an
// in-process driver object, and the factory every driver library exports.
//
// A driver object starts with one reference; its last Release deletes it. The destructor of a
// driver must have stopped and joined all its threads, because the library may be unloaded
// right after the last Release returns.
#pragma once

#include "KEP_AsioInterface.h"

#include <atomic>

class TKEPAsioDriverBase : public IStdCallAsio {
public:
    explicit TKEPAsioDriverBase(const TGUID& ClassId) : FClassId(ClassId) {}

    // Answers for the driver's own class identifier and for the (all-zero) interface id.
    int32_t QueryInterface(const TGUID& InterfaceId, void** Object) override {
        if (!Object) return KEP_E_NOINTERFACE;
        if (InterfaceId == FClassId || InterfaceId == IID_IStdCallAsio) {
            AddRef();
            *Object = static_cast<IStdCallAsio*>(this);
            return KEP_S_OK;
        }
        *Object = nullptr;
        return KEP_E_NOINTERFACE;
    }
    uint32_t AddRef() override { return FRefCount.fetch_add(1, std::memory_order_relaxed) + 1; }
    uint32_t Release() override {
        const uint32_t Remaining = FRefCount.fetch_sub(1, std::memory_order_acq_rel) - 1;
        if (Remaining == 0) delete this;
        return Remaining;
    }

    const TGUID& ClassId() const { return FClassId; }

protected:
    ~TKEPAsioDriverBase() override = default;

private:
    TGUID FClassId;
    std::atomic<uint32_t> FRefCount{1};
};

// Defines the exported factory for a driver class constructible from its class id. The
// factory refuses other classes and any interface identifier but the class's own.
#define KEP_ASIO_DRIVER_FACTORY(DriverClass, ClassIdValue)                                                   \
    extern "C" __attribute__((visibility("default"))) int32_t KEPCreateInstance(                             \
        const TGUID* ClassId, const TGUID* InterfaceId, void** Object) {                                     \
        if (!Object) return KEP_E_FAIL;                                                                      \
        *Object = nullptr;                                                                                   \
        if (!ClassId || !InterfaceId || !(*ClassId == (ClassIdValue))) return KEP_CLASS_E_CLASSNOTAVAILABLE; \
        if (!(*InterfaceId == (ClassIdValue))) return KEP_E_NOINTERFACE;                                     \
        try {                                                                                                \
            *Object = static_cast<IStdCallAsio*>(new DriverClass(ClassIdValue));                             \
            return KEP_S_OK;                                                                                 \
        } catch (...) {                                                                                      \
            return KEP_E_FAIL;                                                                               \
        }                                                                                                    \
    }
