/*
 * Turns a failed check into a thrown exception that carries its place.
 */
#include "KEP_Types.h"

#include <utility>

EKEPAssertion::EKEPAssertion(std::string ModulePath, int LineNumber, std::string DetailText)
    : EKEPError("Assertion fehlges"), FModule(std::move(ModulePath)), FLine(LineNumber),
      FDetail(std::move(DetailText)) {}

void KepAssert(bool Condition, const char* ModulePath, int LineNumber, const char* DetailText) {
    // A null DetailText becomes empty, because std::string cannot be built from null.
    if (!Condition) throw EKEPAssertion(ModulePath, LineNumber, DetailText ? DetailText : "");
}
