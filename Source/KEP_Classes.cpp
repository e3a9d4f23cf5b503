/*
 * Implements change notification, assignment between objects and the two class registries. Assign
 * hands control to the source's AssignTo, where each level copies its own fields if the
 * destination has them and then calls its base; the root copies the notification state or throws.
 * Sample-rate changes reach OnChange through SampleRateUpdated and NotifyChanged.
 */
#include "KEP_Classes.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cxxabi.h>
#include <string>
#include <typeinfo>

namespace {

constexpr const char* ModulePath = "Source\\KEP_Classes";

std::string ClassNameOf(const TObject& Object) {
    const char* Mangled = typeid(Object).name();
    int Status = 0;
    char* Demangled = abi::__cxa_demangle(Mangled, nullptr, nullptr, &Status);
    std::string Name = (Status == 0 && Demangled) ? Demangled : Mangled;
    // __cxa_demangle allocates its result with malloc, so it is released with free once copied;
    // after a failure the pointer is null, which free accepts.
    std::free(Demangled);
    return Name;
}

// Only pointers are held, so a descriptor has to outlive its entry.
std::vector<TDspProcessorClassRef> GRegistry1;
std::vector<TDspProcessorClassRef> GRegistry2;

// The duplicate test: only its answer leaves it, the text goes with the assertion.
bool ProcessorClassNotRegistered(const std::vector<TDspProcessorClassRef>& Registry,
                                 TDspProcessorClassRef Cls, std::string& Message) {
    Message = "DSP Processor registered twice! (" + std::string(Cls && Cls->Name ? Cls->Name : "nil") + ")";
    return Cls != nullptr && std::find(Registry.begin(), Registry.end(), Cls) == Registry.end();
}

int RegisterIn(std::vector<TDspProcessorClassRef>& Registry, TDspProcessorClassRef Cls) {
    std::string Message;
    const bool NotYetRegistered = ProcessorClassNotRegistered(Registry, Cls, Message);
    // Must precede the push_back, since a failure has to leave the list as it was.
    KEP_ASSERT_MSG(NotYetRegistered, ModulePath, Message.c_str());
    Registry.push_back(Cls);
    return static_cast<int>(Registry.size());
}

} // namespace

void TNotifiablePersistent::Assign(const TNotifiablePersistent& Source) { Source.AssignTo(*this); }

void TNotifiablePersistent::NotifyChanged() {
    if (FUpdateDepth == 0 && OnChange) OnChange(this);
}

void TNotifiablePersistent::BeginUpdate() { ++FUpdateDepth; }

void TNotifiablePersistent::EndUpdate() {
    KEP_ASSERT_MSG(FUpdateDepth > 0, ModulePath, "Unpaired TThreadPersistent.EndUpdate");
    // Changes made inside the bracket are not remembered, so the caller has to call NotifyChanged
    // itself after the last EndUpdate.
    --FUpdateDepth;
}

void TNotifiablePersistent::AssignTo(TObject& Dest) const {
    auto* Target = dynamic_cast<TNotifiablePersistent*>(&Dest);
    if (!Target) AssignError(Dest);
    // The depth goes along: a source inside one open bracket leaves the destination silent until
    // its own EndUpdate is called.
    Target->FUpdateDepth = FUpdateDepth;
    Target->OnChange = OnChange;
}

void TNotifiablePersistent::AssignError(const TObject& Dest) const {
    throw EKEPError("Cannot assign a " + ClassNameOf(*this) + " to a " + ClassNameOf(Dest));
}

void TDspSampleRatePersistent::SetSampleRate(double Value) {
    if (Value == 0.0) throw EKEPError("Invalid Samplerate!");
    const double Rate = std::fabs(Value);
    // Compared after taking the absolute value, so -44100 on a stored 44100 does nothing.
    if (Rate == FSampleRate) return;
    FSampleRate = Rate;
    SampleRateUpdated();
}

void TDspSampleRatePersistent::SampleRateUpdated() { NotifyChanged(); }

void TDspSampleRatePersistent::AssignTo(TObject& Dest) const {
    // A failed cast is no error here, as the base call decides. The field is written directly, so
    // SampleRateUpdated does not run on the destination.
    if (auto* Target = dynamic_cast<TDspSampleRatePersistent*>(&Dest)) Target->FSampleRate = FSampleRate;
    TDspPersistent::AssignTo(Dest);
}

int RegisterProcessorClass1(TDspProcessorClassRef Cls) { return RegisterIn(GRegistry1, Cls); }
int RegisterProcessorClass2(TDspProcessorClassRef Cls) { return RegisterIn(GRegistry2, Cls); }

void RegisterProcessorClasses1(std::span<const TDspProcessorClassRef> Classes) {
    for (TDspProcessorClassRef Cls : Classes) RegisterIn(GRegistry1, Cls);
}

void RegisterProcessorClasses2(std::span<const TDspProcessorClassRef> Classes) {
    for (TDspProcessorClassRef Cls : Classes) RegisterIn(GRegistry2, Cls);
}

const std::vector<TDspProcessorClassRef>& ProcessorRegistry1() { return GRegistry1; }
const std::vector<TDspProcessorClassRef>& ProcessorRegistry2() { return GRegistry2; }

void ClearProcessorRegistries() {
    GRegistry1.clear();
    GRegistry2.clear();
}
