// Files in tests: the whole content of a file as bytes.
#pragma once

#include <fstream>
#include <sstream>
#include <string>

// Every byte of the file; empty when it cannot be opened (the caller's expectations then fail).
inline std::string ReadWholeFile(const std::string& Name) {
    std::ifstream In(Name, std::ios::binary);
    std::stringstream S;
    S << In.rdbuf();
    return S.str();
}
