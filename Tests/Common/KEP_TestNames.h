// Names for the rows of parameterised tests, so that a failing row names itself. GoogleTest
// accepts letters, digits and underscores only.
#pragma once

#include <cmath>
#include <cstdio>
#include <string>

// A number as a row name: 0.5 -> "0_5", -2 -> "Minus2", 1e-30 -> "1eMinus30", inf -> "Infinity".
inline std::string ValueName(double Value) {
    if (std::isnan(Value)) return "NaN";
    if (std::isinf(Value)) return Value > 0 ? "Infinity" : "MinusInfinity";
    char Text[32];
    std::snprintf(Text, sizeof Text, "%g", Value);
    std::string Name;
    for (const char* P = Text; *P; ++P) {
        if (*P == '-')
            Name += "Minus";
        else if (*P == '.')
            Name += '_';
        else if (*P != '+')
            Name += *P;
    }
    return Name;
}
