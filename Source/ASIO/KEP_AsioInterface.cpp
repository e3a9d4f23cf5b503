/*
 * Creates a driver instance behind a reference-counted wrapper and turns driver error codes into
 * text. CreateStdCallAsio builds the wrapper, whose constructor obtains the driver together with
 * its library. The wrapper's first reference passes to the caller, and the last Release runs the
 * destructor that lets both go.
 */
#include "KEP_AsioInterface.h"

TStdCallAsio::TStdCallAsio(const TGUID& ClassId, bool& Obtained) {
    // ASIO drivers answer for their own class identifier as interface identifier.
    void* Object = nullptr;
    const int32_t Result = KEPCreateInProcInstance(ClassId, ClassId, &Object, FModule);
    FDriver = Result == KEP_S_OK ? static_cast<IStdCallAsio*>(Object) : nullptr;
    if (!FDriver) FModule.reset();
    Obtained = FDriver != nullptr;
}

TStdCallAsio::~TStdCallAsio() {
    // The driver goes first; only then may its library be unloaded.
    if (FDriver) FDriver->Release();
    FDriver = nullptr;
    FModule.reset();
}

// Answered by the wrapper itself, not forwarded to the driver; a match adds a reference that the
// caller must release.
int32_t KEP_STDCALL TStdCallAsio::QueryInterface(const TGUID& InterfaceId, void** Object) {
    if (!Object) return KEP_E_NOINTERFACE;
    if (InterfaceId == IID_IStdCallAsio) {
        AddRef();
        *Object = static_cast<IStdCallAsio*>(this);
        return KEP_S_OK;
    }
    *Object = nullptr;
    return KEP_E_NOINTERFACE;
}

uint32_t KEP_STDCALL TStdCallAsio::AddRef() { return FRefCount.fetch_add(1, std::memory_order_relaxed) + 1; }

uint32_t KEP_STDCALL TStdCallAsio::Release() {
    // fetch_sub returns the count before the decrement, so a count of 1 gives 0 here; the local
    // copy stays readable after the delete.
    const uint32_t Remaining = FRefCount.fetch_sub(1, std::memory_order_acq_rel) - 1;
    if (Remaining == 0) delete this;
    return Remaining;
}

bool CreateStdCallAsio(const TGUID& ClassId, IStdCallAsio*& Driver) {
    Driver = nullptr;
    try {
        bool Obtained = false;
        auto* Wrapper = new TStdCallAsio(ClassId, Obtained);
        if (!Obtained) {
            // Drops the only reference, which deletes the wrapper; its destructor skips the
            // missing driver.
            Wrapper->Release();
            return false;
        }
        Driver = Wrapper;
        return true;
    } catch (...) {
        Driver = nullptr;
        return false;
    }
}

const char* AsioErrorText(ASIOError Code) {
    switch (Code) {
    case ASE_NotPresent:
        return "Driver not present";
    case ASE_HWMalfunction:
        return "Hardware malfunctioning";
    case ASE_InvalidParameter:
        return "Input parameter invalid";
    case ASE_InvalidMode:
        return "Hardware is in a bad mode or used in a bad mode";
    case ASE_SPNotAdvancing:
        return "Hardware is not running when sample position is inquired";
    case ASE_NoClock:
        return "Sample clock or rate cannot be determined or is not present";
    case ASE_NoMemory:
        return "Not enough memory for completing the request";
    // ASE_OK and ASE_SUCCESS land here too, so an empty text does not mark an unknown error.
    default:
        return "";
    }
}
