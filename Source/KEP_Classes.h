// Common ground of every DSP object: change notification with nested update brackets, the
// sample-rate base, the sample processor and generator interfaces, and the two registries of
// DSP processor classes.
//
// Threads: an object's parameters (setters, Assign, update brackets) belong to one thread at a
// time; OnChange fires on the thread that changed the parameter. The registries are filled and
// cleared by the program's start-up and shutdown on the main thread and are not guarded.
#pragma once

#include "KEP_Types.h"

#include <cstdint>
#include <memory>
#include <span>
#include <vector>

// Parameters with change notification. NotifyChanged calls OnChange unless an update bracket
// (BeginUpdate/EndUpdate) is open. Objects are owned and freed explicitly; copying is disabled
// in favour of Assign.
class TNotifiablePersistent : public TObject {
public:
    TNotifiablePersistent() = default;
    TNotifiablePersistent(const TNotifiablePersistent&) = delete;
    TNotifiablePersistent& operator=(const TNotifiablePersistent&) = delete;

    // Copies Source onto this object through Source.AssignTo(*this).
    virtual void Assign(const TNotifiablePersistent& Source);

    // Calls OnChange(this) when no update bracket is open and the event is assigned.
    virtual void NotifyChanged();
    virtual void BeginUpdate();
    // Closes one bracket without notifying. Without an open bracket it fails an assertion
    // ("Unpaired TThreadPersistent.EndUpdate" as detail) and the depth stays 0.
    virtual void EndUpdate();

    int32_t UpdateDepth() const { return FUpdateDepth; }

    TNotifyEvent OnChange;

protected:
    // Copies UpdateDepth and OnChange onto a TNotifiablePersistent destination; any other
    // destination raises EKEPError("Cannot assign a <source class> to a <destination class>").
    virtual void AssignTo(TObject& Dest) const;
    // The failure of an assignment that no class in the chain can perform.
    [[noreturn]] void AssignError(const TObject& Dest) const;

private:
    int32_t FUpdateDepth = 0;
};

// Common root of all DSP objects.
class TDspPersistent : public TNotifiablePersistent {};

// A DSP object with a sample rate in Hz, always stored positive; 44100 at creation.
class TDspSampleRatePersistent : public TDspPersistent {
public:
    double SampleRate() const { return FSampleRate; }
    // 0 raises EKEPError("Invalid Samplerate!") and keeps the stored rate; a negative rate is
    // stored as its absolute value; an unchanged rate does nothing; a changed one is stored and
    // followed by SampleRateUpdated().
    void SetSampleRate(double Value);

protected:
    // Reaction to a changed rate: notifies. Descendants recompute their rate-dependent values.
    virtual void SampleRateUpdated();
    // Copies SampleRate (without notification) onto a TDspSampleRatePersistent destination,
    // then continues with the TNotifiablePersistent rule.
    void AssignTo(TObject& Dest) const override;

private:
    double FSampleRate = 44100.0;
};

// A class reference for the processor registries: its name and a function that creates an
// instance with the parameterless constructor. Identity is the address of the descriptor.
struct TDspProcessorClass {
    const char* Name;
    std::unique_ptr<TDspSampleRatePersistent> (*Create)();
};
using TDspProcessorClassRef = const TDspProcessorClass*;

// The descriptor's create function for a class T.
template <class T> std::unique_ptr<TDspSampleRatePersistent> CreateDspProcessor() {
    return std::make_unique<T>();
}

// Two independent append-only lists of distinct processor classes in registration order.
// Registering appends after the duplicate test and returns the new length; a class already in
// the list (or a null reference) fails an assertion whose detail reads
// "DSP Processor registered twice! (<name>)", and the list stays unchanged. The array forms
// register in array order and stop at the first failure.
int RegisterProcessorClass1(TDspProcessorClassRef Cls);
int RegisterProcessorClass2(TDspProcessorClassRef Cls);
void RegisterProcessorClasses1(std::span<const TDspProcessorClassRef> Classes);
void RegisterProcessorClasses2(std::span<const TDspProcessorClassRef> Classes);
const std::vector<TDspProcessorClassRef>& ProcessorRegistry1();
const std::vector<TDspProcessorClassRef>& ProcessorRegistry2();
// Empties both lists (program end).
void ClearProcessorRegistries();

// Processing interfaces handed out by DSP objects; they do not own the object. Blocks are
// processed in place, SampleCount samples (none when SampleCount <= 0).
class ISampleProcessor64 {
public:
    virtual void ProcessBlockDouble(double* Data, int SampleCount) = 0;
    virtual double ProcessDouble(double Input) = 0;

protected:
    ~ISampleProcessor64() = default;
};

class ISampleProcessor32 {
public:
    virtual void ProcessBlockSingle(float* Data, int SampleCount) = 0;
    virtual float ProcessSingle(float Input) = 0;

protected:
    ~ISampleProcessor32() = default;
};

// Generator interfaces: fill SampleCount samples, or produce the next one.
class ISampleGenerator64 {
public:
    virtual void FillBlockDouble(double* Data, int SampleCount) = 0;
    virtual double GenerateDouble() = 0;

protected:
    ~ISampleGenerator64() = default;
};

class ISampleGenerator32 {
public:
    virtual void FillBlockSingle(float* Data, int SampleCount) = 0;
    virtual float GenerateSingle() = 0;

protected:
    ~ISampleGenerator32() = default;
};
