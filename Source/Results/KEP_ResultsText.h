// Text from event logs as UTF-8. Logs written on an older system hold typed text (the survey
// answers, file names) in its 8-bit code page; such text is taken as Windows-1252 and recoded.
//
// Thread: any; pure functions.
#pragma once

#include <string>
#include <string_view>

// Valid UTF-8: no overlong forms, no surrogates, nothing above U+10FFFF, no cut sequence.
bool IsValidUtf8(std::string_view Text);

// Text unchanged when it is valid UTF-8; otherwise every byte is read as Windows-1252 and
// recoded (the five bytes that code page leaves undefined become the C1 controls of the same
// number), so the result is always valid UTF-8 and no byte is lost. NUL bytes are kept (callers
// escape them).
std::string TextAsUtf8(std::string_view Text);
