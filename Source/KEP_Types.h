// Common ground of every layer: the polymorphic root, the event type, the project's
// exception types and the block forms in which samples travel between components.
#pragma once

#include <cstdint>
#include <functional>
#include <span>
#include <stdexcept>
#include <string>

// The common polymorphic root; events pass the sender as a TObject*.
class TObject {
public:
    virtual ~TObject() = default;
};

using TNotifyEvent = std::function<void(TObject* Sender)>;

// A failure with a fixed text: what() is exactly the text shown to the user or logged.
class EKEPError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// An internal consistency check that failed. what() is always "Assertion fehlges"; the module
// path (for example "Source\\DSP\\KEP_DspFilter"), the line and an optional detail text travel
// as members.
class EKEPAssertion : public EKEPError {
public:
    EKEPAssertion(std::string ModulePath, int LineNumber, std::string DetailText = {});
    const std::string& Module() const { return FModule; }
    int Line() const { return FLine; }
    const std::string& Detail() const { return FDetail; }

private:
    std::string FModule;
    int FLine;
    std::string FDetail;
};

// Throws EKEPAssertion when Condition is false.
void KepAssert(bool Condition, const char* ModulePath, int LineNumber, const char* DetailText = "");

#define KEP_ASSERT(cond, module) KepAssert(static_cast<bool>(cond), module, __LINE__)
#define KEP_ASSERT_MSG(cond, module, msg) KepAssert(static_cast<bool>(cond), module, __LINE__, msg)

// One pointer per channel to a block of samples; the block length travels beside it.
using PKEPSingleFixedArray = float*;
using PKEPDoubleFixedArray = double*;
using TKEPArrayOfSingleFixedArray = std::span<float* const>;
using TKEPArrayOfDoubleFixedArray = std::span<double* const>;
